#pragma once
// What simple and composite fonts read from their dictionaries: widths,
// encodings, the ToUnicode map; and the glyph names and Unicode of codes
// that follow from them, for the font records that hold these values.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "maldrin_cmap/cmap.hpp"
#include "maldrin_interpret/font/encodings.hpp"
#include "maldrin_syntax/dict.hpp"
#include "maldrin_syntax/object.hpp"

namespace sarnitex::maldrin_interpret {

class CffProgram;
class Type1Program;

struct SimpleWidths {
  std::vector<std::optional<float>> widths;  // empty, or 256 entries by code
  float missing_width = 0;
};

// ToUnicode and CMap streams decode under this limit; more is undecodable.
inline constexpr std::uint64_t kCMapStreamLimit = std::uint64_t{64} << 20;

SimpleWidths read_simple_widths(const maldrin_syntax::SyntaxDict& font, const maldrin_syntax::SyntaxDict* descriptor);
SimpleEncoding read_simple_encoding(const maldrin_syntax::SyntaxDict& font);
BaseEncoding read_base_encoding(const maldrin_syntax::SyntaxDict& dict, std::string_view key);

// A CMap stream (a Type 0 font's /Encoding, a ToUnicode map) decoded under
// the limit and parsed; none when it does not decode or parse.
std::optional<maldrin_cmap::CMap> read_cmap_stream(const maldrin_syntax::SyntaxStream& stream,
                                                   const maldrin_cmap::CMapResolver& resolver);

// The font's ToUnicode CMap: a stream (decoded under the limit) or a
// predefined name through the resolver; none when absent or unusable.
std::optional<maldrin_cmap::CMap> read_to_unicode(const maldrin_syntax::SyntaxDict& font,
                                                  const maldrin_cmap::CMapResolver& resolver);

// The glyph name of a code in a simple font drawn from a Type 1 program:
// Differences, the base encoding, else the program's own encoding.
std::optional<std::string_view> type1_glyph_name(const SimpleEncoding& encoding, const Type1Program* program,
                                                 std::uint8_t code);
// The same for a CFF program: a built-in encoding goes through the
// program's encoding and charset to the glyph's name.
std::optional<std::string_view> cff_font_glyph_name(const SimpleEncoding& encoding, const CffProgram& program,
                                                    std::uint8_t code);

// The Unicode of a Type 3 font's code: its ToUnicode map, then its glyph
// names (WinAnsi 160 and 173 and MacRoman 202 read as space and hyphen),
// printable ASCII codes as themselves, and numbered names when
// `numbered_names_follow_codes` (asked only when needed) says so.
std::optional<maldrin_cmap::UnicodeMapping> type3_code_unicode(const maldrin_cmap::CMap* to_unicode,
                                                               const SimpleEncoding& encoding, std::uint32_t code,
                                                               const std::function<bool()>& numbered_names_follow_codes);

}  // namespace sarnitex::maldrin_interpret
