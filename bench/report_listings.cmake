# The report's listings (pdfprobe --report's code) as a process next to
# qpdf --json=2 --json-key=acroform --json-key=attachments.
if(TARGET sarnitex_render)
  find_package(nlohmann_json 3 REQUIRED)
  add_executable(report_listings_bench report_listings_bench.cpp probe_args.cpp ${PROJECT_SOURCE_DIR}/tests/tools/probe_report.cpp)
  target_include_directories(report_listings_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/tools)
  target_link_libraries(report_listings_bench PRIVATE sarnitex_render sarnitex_corvane sarnitex_support
    nlohmann_json::nlohmann_json benchmark::benchmark fmt::fmt)
endif()
