#include "support/shared_library.hpp"

#include <dlfcn.h>

namespace sarnitex::support {

void OnDemandLibrary::open() {
  std::call_once(once_, [this] {
    // Local: its names never take the place of another library's.
    handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      const char* why = dlerror();
      failure_ = why ? why : soname_;
    }
  });
}

bool OnDemandLibrary::available() {
  open();
  return handle_ != nullptr;
}

void* OnDemandLibrary::symbol(const char* name) {
  open();
  return handle_ ? dlsym(handle_, name) : nullptr;
}

}  // namespace sarnitex::support
