# Image decoding: documents of Flate, Indexed, CMYK, 16-bit, 1-bit, Lab and
# DCT images decoded next to pdfimages, a cached redraw, and the peak memory
# of a large Lab image.
find_package(JPEG REQUIRED)
add_executable(image_bench image_bench.cpp)
target_link_libraries(image_bench PRIVATE sarnitex_maldrin_interpret sarnitex_maldrin_syntax ZLIB::ZLIB JPEG::JPEG
  benchmark::benchmark)
