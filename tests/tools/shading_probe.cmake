# shading_probe: the `sh` shadings of a page sampled at pixel centres on
# white, written as a PPM for comparison with other renderers (test-only).
add_executable(shading_probe shading_probe.cpp)
target_link_libraries(shading_probe PRIVATE sarnitex_maldrin_interpret sarnitex_maldrin_syntax)
