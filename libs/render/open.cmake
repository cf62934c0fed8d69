# Guarded opening for the reading side, its load errors, and the
# document-access interface over the object layer and the secondary reader.
list(APPEND RENDER_SOURCES convert_object.cpp doc_source.cpp object_layer_source.cpp open_document.cpp)
sarnitex_test(render_open_test
  SOURCES doc_source_test.cpp open_document_test.cpp
  DEPS sarnitex_render sarnitex_testsupport fmt::fmt)
