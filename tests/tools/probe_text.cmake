# The --text side of pdfprobe: pages on the text-extraction device, their
# glyphs assembled in reading order.
target_sources(pdfprobe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/probe_text.cpp)
target_link_libraries(pdfprobe PRIVATE sarnitex_text sarnitex_maldrin_interpret sarnitex_maldrin_syntax)
