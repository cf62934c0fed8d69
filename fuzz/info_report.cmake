# The document information report over both document sources.
if(TARGET sarnitex_render)
  sarnitex_fuzzer(info_report_corvane_fuzz sarnitex_render)
  sarnitex_fuzzer(info_report_view_fuzz sarnitex_render)
endif()
