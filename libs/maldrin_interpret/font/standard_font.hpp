#pragma once
// The fourteen standard fonts: recognising them by name, describing other
// non-embedded fonts for a font resolver, the built-in faces and widths,
// and the substitute that draws a simple font with a built-in face fitted
// to the document's widths (accented letters a face lacks are composed).
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "maldrin_interpret/font/code_memo.hpp"
#include "maldrin_interpret/font/encodings.hpp"
#include "maldrin_interpret/font/font_dict.hpp"
#include "maldrin_interpret/font/outline.hpp"
#include "maldrin_interpret/font/sfnt.hpp"
#include "maldrin_syntax/dict.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_interpret {

enum class StandardFont : std::uint8_t {
  Helvetica = 0,
  HelveticaBold = 1,
  HelveticaOblique = 2,
  HelveticaBoldOblique = 3,
  Courier = 4,
  CourierBold = 5,
  CourierOblique = 6,
  CourierBoldOblique = 7,
  TimesRoman = 8,
  TimesBold = 9,
  TimesItalic = 10,
  TimesBoldItalic = 11,
  ZapfDingbats = 12,
  Symbol = 13,
};

// The PostScript name of a standard font ("Helvetica", "Times-BoldItalic"...).
std::string_view standard_font_name(StandardFont font);
// The slanted faces: the obliques and italics of the three Latin families.
constexpr bool standard_font_slanted(StandardFont font) {
  return (0xCCCu >> static_cast<unsigned>(font)) & 1u;
}

// A name's bytes as text; a name that is not UTF-8 reads "{non-ascii key}".
std::string name_text(std::string_view bytes);
// The name without a subset tag: six bytes and "+" at the start are dropped.
std::string_view drop_subset_tag(std::string_view name);

struct StandardFontChoice {
  StandardFont font = StandardFont::Helvetica;
  bool approximate = false;  // the name only resembles the standard font
};

// The standard font a font's "BaseFont" names or resembles, from its words
// and the descriptor's weight and italic angle.
std::optional<StandardFontChoice> classify_standard_font(const maldrin_syntax::SyntaxDict& font,
                                                         const maldrin_syntax::SyntaxDict* descriptor);

// A description of a non-embedded font for a font resolver.
struct FallbackFontQuery {
  std::optional<std::string> base_font;
  std::optional<std::string> font_name;
  std::optional<std::string> font_family;
  std::uint32_t weight = 400;
  bool monospace = false;  // the descriptor's FixedPitch flag
  bool serif = false;
  bool italic = false;
  bool bold = false;
  bool small_cap = false;
  std::uint8_t stretch = 0;
  // The character collection of a CID-keyed font (its CMap's, else its
  // CIDFont's); none for other fonts.
  std::optional<maldrin_cmap::CharacterCollection> collection;

  static FallbackFontQuery from_dict(const maldrin_syntax::SyntaxDict& font, const maldrin_syntax::SyntaxDict* descriptor);
  // The standard face a fallback substitute uses: Courier when fixed-pitch,
  // else Times when serif, else Helvetica; bold and italic pick the member.
  StandardFont standard_face() const;
};

using FontQuery = std::variant<StandardFont, FallbackFontQuery>;

// Font program bytes with the face index within them.
struct ResolvedFont {
  support::SharedBytes data;
  std::uint32_t face_index = 0;
};
using FontResolverFn = std::function<std::optional<ResolvedFont>(const FontQuery&)>;
using FontResolver = std::shared_ptr<const FontResolverFn>;

// The built-in face of a standard font; the bytes are made once per process
// and shared from then on.
support::SharedBytes builtin_standard_face(StandardFont font);
// Answers every query with a built-in face (face index 0).
std::optional<ResolvedFont> default_font_resolve(const FontQuery& query);
FontResolver default_font_resolver();

// The core-14 width of a glyph name in a standard face (a face number past
// 13 uses Helvetica's table); ".notdef" is 250, "nbspace" and "sfthyphen"
// read as "space" and "hyphen".
std::optional<float> standard_glyph_width(std::uint8_t face, std::string_view name);
// The built-in encoding of a standard font (ZapfDingbats, Symbol, else
// StandardEncoding).
std::optional<std::string_view> standard_builtin_glyph_name(StandardFont font, std::uint8_t code);

// Glyph ids of composed accented letters: this base plus the code.
inline constexpr std::uint32_t kComposedGlyphBase = 0x1000000;

class StandardFontSubstitute {
 public:
  // A substitute for `font` (optional) drawn with the standard face; none
  // when the widths cannot be read or the resolver has no usable face.
  static std::shared_ptr<const StandardFontSubstitute> load(const maldrin_syntax::SyntaxDict* font,
                                                            StandardFont standard, bool fit_to_document_widths,
                                                            const FontResolver& resolver);
  // The substitute of the standard font the dictionary's name gives, fitted
  // to its widths unless the name is the standard font's own.
  static std::shared_ptr<const StandardFontSubstitute> for_font_dict(const maldrin_syntax::SyntaxDict& font,
                                                                     const FontResolver& resolver);

  std::optional<std::string_view> glyph_name(std::uint8_t code) const;
  // The face's glyph for the code (0 for none); remembers the code that
  // last produced each glyph id for fitting its outline.
  std::uint32_t glyph_id(std::uint8_t code) const;
  std::optional<char32_t> char_for_code(std::uint8_t code) const;
  // The outline of a glyph id from `glyph_id`, fitted to the width.
  OutlinePath outline(std::uint32_t gid) const;

  const SimpleWidths& widths() const { return widths_; }
  const SimpleEncoding& encoding() const { return encoding_; }
  StandardFont standard_font() const { return standard_; }
  bool fit_to_document_widths() const { return fit_; }
  const SubstituteFace& face() const { return face_; }

 private:
  OutlinePath face_outline(std::uint32_t gid) const;
  std::optional<double> face_advance(std::uint32_t gid) const;
  std::uint32_t find_glyph_id(std::uint8_t code) const;
  // The code that last produced the glyph id through `glyph_id`.
  std::optional<std::uint8_t> last_code_of(std::uint32_t gid) const;

  SimpleWidths widths_;
  SimpleEncoding encoding_;
  SubstituteFace face_;
  StandardFont standard_ = StandardFont::Helvetica;
  bool fit_ = true;
  // Per code: its glyph id, and the count of `glyph_id` calls when it was
  // last asked for (0: never), from which `outline` reads the code that
  // last produced a glyph id.
  CodeMemo glyph_ids_;
  mutable std::array<std::atomic<std::uint64_t>, 256> last_asked_{};
  mutable std::atomic<std::uint64_t> asked_{0};
};

}  // namespace sarnitex::maldrin_interpret
