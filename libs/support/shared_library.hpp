#pragma once
// A platform shared library that is opened the first time one of its
// functions is needed, so a run that never needs it does not pay for
// loading and relocating it (and the libraries it depends on) at start-up.
#include <mutex>
#include <string>

namespace sarnitex::support {

class OnDemandLibrary {
 public:
  // `soname` is the library's run-time name, e.g. "libtiff.so.6".
  explicit OnDemandLibrary(const char* soname) : soname_(soname) {}
  OnDemandLibrary(const OnDemandLibrary&) = delete;
  OnDemandLibrary& operator=(const OnDemandLibrary&) = delete;

  // Whether the library is loaded (opening it on the first call).
  bool available();
  // The address of `name`, or nullptr when the library or the name is
  // missing.
  void* symbol(const char* name);
  // A function by its declared type: `fn<decltype(&TIFFClose)>("TIFFClose")`.
  template <class F>
  F fn(const char* name) {
    return reinterpret_cast<F>(symbol(name));
  }
  // Why the library could not be opened ("" while it is open or untried).
  const std::string& failure() const { return failure_; }
  const char* soname() const { return soname_; }

 private:
  void open();
  const char* soname_;
  std::once_flag once_;
  void* handle_ = nullptr;
  std::string failure_;
};

}  // namespace sarnitex::support
