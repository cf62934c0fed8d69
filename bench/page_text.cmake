# Whole-document page text on one thread and a page of 50,000 scattered
# words, next to mutool draw -F txt.
add_executable(page_text_bench page_text_bench.cpp)
target_link_libraries(page_text_bench PRIVATE sarnitex_render sarnitex_text sarnitex_support fmt::fmt benchmark::benchmark)
