# Shadings: mesh streams read at fuzzed bit widths, and shading objects
# parsed, encoded for a small fill, sampled and turned into gradients.
sarnitex_fuzzer(shading_mesh_fuzz sarnitex_maldrin_interpret)
sarnitex_fuzzer(shading_fuzz sarnitex_maldrin_interpret)
