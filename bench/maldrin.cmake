add_executable(maldrin_resolve_bench maldrin_resolve_bench.cpp)
target_link_libraries(maldrin_resolve_bench PRIVATE sarnitex_maldrin_syntax sarnitex_maldrin_syntax_testkit
                      sarnitex_filters benchmark::benchmark_main)
