# The content interpreter over the null device next to the content lexer
# alone, and interp_trace next to `mutool trace`, on a generated 500-page
# vector file and the files of SARNITEX_BENCH_PDFS.
add_executable(interp_trace_bench_tool ${PROJECT_SOURCE_DIR}/tests/tools/interp_trace.cpp)
target_include_directories(interp_trace_bench_tool PRIVATE ${PROJECT_SOURCE_DIR}/tests/tools)
target_link_libraries(interp_trace_bench_tool PRIVATE sarnitex_maldrin_interpret sarnitex_maldrin_syntax Threads::Threads)
add_executable(interp_bench interp_bench.cpp)
target_link_libraries(interp_bench PRIVATE sarnitex_maldrin_interpret sarnitex_maldrin_syntax fmt::fmt ZLIB::ZLIB
  benchmark::benchmark)
target_compile_definitions(interp_bench PRIVATE SARNITEX_INTERP_TRACE="$<TARGET_FILE:interp_trace_bench_tool>")
add_dependencies(interp_bench interp_trace_bench_tool)
