# The --render-pages side of pdfprobe: pages through the raster worker pool.
target_sources(pdfprobe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/probe_render_pages.cpp)
target_link_libraries(pdfprobe PRIVATE sarnitex_render)
