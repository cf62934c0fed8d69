#include "support/thread_name.hpp"

#include <pthread.h>
#include <sched.h>

namespace sarnitex::support {

std::string thread_name(std::string_view purpose) {
  std::string name = "sarnitex-";
  name.append(purpose);
  if (name.size() > 15) name.resize(15);
  return name;
}

void set_thread_name(std::string_view purpose) {
  pthread_setname_np(pthread_self(), thread_name(purpose).c_str());
}

unsigned available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return 1;
}

}  // namespace sarnitex::support
