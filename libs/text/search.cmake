# Search, ranges, regions and view mapping over page text.
target_sources(sarnitex_text PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/search.cpp ${CMAKE_CURRENT_SOURCE_DIR}/text_ranges.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/region_text.cpp ${CMAKE_CURRENT_SOURCE_DIR}/view_mapping.cpp)

sarnitex_test(text_search_test
  SOURCES search_test.cpp text_ranges_test.cpp view_mapping_test.cpp
  DEPS sarnitex_text)
