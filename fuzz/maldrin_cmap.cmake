# CMaps: the text parser (with self-referencing usecmap) and the compact
# binary reader.
sarnitex_fuzzer(cmap_text_fuzz sarnitex_maldrin_cmap)
sarnitex_fuzzer(cmap_binary_fuzz sarnitex_maldrin_cmap)
