# image_probe: image objects decoded as the page renderer decodes them,
# written as PGM/PPM for comparison with pdfimages (test-only).
add_executable(image_probe image_probe.cpp)
target_link_libraries(image_probe PRIVATE sarnitex_maldrin_interpret sarnitex_maldrin_syntax Threads::Threads)
