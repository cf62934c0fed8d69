# The side of pdfprobe that combines, extracts and splits documents.
target_sources(pdfprobe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/probe_assemble.cpp)
target_link_libraries(pdfprobe PRIVATE sarnitex_engine sarnitex_organize)
