# The --open side of pdfprobe.
target_sources(pdfprobe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/probe_open.cpp)
target_link_libraries(pdfprobe PRIVATE sarnitex_render fmt::fmt)
sarnitex_test(probe_open_test SOURCES probe_open_test.cpp DEPS sarnitex_testsupport fmt::fmt)
if(TARGET probe_open_test)
  add_dependencies(probe_open_test pdfprobe)
endif()
