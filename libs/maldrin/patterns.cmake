# Tiling patterns painted through rendered cells, and groups blending in
# CMYK drawn through their two passes.
list(APPEND MALDRIN_SOURCES tiling_paint.cpp cmyk_group.cpp)
sarnitex_test(maldrin_patterns_test
  SOURCES tiling_paint_test.cpp cmyk_group_test.cpp
  DEPS sarnitex_maldrin sarnitex_testsupport)
