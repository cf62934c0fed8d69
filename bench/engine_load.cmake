# Loading and registering documents in engine sessions next to pdfinfo and
# next to a bare guarded open for reading.
if(TARGET sarnitex_engine)
  add_executable(engine_load_bench engine_load_bench.cpp)
  target_link_libraries(engine_load_bench PRIVATE sarnitex_engine benchmark::benchmark fmt::fmt)
endif()
