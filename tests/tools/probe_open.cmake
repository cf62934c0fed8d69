# The --open side of pdfprobe.
target_sources(pdfprobe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/probe_open.cpp)
target_link_libraries(pdfprobe PRIVATE sarnitex_render fmt::fmt)
