# Combining, extracting and splitting on generated 2,000-page files, next to qpdf --pages and --split-pages.
add_executable(assemble_bench assemble_bench.cpp)
target_link_libraries(assemble_bench PRIVATE sarnitex_engine sarnitex_organize sarnitex_cos sarnitex_support benchmark::benchmark fmt::fmt)
