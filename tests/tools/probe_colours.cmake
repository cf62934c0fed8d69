# The colour side of pdfprobe: colour operators of a page, functions and
# ICC profiles through the graphics interpretation library.
target_sources(pdfprobe PRIVATE ${CMAKE_CURRENT_LIST_DIR}/probe_colours.cpp)
target_link_libraries(pdfprobe PRIVATE sarnitex_maldrin_interpret sarnitex_maldrin_syntax sarnitex_cos)
