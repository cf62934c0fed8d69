# The page-image encoder: PNG, JPEG and TIFF over the system libraries.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
target_sources(sarnitex_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/page_image.cpp)
target_link_libraries(sarnitex_engine PRIVATE PNG::PNG JPEG::JPEG TIFF::TIFF)
sarnitex_test(engine_page_image_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/page_image_test.cpp
  DEPS sarnitex_engine PNG::PNG TIFF::TIFF JPEG::JPEG)
