# sarnitex_library(NAME SOURCES... DEPS ...): a static library sarnitex_NAME
# whose headers are included as "NAME/x.hpp" from the libs/ folder.
function(sarnitex_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(sarnitex_${name} STATIC ${ARG_SOURCES})
  target_include_directories(sarnitex_${name} PUBLIC ${PROJECT_SOURCE_DIR}/libs)
  target_link_libraries(sarnitex_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# sarnitex_test(NAME SOURCES... DEPS ...): a GoogleTest binary registered with CTest.
function(sarnitex_test name)
  if(NOT SARNITEX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "SARNITEX_TEST_BIN_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# sarnitex_soname(VAR LIBRARY_FILE): the run-time name (SONAME) of a shared
# library, for libraries a program opens only when it first needs them.
function(sarnitex_soname var library)
  get_filename_component(_real "${library}" REALPATH)
  find_program(SARNITEX_OBJDUMP NAMES objdump)
  execute_process(COMMAND ${SARNITEX_OBJDUMP} -p "${_real}" OUTPUT_VARIABLE _dump RESULT_VARIABLE _failed ERROR_QUIET)
  string(REGEX MATCH "SONAME +([^ \n]+)" _match "${_dump}")
  if(_failed OR NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "Cannot read the run-time name of ${library}")
  endif()
  set(${var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
