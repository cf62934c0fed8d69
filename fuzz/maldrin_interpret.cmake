# Graphics interpretation: functions of every type (PostScript calculator
# programs and sampled functions above all), ICC profiles, and colour spaces
# parsed from arbitrary bytes and converted.
sarnitex_fuzzer(function_fuzz sarnitex_maldrin_interpret)
sarnitex_fuzzer(postscript_fuzz sarnitex_maldrin_interpret)
sarnitex_fuzzer(icc_profile_fuzz sarnitex_maldrin_interpret)
sarnitex_fuzzer(colour_space_fuzz sarnitex_maldrin_interpret)
sarnitex_fuzzer(image_decode_fuzz sarnitex_maldrin_interpret)
# The content interpreter: arbitrary content over fixed resources, and the
# first page of an arbitrary file, both over interp_trace's recorder (which
# hashes with OpenSSL).
find_package(OpenSSL 3 REQUIRED)
sarnitex_fuzzer(interp_content_fuzz sarnitex_maldrin_interpret OpenSSL::Crypto)
target_include_directories(interp_content_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tests/tools)
sarnitex_fuzzer(interp_page_fuzz sarnitex_maldrin_interpret OpenSSL::Crypto)
target_include_directories(interp_page_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tests/tools)
