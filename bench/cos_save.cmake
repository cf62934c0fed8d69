# The object layer's full rewrite on an image-heavy file and a large object-stream file, next to `qpdf in out`.
find_package(JPEG REQUIRED)
find_package(ZLIB REQUIRED)
add_executable(cos_save_bench cos_save_bench.cpp)
target_link_libraries(cos_save_bench PRIVATE sarnitex_cos sarnitex_support benchmark::benchmark fmt::fmt JPEG::JPEG
                                             ZLIB::ZLIB)
