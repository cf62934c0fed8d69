# Render documents and page jobs: a document parsed once for rendering, page
# jobs under the renderer's size and scale limits with their crash guard.
list(APPEND RENDER_SOURCES render_document.cpp page_job.cpp)
sarnitex_test(render_document_test
  SOURCES render_document_test.cpp
  DEPS sarnitex_render sarnitex_testsupport fmt::fmt Threads::Threads)
