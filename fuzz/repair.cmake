# The three readers' open and repair paths on inputs grown to about 4 MB by
# repeating their own chunks.
sarnitex_fuzzer(repair_large_fuzz sarnitex_cos sarnitex_corvane sarnitex_maldrin_syntax)
