# info, text and render of sarnitex-cli next to pdfinfo, mutool draw -F txt
# and mutool draw on the generated 2,000-page file and the PDFs of
# SARNITEX_BENCH_DIR / SARNITEX_BENCH_PDFS: median times and peak memory.
add_executable(commands_bench commands_bench.cpp)
target_link_libraries(commands_bench PRIVATE sarnitex_support benchmark::benchmark fmt::fmt)
target_compile_definitions(commands_bench PRIVATE SARNITEX_CLI="$<TARGET_FILE:sarnitex-cli>")
add_dependencies(commands_bench sarnitex-cli)
