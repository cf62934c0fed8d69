# Edit batches and the checked save of a session next to qpdf's page rotation.
if(TARGET sarnitex_engine)
  add_executable(engine_edits_bench engine_edits_bench.cpp)
  target_link_libraries(engine_edits_bench PRIVATE sarnitex_engine benchmark::benchmark fmt::fmt)
endif()
