// The web-address resolver on fuzzed bases and references (split at the
// first 0x00 byte): whatever it answers must parse again to itself, and so
// must every base it accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "render/link_uri.hpp"

namespace render = sarnitex::render;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  const std::size_t split = input.find('\0');
  const std::string_view base = input.substr(0, split);
  const std::string_view reference = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  if (std::optional<std::string> resolved = render::resolve_link_uri(base, reference)) {
    std::optional<render::WebUrl> again = render::parse_web_url(*resolved);
    if (!again || again->serialize() != *resolved) std::abort();
  }
  if (base.find_first_of(std::string_view("\0\t\n\r \x7f", 6)) == std::string_view::npos) {
    if (std::optional<render::WebUrl> parsed = render::parse_web_url(base)) {
      const std::string text = parsed->serialize();
      std::optional<render::WebUrl> again = render::parse_web_url(text);
      if (!again || again->serialize() != text) std::abort();
    }
  }
  return 0;
}
