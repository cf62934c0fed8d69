# The text-extraction device over text-heavy files next to pdftotext, fonts
# loaded per page in fresh contexts, and a Type 3 page next to a Type 1 one.
add_executable(text_bench text_bench.cpp)
target_link_libraries(text_bench PRIVATE sarnitex_maldrin_interpret sarnitex_maldrin_syntax fmt::fmt benchmark::benchmark)
