# Whole-document text through the raster pool next to mutool draw -F txt,
# and the pooled run's peak memory on 2,000 pages next to 20.
if(TARGET sarnitex_render)
  add_executable(text_pool_bench text_pool_bench.cpp)
  target_link_libraries(text_pool_bench PRIVATE sarnitex_render sarnitex_support benchmark::benchmark fmt::fmt)
endif()
