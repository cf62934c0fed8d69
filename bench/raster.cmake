# The rasteriser's coarse stage (paths to strips at every level) next to
# cairo filling and stroking the same scenes onto A8.
pkg_check_modules(RASTER_BENCH_DEPS REQUIRED IMPORTED_TARGET cairo freetype2)
add_executable(raster_coarse_bench raster_coarse_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/tools/raster_demo/scenes.cpp
  ${PROJECT_SOURCE_DIR}/tests/tools/raster_demo/cairo_render.cpp)
target_link_libraries(raster_coarse_bench PRIVATE sarnitex_fennic_common PkgConfig::RASTER_BENCH_DEPS
  benchmark::benchmark)
# The whole rasteriser to RGBA next to cairo drawing the same colour scenes
# onto ARGB32.
add_executable(raster_bench raster_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/tools/raster_demo/scenes.cpp
  ${PROJECT_SOURCE_DIR}/tests/tools/raster_demo/color_scenes.cpp)
target_link_libraries(raster_bench PRIVATE sarnitex_fennic_cpu sarnitex_fennic_common PkgConfig::RASTER_BENCH_DEPS
  benchmark::benchmark)
