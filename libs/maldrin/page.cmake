# The page render entry: content in chunks, then annotation appearances,
# on a fresh canvas through the raster device.
list(APPEND MALDRIN_SOURCES render_page.cpp)
sarnitex_test(render_page_test
  SOURCES render_page_test.cpp
  DEPS sarnitex_maldrin sarnitex_testsupport ZLIB::ZLIB)
