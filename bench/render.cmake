# Page rendering at 150 dpi, pdfprobe --render's code next to
# `mutool draw -r 150`, as processes, on generated text, vector and image
# pages and the files of SARNITEX_BENCH_PDFS.
if(TARGET sarnitex_render)
  add_executable(render_bench render_bench.cpp probe_args.cpp ${PROJECT_SOURCE_DIR}/tests/tools/probe_render.cpp)
  target_include_directories(render_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/tools)
  target_link_libraries(render_bench PRIVATE sarnitex_render sarnitex_support benchmark::benchmark fmt::fmt ZLIB::ZLIB)
endif()
