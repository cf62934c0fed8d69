# pdfprobe FILE --report prints the whole document information report;
# pdfprobe TARGET --named-dest NAME looks a named destination up in a file.
find_package(nlohmann_json 3 REQUIRED)
target_sources(pdfprobe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/probe_info_report.cpp)
target_link_libraries(pdfprobe PRIVATE nlohmann_json::nlohmann_json)
sarnitex_test(probe_info_report_test SOURCES probe_info_report_test.cpp
  DEPS sarnitex_testsupport nlohmann_json::nlohmann_json fmt::fmt)
if(TARGET probe_info_report_test)
  add_dependencies(probe_info_report_test pdfprobe)
endif()
