#pragma once
// Glyph names and Unicode: the glyph list (the Adobe Glyph List plus TeX
// math names) and its reverse, the decoders that turn glyph names into
// Unicode, the numbers that generated names such as g65 or cid41 carry,
// and the composition of accented Latin letters from a base and an accent.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sarnitex::maldrin_interpret {

// The glyph list's text of a name (exact bytes), one to four code points.
std::optional<std::u32string_view> glyph_list_lookup(std::string_view name);
// The preferred glyph name of a code point that the glyph list gives a
// one-character text (the byte-wise smallest such name).
std::optional<std::string_view> glyph_name_for_code_point(char32_t cp);

// "uni"/"u" followed by hexadecimal digits of any length (either case, an
// optional "+"), which must make a Unicode scalar value.
std::optional<char32_t> unicode_from_uni_name(std::string_view name);

// The full mapping of a glyph name to Unicode: suffix after "." dropped,
// components split at "_", each from the glyph list or a strict
// "uniXXXX…"/"uXXXX[XX]" form.
using GlyphNameText = std::variant<std::monostate, char32_t, std::u32string>;
GlyphNameText unicode_from_glyph_name(std::string_view name);

// One code point: the glyph list's first, else strict "uniXXXX" or
// "uXXXX" to "uXXXXXX" (upper-case digits).
std::optional<char32_t> code_point_from_glyph_name(std::string_view name);

// For fonts whose glyph names number their codes: the code itself when a
// one-to-three-letter prefix and one to six hexadecimal digits read (in
// decimal or hexadecimal) as the code; never for control codes.
std::optional<char32_t> code_from_numbered_glyph_name(std::string_view name, std::uint32_t code);

// The values a candidate digit string stands for: radix 10, then radix 16,
// each only when the string (after an optional "+") is a non-empty run of
// that radix's digits fitting 32 bits.
struct NumberValues {
  std::array<std::uint32_t, 2> values{};
  std::uint8_t count = 0;
  const std::uint32_t* begin() const { return values.data(); }
  const std::uint32_t* end() const { return values.data() + count; }
};
NumberValues glyph_name_number_values(std::string_view digits);

// The candidate numbers of a generated glyph name, in order (split points
// of one, two and three letters; decimal before hexadecimal). At most six.
struct NumericCandidates {
  std::array<std::uint32_t, 6> values{};
  std::uint8_t count = 0;
  const std::uint32_t* begin() const { return values.data(); }
  const std::uint32_t* end() const { return values.data() + count; }
};
NumericCandidates numeric_glyph_name_values(std::string_view name);
bool numeric_glyph_name_matches(std::uint32_t code, const std::uint32_t* first, const std::uint32_t* last);

// Whether the glyph name of `code` is a generated label whose numbers
// contradict the code (no name, a listed name or a Unicode-bearing name
// never does).
bool numeric_glyph_name_conflicts(std::optional<std::string_view> name, std::uint32_t code);
// True when no code 0..255 conflicts; `name_of` gives a code's glyph name.
bool glyph_names_carry_codes(const std::function<std::optional<std::string_view>(std::uint8_t)>& name_of);

// The code itself as a character, for codes outside 0-31 and 127-159 that
// one of the name's candidate numbers equals.
std::optional<char32_t> numeric_glyph_name_unicode(std::string_view name, std::uint32_t code);

enum class AccentPlacement : std::uint8_t { Above = 0, Cedilla = 1, Ogonek = 2, CommaBelow = 3 };

struct AccentComposition {
  std::string_view name;
  std::string_view base;
  std::string_view accent;
  AccentPlacement placement = AccentPlacement::Above;
};

// How to compose the accented letter `name` from two glyphs, or nothing.
std::optional<AccentComposition> accent_composition_for(std::string_view name);

}  // namespace sarnitex::maldrin_interpret
