# The --font-match side of pdfprobe: the CJK system font fallback.
target_sources(pdfprobe PRIVATE ${CMAKE_CURRENT_LIST_DIR}/probe_font_match.cpp)
target_link_libraries(pdfprobe PRIVATE sarnitex_render)
sarnitex_test(probe_font_match_test SOURCES probe_font_match_test.cpp DEPS sarnitex_testsupport)
if(TARGET probe_font_match_test)
  add_dependencies(probe_font_match_test pdfprobe)
endif()
