# Reading-colour modes and colours parsed from arbitrary bytes.
if(TARGET sarnitex_render)
  sarnitex_fuzzer(reading_colors_fuzz sarnitex_render)
endif()
