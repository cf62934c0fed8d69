# The object layer's parsers: the object parser, the cross-reference reader
# and document open with object loading.
sarnitex_fuzzer(cos_parser_fuzz sarnitex_cos)
sarnitex_fuzzer(cos_xref_fuzz sarnitex_cos)
sarnitex_fuzzer(cos_open_fuzz sarnitex_cos sarnitex_maldrin_jbig2)
# Saving whatever opens (incremental, full, object streams, decryption) and
# the object writer's round trip.
sarnitex_fuzzer(cos_save_fuzz sarnitex_cos)
