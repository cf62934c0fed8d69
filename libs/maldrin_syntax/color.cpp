#include "maldrin_syntax/color.hpp"

#include <array>
#include <utility>

#include "support/utf8.hpp"

namespace sarnitex::maldrin_syntax {

std::optional<ColorOperands> maldrin_color_operands(std::span<const SyntaxObject> operands) {
  ColorOperands out;
  for (const SyntaxObject& op : operands) {
    if (const auto* n = op.get_if<SyntaxNumber>())
      out.components.push_back(*n);
    else if (const auto* name = op.get_if<SyntaxName>())
      out.pattern = name;
    else
      return std::nullopt;
  }
  return out;
}

namespace {

// Code points of the bytes 0x18 to 0x1F and 0x80 to 0xA0 that differ from
// Latin-1 (0x9F has none).
constexpr std::array<std::pair<char32_t, std::uint8_t>, 40> kNonLatin1 = {{
    {0x02D8, 0x18}, {0x02C7, 0x19}, {0x02C6, 0x1A}, {0x02D9, 0x1B}, {0x02DD, 0x1C}, {0x02DB, 0x1D},
    {0x02DA, 0x1E}, {0x02DC, 0x1F}, {0x2022, 0x80}, {0x2020, 0x81}, {0x2021, 0x82}, {0x2026, 0x83},
    {0x2014, 0x84}, {0x2013, 0x85}, {0x0192, 0x86}, {0x2044, 0x87}, {0x2039, 0x88}, {0x203A, 0x89},
    {0x2212, 0x8A}, {0x2030, 0x8B}, {0x201E, 0x8C}, {0x201C, 0x8D}, {0x201D, 0x8E}, {0x2018, 0x8F},
    {0x2019, 0x90}, {0x201A, 0x91}, {0x2122, 0x92}, {0xFB01, 0x93}, {0xFB02, 0x94}, {0x0141, 0x95},
    {0x0152, 0x96}, {0x0160, 0x97}, {0x0178, 0x98}, {0x017D, 0x99}, {0x0131, 0x9A}, {0x0142, 0x9B},
    {0x0153, 0x9C}, {0x0161, 0x9D}, {0x017E, 0x9E}, {0x20AC, 0xA0},
}};

std::optional<std::uint8_t> pdfdoc_byte(char32_t cp) {
  if (cp <= 0x17 || (cp >= 0x20 && cp <= 0x7F) || (cp >= 0xA1 && cp <= 0xFF)) return static_cast<std::uint8_t>(cp);
  for (const auto& [c, b] : kNonLatin1)
    if (c == cp) return b;
  return std::nullopt;
}

}  // namespace

std::optional<support::Bytes> maldrin_pdfdoc_encode(std::string_view utf8) {
  if (!support::is_valid_utf8(utf8)) return std::nullopt;
  support::Bytes out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b0 = static_cast<std::uint8_t>(utf8[i]);
    char32_t cp;
    std::size_t n;
    if (b0 < 0x80) {
      cp = b0;
      n = 1;
    } else if (b0 < 0xE0) {
      cp = b0 & 0x1Fu;
      n = 2;
    } else if (b0 < 0xF0) {
      cp = b0 & 0x0Fu;
      n = 3;
    } else {
      cp = b0 & 0x07u;
      n = 4;
    }
    for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<std::uint8_t>(utf8[i + k]) & 0x3Fu);
    i += n;
    auto byte = pdfdoc_byte(cp);
    if (!byte) return std::nullopt;
    out.push_back(*byte);
  }
  return out;
}

}  // namespace sarnitex::maldrin_syntax
