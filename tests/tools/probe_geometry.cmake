# The --geometry side of pdfprobe.
find_package(nlohmann_json 3 REQUIRED)
target_sources(pdfprobe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/probe_geometry.cpp)
target_link_libraries(pdfprobe PRIVATE sarnitex_measure nlohmann_json::nlohmann_json)
