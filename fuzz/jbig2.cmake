# The JBIG2 decoder: parsing and page decoding of arbitrary bytes, and the
# encoders' streams decoded back (jbig2_encode_fuzz is declared with the
# stream encoders; its round trip needs the decoder).
sarnitex_fuzzer(jbig2_decode_fuzz sarnitex_maldrin_jbig2)
target_link_libraries(jbig2_encode_fuzz PRIVATE sarnitex_maldrin_jbig2)
