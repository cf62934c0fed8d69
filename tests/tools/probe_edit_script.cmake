# The side of pdfprobe that runs edit scripts through the engine's edit
# batches, undo and redo, and saving.
find_package(nlohmann_json 3 REQUIRED)
target_sources(pdfprobe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/probe_edit_script.cpp)
target_link_libraries(pdfprobe PRIVATE sarnitex_engine nlohmann_json::nlohmann_json)
