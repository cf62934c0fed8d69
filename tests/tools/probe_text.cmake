# The --text side of pdfprobe.
target_sources(pdfprobe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/probe_text.cpp)
