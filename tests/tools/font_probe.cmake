# font_probe: the renderer's font code on the fonts of a real PDF file
# (test-only, never installed).
add_executable(font_probe font_probe.cpp)
target_link_libraries(font_probe PRIVATE sarnitex_maldrin_interpret sarnitex_maldrin_cmap sarnitex_maldrin_syntax)
