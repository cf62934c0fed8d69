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
  SOURCES path_draw_test.cpp paint_setup_test.cpp
  DEPS sarnitex_maldrin sarnitex_testsupport)
