# Font programs and CMaps: outlines per second next to FreeType's own loop,
# the built-in CMap records against their texts, and code cutting.
pkg_check_modules(FREETYPE_BENCH REQUIRED IMPORTED_TARGET freetype2)
add_executable(font_bench font_bench.cpp)
target_link_libraries(font_bench PRIVATE sarnitex_maldrin_interpret sarnitex_maldrin_cmap PkgConfig::FREETYPE_BENCH
  benchmark::benchmark)
