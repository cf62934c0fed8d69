# Guarded opening for reading and the document-access interface.
if(TARGET sarnitex_render)
  sarnitex_fuzzer(render_open_fuzz sarnitex_render)
endif()
