# Deleting a page and reading labels, outline and named destinations on the generated 2,000-page file, next to qpdf.
add_executable(organize_nav_bench organize_nav_bench.cpp)
target_link_libraries(organize_nav_bench PRIVATE sarnitex_organize sarnitex_cos sarnitex_support benchmark::benchmark fmt::fmt)
