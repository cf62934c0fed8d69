#pragma once
// Simple fonts' encodings: the four predefined base encodings as tables
// from code to glyph name, and the records the font loaders read from a
// font dictionary (the base encoding and the Differences).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sarnitex::maldrin_interpret {

enum class BaseEncoding : std::uint8_t { Standard = 0, MacRoman = 1, WinAnsi = 2, MacExpert = 3, BuiltIn = 4 };

struct SimpleEncoding {
  BaseEncoding base_encoding = BaseEncoding::BuiltIn;
  std::map<std::uint8_t, std::string> differences;
};

// A font program's map from glyph name to glyph id (a later insert of the
// same name replaces the earlier one).
using GlyphNameMap = std::unordered_map<std::string, std::uint32_t>;

// The glyph name a base encoding gives a code; code 0 is ".notdef" in
// every encoding, and WinAnsi names its unlisted codes above 40 "bullet".
std::optional<std::string_view> standard_encoding_glyph_name(BaseEncoding encoding, std::uint8_t code);

// The glyph name of a code in a simple font: its Differences, else its
// base encoding, else (built-in) what `builtin` gives.
std::optional<std::string_view> simple_font_glyph_name(const SimpleEncoding& encoding, std::uint8_t code,
                                                       std::optional<std::string_view> builtin);

// Whether a glyph was already found, or the map has the name ("sfthyphen"
// and "nbspace" are looked up as "hyphen" and "space").
bool glyph_name_present(bool found, const GlyphNameMap& map, std::string_view name);

}  // namespace sarnitex::maldrin_interpret
