// Page lists: any text parses or fails with one of the list's sentences,
// and a parsed list never holds more than the cap.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto pages = sarnitex::cli::parse_page_list(text);
  if (pages) {
    if (pages->size() > sarnitex::cli::kMaxPageListPages) std::abort();
  } else if (!pages.error().starts_with("bad page ")) {
    std::abort();
  }
  return 0;
}
