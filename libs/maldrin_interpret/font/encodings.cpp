#include "maldrin_interpret/font/encodings.hpp"

#include "maldrin_interpret/font/tables.hpp"

namespace sarnitex::maldrin_interpret {

namespace ft = font_tables;

std::optional<std::string_view> standard_encoding_glyph_name(BaseEncoding encoding, std::uint8_t code) {
  if (code == 0) return ".notdef";
  const char* name = nullptr;
  switch (encoding) {
    case BaseEncoding::Standard: name = ft::kStandardEncoding[code]; break;
    case BaseEncoding::MacRoman:
      name = ft::kMacRomanEncoding[code];
      if (!name) name = ft::kMacRomanAdditions[code];
      break;
    case BaseEncoding::WinAnsi:
      name = ft::kWinAnsiEncoding[code];
      if (!name && code > 40) name = "bullet";
      break;
    case BaseEncoding::MacExpert:
      // Not carried yet: no code has a name.
      break;
    case BaseEncoding::BuiltIn: break;
  }
  if (!name) return std::nullopt;
  return std::string_view(name);
}

std::optional<std::string_view> simple_font_glyph_name(const SimpleEncoding& encoding, std::uint8_t code,
                                                       std::optional<std::string_view> builtin) {
  if (auto it = encoding.differences.find(code); it != encoding.differences.end()) return std::string_view(it->second);
  if (encoding.base_encoding != BaseEncoding::BuiltIn) return standard_encoding_glyph_name(encoding.base_encoding, code);
  return builtin;
}

bool glyph_name_present(bool found, const GlyphNameMap& map, std::string_view name) {
  if (found) return true;
  if (name == "sfthyphen") name = "hyphen";
  else if (name == "nbspace") name = "space";
  return map.contains(std::string(name));
}

}  // namespace sarnitex::maldrin_interpret
