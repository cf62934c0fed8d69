# The object layer's side of pdfprobe.
target_link_libraries(pdfprobe PRIVATE sarnitex_cos)
