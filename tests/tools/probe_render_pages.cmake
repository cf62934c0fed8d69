# The --render-pages side of pdfprobe: pages through the raster worker pool.
target_sources(pdfprobe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/probe_render_pages.cpp)
target_link_libraries(pdfprobe PRIVATE sarnitex_render)
sarnitex_test(probe_render_pages_test SOURCES probe_render_pages_test.cpp DEPS sarnitex_testsupport fmt::fmt)
if(TARGET probe_render_pages_test)
  add_dependencies(probe_render_pages_test pdfprobe)
endif()
