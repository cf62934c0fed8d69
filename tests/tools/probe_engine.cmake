# The --engine side of pdfprobe: a file loaded into an engine session.
target_sources(pdfprobe PRIVATE ${CMAKE_CURRENT_LIST_DIR}/probe_engine.cpp)
target_link_libraries(pdfprobe PRIVATE sarnitex_engine fmt::fmt)
sarnitex_test(probe_engine_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/probe_engine_test.cpp
  DEPS sarnitex_testsupport fmt::fmt)
if(TARGET probe_engine_test)
  add_dependencies(probe_engine_test pdfprobe)
endif()
