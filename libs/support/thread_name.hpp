#pragma once
#include <string>
#include <string_view>

namespace sarnitex::support {

// "sarnitex-" + purpose, cut to the 15 bytes Linux keeps for a thread name.
std::string thread_name(std::string_view purpose);

// Names the calling thread.
void set_thread_name(std::string_view purpose);

// The number of CPUs this process may run on (at least 1).
unsigned available_parallelism();

}  // namespace sarnitex::support
