# Loading documents into engine sessions.
if(TARGET sarnitex_engine)
  sarnitex_fuzzer(engine_open_fuzz sarnitex_engine)
endif()
