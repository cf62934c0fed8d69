# The report readers: the XML path lookup and the PDF date reader. They are
# built from their own sources, so that they need none of the renderer.
set(_readers ${PROJECT_SOURCE_DIR}/libs/render)
sarnitex_fuzzer(render_readers_xml_fuzz sarnitex_corvane sarnitex_cos sarnitex_maldrin_syntax sarnitex_support)
target_sources(render_readers_xml_fuzz PRIVATE ${_readers}/report_values.cpp ${_readers}/text_trim.cpp
  ${_readers}/doc_source.cpp)
sarnitex_fuzzer(render_readers_date_fuzz sarnitex_corvane sarnitex_cos sarnitex_support)
target_sources(render_readers_date_fuzz PRIVATE ${_readers}/object_readers.cpp ${_readers}/text_trim.cpp)
