# The per-edit dispatcher's page sources and comment contexts, and its tests.
target_sources(sarnitex_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/page_source.cpp ${CMAKE_CURRENT_LIST_DIR}/comment_context.cpp)
sarnitex_test(engine_dispatch_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apply_edit_test.cpp ${CMAKE_CURRENT_LIST_DIR}/page_source_test.cpp
  DEPS sarnitex_engine sarnitex_testsupport fmt::fmt)
