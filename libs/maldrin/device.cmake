# The raster device: its record and render cache, paths and paints, glyph
# outlines, glyphs and rectangles, and the interpreter's runs over it.
list(APPEND MALDRIN_SOURCES
  raster_device.cpp
  paint_setup.cpp
  path_draw.cpp
  glyph_outline_cache.cpp
  glyph_draw.cpp
  interpret_raster_device.cpp)
sarnitex_test(maldrin_device_test
  SOURCES raster_device_test.cpp path_draw_test.cpp paint_setup_test.cpp glyph_draw_test.cpp
    device_oracle_test.cpp
  DEPS sarnitex_maldrin sarnitex_testsupport)
if(TARGET maldrin_device_test)
  target_compile_definitions(maldrin_device_test PRIVATE
    SARNITEX_FONT_TESTDATA="${CMAKE_SOURCE_DIR}/libs/maldrin_interpret/font/testdata")
endif()
