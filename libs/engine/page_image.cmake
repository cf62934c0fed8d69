# The page-image encoder: PNG, JPEG and TIFF over the system libraries.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
target_sources(sarnitex_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/page_image.cpp)
# The TIFF library is opened when a TIFF is first written (its headers only
# at build time), so other runs don't load it and its codec libraries.
if(TIFF_LIBRARY_RELEASE)
  sarnitex_soname(SARNITEX_TIFF_SONAME "${TIFF_LIBRARY_RELEASE}")
else()
  sarnitex_soname(SARNITEX_TIFF_SONAME "${TIFF_LIBRARY}")
endif()
target_link_libraries(sarnitex_engine PRIVATE PNG::PNG JPEG::JPEG)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/page_image.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             SARNITEX_TIFF_SONAME="${SARNITEX_TIFF_SONAME}")
target_include_directories(sarnitex_engine PRIVATE ${TIFF_INCLUDE_DIRS})
sarnitex_test(engine_page_image_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/page_image_test.cpp
  DEPS sarnitex_engine PNG::PNG TIFF::TIFF JPEG::JPEG)
