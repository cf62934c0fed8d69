# The object layer's full rewrite of a large object-stream file, next to `qpdf in out`.
add_executable(cos_save_bench cos_save_bench.cpp)
target_link_libraries(cos_save_bench PRIVATE sarnitex_cos sarnitex_support benchmark::benchmark fmt::fmt)
