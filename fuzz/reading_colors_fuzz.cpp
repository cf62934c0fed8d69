// Reading-colour modes from arbitrary bytes: the input is split at NUL
// bytes into the mode, the text colour and the background colour (a missing
// part is absent), the first byte choosing the two flags. Every answer is a
// value whose name, colours and hex forms agree, or a message.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "render/reading_colors.hpp"

using namespace sarnitex::render;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string_view> parts;
  while (parts.size() < 3) {
    const std::size_t nul = rest.find('\0');
    parts.push_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  const auto part = [&](std::size_t i) { return i < parts.size() ? std::optional(parts[i]) : std::nullopt; };
  const std::optional<bool> only_black = flags & 1 ? std::optional(bool(flags & 2)) : std::nullopt;
  const std::optional<bool> line_art = flags & 4 ? std::optional(bool(flags & 8)) : std::nullopt;
  const auto value = reading_colors::parse(parts[0], part(1), part(2), only_black, line_art);
  if (!value) {
    if (value.error().empty()) std::abort();
    return 0;
  }
  const std::string_view name = reading_colors::name(*value);
  if (!*value) {
    if (name != "off" || reading_colors::text_hex(*value)) std::abort();
    return 0;
  }
  const auto text = reading_colors::text_hex(*value), background = reading_colors::background_hex(*value);
  if (!text || !background || text->size() != 7 || background->size() != 7) std::abort();
  // The hex forms read back as the same colours.
  const auto t = parse_hex_colour("text", *text), b = parse_hex_colour("background", *background);
  if (!t || !b || *t != (*value)->color_a || *b != (*value)->color_b) std::abort();
  if (name != "custom" && name != parts[0] && parts[0] != "custom") std::abort();
  return 0;
}
