sarnitex_fuzzer(ccitt_fuzz sarnitex_filters)
# MMR-coded bitmaps: the strict fax decoder against the JBIG2 decoder's bitmap sink
sarnitex_fuzzer(jbig2_mmr_fuzz sarnitex_maldrin_jbig2)
