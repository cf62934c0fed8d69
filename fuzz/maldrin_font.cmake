# Font programs: bare CFF programs with their charstrings, and sfnt faces
# with their 'cmap' and 'post' tables.
sarnitex_fuzzer(cff_program_fuzz sarnitex_maldrin_interpret)
sarnitex_fuzzer(sfnt_program_fuzz sarnitex_maldrin_interpret)
sarnitex_fuzzer(font_load_fuzz sarnitex_maldrin_interpret)
