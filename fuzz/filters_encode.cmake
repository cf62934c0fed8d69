# Round trips of the stream encoders: decode(encode(x)) must give x back.
sarnitex_fuzzer(encode_roundtrip_fuzz sarnitex_filters)
sarnitex_fuzzer(ccitt_g4_roundtrip_fuzz sarnitex_filters)
sarnitex_fuzzer(jbig2_encode_fuzz sarnitex_filters)
