# Search of a frequent word in every page text of a 1,000-page document,
# side by side with grep over the same text in one file.
add_executable(text_search_bench text_search_bench.cpp)
target_include_directories(text_search_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/tools)
target_link_libraries(text_search_bench PRIVATE sarnitex_text sarnitex_maldrin_interpret sarnitex_maldrin_syntax
                                                fmt::fmt benchmark::benchmark)
