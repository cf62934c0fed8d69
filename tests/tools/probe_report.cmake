# The --report side of pdfprobe: the report's listings (comments, links,
# form fields, attachments, portfolio) over either document source, as JSON.
find_package(nlohmann_json 3 REQUIRED)
target_sources(pdfprobe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/probe_report.cpp)
target_link_libraries(pdfprobe PRIVATE sarnitex_render sarnitex_corvane nlohmann_json::nlohmann_json)
sarnitex_test(probe_report_test SOURCES probe_report_test.cpp DEPS sarnitex_testsupport nlohmann_json::nlohmann_json fmt::fmt)
if(TARGET probe_report_test)
  add_dependencies(probe_report_test pdfprobe)
endif()
