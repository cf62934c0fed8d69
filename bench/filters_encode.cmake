# Stream encoders: Flate next to zlib alone, and JBIG2 symbol coding of a
# 300 dpi text page next to its generic coding.
add_executable(filters_encode_bench filters_encode_bench.cpp)
target_link_libraries(filters_encode_bench PRIVATE sarnitex_filters ZLIB::ZLIB benchmark::benchmark_main)
