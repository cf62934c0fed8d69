# Mesh shadings on A4 pages at 300 dpi (a 2,000-patch Coons mesh and a
# 100,000-triangle mesh): parsed, encoded and sampled next to mutool draw.
add_executable(shading_bench shading_bench.cpp)
target_link_libraries(shading_bench PRIVATE sarnitex_maldrin_interpret sarnitex_maldrin_syntax fmt::fmt ZLIB::ZLIB
  benchmark::benchmark)
