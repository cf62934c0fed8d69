# raster_demo: draws scenes and fonts' glyphs with the rasteriser's coarse
# stage as coverage images, and colour scenes with the whole rasteriser, next
# to cairo's, and compares them.
pkg_check_modules(RASTER_DEMO_DEPS REQUIRED IMPORTED_TARGET cairo freetype2)
add_executable(raster_demo raster_demo/raster_demo.cpp raster_demo/scenes.cpp raster_demo/cairo_render.cpp
  raster_demo/color_scenes.cpp raster_demo/color_main.cpp)
target_link_libraries(raster_demo PRIVATE sarnitex_fennic_cpu sarnitex_fennic_common PkgConfig::RASTER_DEMO_DEPS fmt::fmt)
sarnitex_test(raster_demo_test SOURCES raster_demo/raster_demo_test.cpp DEPS sarnitex_testsupport)
if(TARGET raster_demo_test)
  add_dependencies(raster_demo_test raster_demo)
endif()
