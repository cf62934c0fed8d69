# Edit batches, undo and redo, and saving a session.
target_sources(sarnitex_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/apply_edit.cpp ${CMAKE_CURRENT_LIST_DIR}/batch.cpp ${CMAKE_CURRENT_LIST_DIR}/edit_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history.cpp ${CMAKE_CURRENT_LIST_DIR}/passwords.cpp ${CMAKE_CURRENT_LIST_DIR}/refresh.cpp
  ${CMAKE_CURRENT_LIST_DIR}/save.cpp)
target_link_libraries(sarnitex_engine PUBLIC sarnitex_forms sarnitex_xfa sarnitex_annot sarnitex_render)
sarnitex_test(engine_edits_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/batch_test.cpp ${CMAKE_CURRENT_LIST_DIR}/edit_rules_test.cpp
  DEPS sarnitex_engine sarnitex_testsupport fmt::fmt)
