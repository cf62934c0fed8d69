# The --search and --region sides of pdfprobe: search and regions over each
# page's extracted text.
target_sources(pdfprobe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/probe_search.cpp)
target_link_libraries(pdfprobe PRIVATE sarnitex_text sarnitex_render sarnitex_maldrin_interpret sarnitex_maldrin_syntax)
sarnitex_test(probe_search_test SOURCES probe_search_test.cpp DEPS sarnitex_testsupport)
if(TARGET probe_search_test)
  add_dependencies(probe_search_test pdfprobe)
endif()
