# The secondary object reader: whole-file loading.
sarnitex_fuzzer(corvane_load_fuzz sarnitex_corvane)
