# The pooled side of pdfprobe --text: every page a text job, on a raster
# pool's workers or on this thread.
target_sources(pdfprobe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/probe_text_pool.cpp)
target_link_libraries(pdfprobe PRIVATE sarnitex_render fmt::fmt)
sarnitex_test(probe_text_pool_test SOURCES probe_text_pool_test.cpp DEPS sarnitex_testsupport fmt::fmt)
if(TARGET probe_text_pool_test)
  add_dependencies(probe_text_pool_test pdfprobe)
endif()
