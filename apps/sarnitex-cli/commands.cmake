# What the reading subcommands (info, render, text) link: the page-image
# encoder, the conformance claims and the JSON writer.
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(sarnitex_cli PRIVATE sarnitex_engine sarnitex_preflight sarnitex_cos sarnitex_crypt
                      nlohmann_json::nlohmann_json)
