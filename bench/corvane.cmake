# Whole-file loading of the secondary object reader next to qpdf --check.
add_executable(corvane_bench corvane_load_bench.cpp)
target_link_libraries(corvane_bench PRIVATE sarnitex_corvane ZLIB::ZLIB fmt::fmt benchmark::benchmark_main)
