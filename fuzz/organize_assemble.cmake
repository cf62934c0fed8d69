# Combining, extracting, XMP editing and document information over fuzzed input.
sarnitex_fuzzer(organize_xmp_fuzz sarnitex_organize)
sarnitex_fuzzer(organize_assemble_fuzz sarnitex_organize)
