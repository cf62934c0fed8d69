# Colour conversion: 16 Mpx of DeviceCMYK and of an ICC RGB profile next to
# the engine's own transform on the same buffer, the CIE conversions, and
# evaluations of typical tint transforms of each function type.
add_executable(colour_bench colour_bench.cpp)
target_link_libraries(colour_bench PRIVATE sarnitex_maldrin_interpret PkgConfig::LCMS2 benchmark::benchmark_main)
