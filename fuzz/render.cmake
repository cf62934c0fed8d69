# The page renderer: the first pages of an arbitrary file rendered through
# a render document at 18 dpi.
if(TARGET sarnitex_render)
  sarnitex_fuzzer(render_page_fuzz sarnitex_render)
endif()
