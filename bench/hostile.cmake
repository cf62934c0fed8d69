# The hostile files next to qpdf --check: time and peak memory of each
# reader, each in a child process. The files come from the test-support
# library, built here too when the tests are not.
if(NOT TARGET sarnitex_testsupport)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/testsupport ${CMAKE_CURRENT_BINARY_DIR}/testsupport)
endif()
add_executable(hostile_bench hostile_bench.cpp)
target_link_libraries(hostile_bench PRIVATE sarnitex_testsupport sarnitex_content sarnitex_cos sarnitex_corvane
  sarnitex_maldrin_syntax fmt::fmt)
