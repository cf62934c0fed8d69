#include "render/reading_colors.hpp"

#include <fmt/format.h>

#include "support/utf8.hpp"

namespace sarnitex::render {

namespace {

using Rgb = std::array<std::uint8_t, 3>;

struct Preset {
  std::string_view name;
  Rgb text;
  Rgb background;
};

constexpr Preset kPresets[] = {
    {"black-on-white", {0x00, 0x00, 0x00}, {0xff, 0xff, 0xff}},
    {"white-on-black", {0xff, 0xff, 0xff}, {0x00, 0x00, 0x00}},
    {"yellow-on-black", {0xff, 0xff, 0x00}, {0x00, 0x00, 0x00}},
    {"green-on-black", {0x00, 0xff, 0x00}, {0x00, 0x00, 0x00}},
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

maldrin::ReadingColorMap make(const Rgb& text, const Rgb& background, std::optional<bool> only_black,
                              std::optional<bool> line_art) {
  maldrin::ReadingColorMap map;
  map.color_a = text;
  map.color_b = background;
  map.dark_only = only_black.value_or(false);
  map.apply_to_graphics = line_art.value_or(true);
  return map;
}

std::string hex(const Rgb& c) { return fmt::format("#{:02x}{:02x}{:02x}", c[0], c[1], c[2]); }

// The next code point of valid UTF-8 at `i`, advancing `i`.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  const std::size_t n = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  char32_t c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return c;
}

}  // namespace

std::expected<std::array<std::uint8_t, 3>, std::string> parse_hex_colour(std::string_view field,
                                                                          std::string_view value) {
  bool ok = value.size() == 7 && value[0] == '#';
  Rgb out{};
  for (std::size_t i = 0; ok && i < 3; ++i) {
    const int hi = hex_digit(value[1 + 2 * i]), lo = hex_digit(value[2 + 2 * i]);
    if (hi < 0 || lo < 0) ok = false;
    else out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  if (!ok)
    return std::unexpected(fmt::format("invalid {} colour {}; expected #rrggbb (six hex digits, e.g. #00ff00)", field,
                                       reading_colors::quoted(value)));
  return out;
}

namespace reading_colors {

std::string quoted(std::string_view value) {
  const std::string text = support::utf8_lossy(value);
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = next_code_point(text, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else out.append(text, start, i - start);
    }
  }
  return out + "\"";
}

std::expected<ReadingColors, std::string> parse(std::string_view mode, std::optional<std::string_view> text,
                                                std::optional<std::string_view> background,
                                                std::optional<bool> only_black, std::optional<bool> line_art) {
  if (mode == "off") return ReadingColors();
  for (const Preset& p : kPresets)
    if (mode == p.name) return make(p.text, p.background, only_black, line_art);
  if (mode == "custom") {
    if (!text && !background) return std::unexpected(std::string("custom needs text and background as #rrggbb"));
    if (!text) return std::unexpected(std::string("custom needs text as #rrggbb"));
    if (!background) return std::unexpected(std::string("custom needs background as #rrggbb"));
    auto t = parse_hex_colour("text", *text);
    if (!t) return std::unexpected(std::move(t.error()));
    auto b = parse_hex_colour("background", *background);
    if (!b) return std::unexpected(std::move(b.error()));
    return make(*t, *b, only_black, line_art);
  }
  return std::unexpected(fmt::format(
      "unknown mode {}; expected one of: off, black-on-white, white-on-black, yellow-on-black, green-on-black, custom",
      quoted(mode)));
}

std::string_view name(const ReadingColors& value) {
  if (!value) return "off";
  if (!value->dark_only && value->apply_to_graphics)
    for (const Preset& p : kPresets)
      if (value->color_a == p.text && value->color_b == p.background) return p.name;
  return "custom";
}

std::optional<std::string> text_hex(const ReadingColors& value) {
  if (!value) return std::nullopt;
  return hex(value->color_a);
}

std::optional<std::string> background_hex(const ReadingColors& value) {
  if (!value) return std::nullopt;
  return hex(value->color_b);
}

}  // namespace reading_colors

}  // namespace sarnitex::render
