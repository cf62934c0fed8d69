# Graphics interpretation: functions of every type (PostScript calculator
# programs and sampled functions above all), ICC profiles, and colour spaces
# parsed from arbitrary bytes and converted.
sarnitex_fuzzer(function_fuzz sarnitex_maldrin_interpret)
sarnitex_fuzzer(postscript_fuzz sarnitex_maldrin_interpret)
sarnitex_fuzzer(icc_profile_fuzz sarnitex_maldrin_interpret)
sarnitex_fuzzer(colour_space_fuzz sarnitex_maldrin_interpret)
sarnitex_fuzzer(image_decode_fuzz sarnitex_maldrin_interpret)
