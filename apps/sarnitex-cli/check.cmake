# The check runner and its per-file child (check-one), with their tests.
find_package(nlohmann_json 3 REQUIRED)

target_sources(sarnitex_cli PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/check_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/check_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/check_runner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/check_edit_pass.cpp)
target_link_libraries(sarnitex_cli PRIVATE sarnitex_cos sarnitex_render nlohmann_json::nlohmann_json)

sarnitex_test(check_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/check_text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/check_files_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/check_runner_test.cpp
  DEPS sarnitex_cli sarnitex_testsupport nlohmann_json::nlohmann_json)
if(TARGET check_test)
  add_dependencies(check_test check_child_fake)
endif()
