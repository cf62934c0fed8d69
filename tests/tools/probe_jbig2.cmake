# The JBIG2 side of pdfprobe: raw JBIG2 streams through the decoder, and
# image XObjects through the object layer and the renderer syntax layer.
target_sources(pdfprobe PRIVATE ${CMAKE_CURRENT_LIST_DIR}/probe_jbig2.cpp)
target_link_libraries(pdfprobe PRIVATE sarnitex_maldrin_jbig2 sarnitex_cos sarnitex_maldrin_syntax)
