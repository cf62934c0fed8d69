# The JBIG2 decoder: parsing and page decoding of arbitrary bytes, and the
# encoders' streams decoded back (jbig2_encode_fuzz is declared with the
# stream encoders; its round trip needs the decoder).
sarnitex_fuzzer(jbig2_decode_fuzz sarnitex_maldrin_jbig2)
target_link_libraries(jbig2_encode_fuzz PRIVATE sarnitex_maldrin_jbig2)
# The seed corpus for jbig2_decode_fuzz, written by the test-only writers:
#   jbig2_seeds fuzz/corpus-jbig2_decode
add_executable(jbig2_seeds jbig2_seeds.cpp)
target_link_libraries(jbig2_seeds PRIVATE sarnitex_maldrin_jbig2 sarnitex_filters)
