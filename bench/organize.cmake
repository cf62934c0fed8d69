# Page import and rotation on the generated 2,000-page file, next to qpdf --pages and qpdf --rotate.
add_executable(organize_bench organize_bench.cpp)
target_link_libraries(organize_bench PRIVATE sarnitex_organize sarnitex_cos sarnitex_support benchmark::benchmark fmt::fmt)
