# The --text side of pdfprobe: each page's text through a render document.
target_sources(pdfprobe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/probe_text.cpp)
target_link_libraries(pdfprobe PRIVATE sarnitex_text sarnitex_render)
