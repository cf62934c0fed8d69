#pragma once
// A data-parallel loop on threads that live only for the call: the workers
// are started, share the indexes through an atomic counter, and are joined
// before the call returns. The first exception thrown by the body is
// rethrown in the caller after every worker has stopped.
#include <cstddef>
#include <functional>
#include <string_view>

namespace sarnitex::support {

// Runs body(i) for every i in [0, count) on up to `workers` threads (the
// caller's thread included; 0 means available_parallelism()). Threads are
// named "sarnitex-" + purpose. Results must go to index slots, so they do
// not depend on the number of workers.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body, unsigned workers = 0,
                  std::string_view purpose = "worker");

}  // namespace sarnitex::support
