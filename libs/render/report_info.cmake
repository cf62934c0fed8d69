# The document information report: page labels, outline, layers, fonts,
# transitions, XFA kind and opening destination, and the whole pass that
# calls the listings; the named-destination lookup in a target file.
list(APPEND RENDER_SOURCES page_labels_report.cpp outline_report.cpp layers_report.cpp fonts_report.cpp
  info_report.cpp target_destination.cpp)
cmake_language(DEFER CALL target_link_libraries sarnitex_render PUBLIC sarnitex_fonts)
sarnitex_test(render_info_report_test
  SOURCES info_report_test.cpp page_labels_report_test.cpp outline_report_test.cpp layers_report_test.cpp
    fonts_report_test.cpp
  DEPS sarnitex_render sarnitex_testsupport fmt::fmt)
