# The document information report, pdfprobe --report's code, as a process
# next to pdfinfo plus pdffonts on a generated file and large real files.
if(TARGET sarnitex_render)
  find_package(nlohmann_json 3 REQUIRED)
  add_executable(info_report_bench info_report_bench.cpp probe_args.cpp ${PROJECT_SOURCE_DIR}/tests/tools/probe_info_report.cpp
    ${PROJECT_SOURCE_DIR}/tests/tools/probe_report.cpp)
  target_include_directories(info_report_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/tools)
  target_link_libraries(info_report_bench PRIVATE sarnitex_render sarnitex_corvane sarnitex_support
    nlohmann_json::nlohmann_json benchmark::benchmark fmt::fmt)
endif()
