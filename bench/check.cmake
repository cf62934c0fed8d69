# check over the generated 2,000-page file and $SARNITEX_BENCH_PDFS next to
# pdftoppm -r 36 plus pdftotext run one after another; check-one's start-up
# next to pdftotext on a one-page file; each child's peak memory next to
# pdftoppm's.
add_executable(check_bench check_bench.cpp)
target_link_libraries(check_bench PRIVATE sarnitex_support benchmark::benchmark fmt::fmt)
target_compile_definitions(check_bench PRIVATE SARNITEX_CLI="$<TARGET_FILE:sarnitex-cli>")
add_dependencies(check_bench sarnitex-cli)
