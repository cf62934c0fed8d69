# The per-edit dispatcher's page sources and comment contexts.
target_sources(sarnitex_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/page_source.cpp ${CMAKE_CURRENT_LIST_DIR}/comment_context.cpp)
