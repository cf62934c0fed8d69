# The object layer: open and load every object of a large file, next to qpdf --check.
add_executable(cos_open_bench cos_open_bench.cpp)
target_link_libraries(cos_open_bench PRIVATE sarnitex_cos benchmark::benchmark fmt::fmt)
