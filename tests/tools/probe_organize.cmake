# The page-organization side of pdfprobe.
target_sources(pdfprobe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/probe_organize.cpp ${CMAKE_CURRENT_SOURCE_DIR}/probe_organize_nav.cpp)
target_link_libraries(pdfprobe PRIVATE sarnitex_organize)
