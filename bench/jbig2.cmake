# JBIG2 page decoding: 300-dpi generic, MMR, symbol-coded, halftone and
# refinement pages through the JBIG2Decode filter next to jbig2dec, with the
# decoder's allocations and the halftone drawing with and without its
# pre-shifted pattern rows. The page makers and the jbig2dec check come from
# the test-support helpers and the test-only JBIG2 writers.
if(NOT TARGET sarnitex_testsupport)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/testsupport ${CMAKE_CURRENT_BINARY_DIR}/testsupport)
endif()
add_executable(jbig2_bench jbig2_bench.cpp)
target_link_libraries(jbig2_bench PRIVATE sarnitex_maldrin_jbig2 sarnitex_filters sarnitex_testsupport
  benchmark::benchmark fmt::fmt)
# The replaced operator new and delete are a matching malloc/free pair.
target_compile_options(jbig2_bench PRIVATE -Wno-mismatched-new-delete)
