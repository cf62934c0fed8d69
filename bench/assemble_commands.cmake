# extract, split, combine and edit of sarnitex-cli next to qpdf on the
# generated 2,000-page file, its object-stream copy and SARNITEX_BENCH_PDFS.
add_executable(assemble_commands_bench assemble_commands_bench.cpp)
target_link_libraries(assemble_commands_bench PRIVATE sarnitex_support benchmark::benchmark fmt::fmt)
target_compile_definitions(assemble_commands_bench PRIVATE SARNITEX_CLI="$<TARGET_FILE:sarnitex-cli>")
add_dependencies(assemble_commands_bench sarnitex-cli)
