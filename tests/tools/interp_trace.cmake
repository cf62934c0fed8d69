# interp_trace: every call the content interpreter makes on its output
# device, page by page (test-only, never installed).
add_executable(interp_trace interp_trace.cpp)
# Its recorder hashes with OpenSSL's SHA-256.
find_package(OpenSSL 3 REQUIRED)
target_link_libraries(interp_trace PRIVATE sarnitex_maldrin_interpret sarnitex_maldrin_syntax Threads::Threads OpenSSL::Crypto)
