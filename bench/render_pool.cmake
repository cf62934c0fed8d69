# Pages through the raster worker pool: 50 pages at 150 dpi with 4 workers
# next to 1.
if(TARGET sarnitex_render)
  add_executable(render_pool_bench render_pool_bench.cpp)
  target_link_libraries(render_pool_bench PRIVATE sarnitex_render sarnitex_support benchmark::benchmark fmt::fmt)
endif()
