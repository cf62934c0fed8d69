#pragma once
// Sets or clears SARNITEX_SYSTEM_FONTS for one scope, putting back what was
// there before.
#include <cstdlib>
#include <optional>
#include <string>

namespace sarnitex::render {

class ScopedEnv {
 public:
  explicit ScopedEnv(const char* value) {
    if (const char* old = std::getenv("SARNITEX_SYSTEM_FONTS")) old_ = old;
    if (value) ::setenv("SARNITEX_SYSTEM_FONTS", value, 1);
    else ::unsetenv("SARNITEX_SYSTEM_FONTS");
  }
  ~ScopedEnv() {
    if (old_) ::setenv("SARNITEX_SYSTEM_FONTS", old_->c_str(), 1);
    else ::unsetenv("SARNITEX_SYSTEM_FONTS");
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace sarnitex::render
