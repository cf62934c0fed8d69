# Loading documents into sessions, registering them, earlier revisions and
# opening a file in an engine of its own.
target_sources(sarnitex_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/load.cpp
  ${CMAKE_CURRENT_LIST_DIR}/register.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fresh_engine.cpp)
target_link_libraries(sarnitex_engine PUBLIC sarnitex_render sarnitex_sign sarnitex_forms sarnitex_maldrin_syntax)
sarnitex_test(engine_load_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/load_test.cpp ${CMAKE_CURRENT_LIST_DIR}/register_test.cpp
  DEPS sarnitex_engine sarnitex_testsupport fmt::fmt)
