# The --render side of pdfprobe.
target_sources(pdfprobe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/probe_render.cpp)
target_link_libraries(pdfprobe PRIVATE sarnitex_render)
