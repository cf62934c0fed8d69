# Page organization batches with the checked save next to qpdf --pages.
if(TARGET sarnitex_engine)
  add_executable(page_edits_bench page_edits_bench.cpp)
  target_link_libraries(page_edits_bench PRIVATE sarnitex_engine benchmark::benchmark fmt::fmt)
endif()
