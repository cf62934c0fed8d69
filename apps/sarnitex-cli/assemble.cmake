# The assembling subcommands (edit, combine, extract, split): their shared
# session opener, file stems and output writer.
target_sources(sarnitex_cli PRIVATE ${CMAKE_CURRENT_LIST_DIR}/write_output.cpp)
find_package(Threads REQUIRED)
target_link_libraries(sarnitex_cli PRIVATE sarnitex_engine sarnitex_organize Threads::Threads)
target_sources(sarnitex_cli PRIVATE ${CMAKE_CURRENT_LIST_DIR}/edit_args.cpp)
