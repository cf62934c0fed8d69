#pragma once
// The font as text showing sees it: strings cut into codes, codes turned
// into glyph ids, origins of vertical glyphs, advance widths, the glyph
// transform, glyph outlines (with the stretch of substituted CID glyphs to
// their widths) and the Unicode text of a shown glyph.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "bezier/path.hpp"
#include "maldrin_cmap/cmap.hpp"
#include "maldrin_interpret/font/font.hpp"
#include "maldrin_interpret/font/outline.hpp"

namespace sarnitex::maldrin_interpret {

struct GraphicsState;

struct CodeAndLength {
  std::uint32_t code = 0;
  std::uint8_t length = 1;
};

// The next code of `text` at `pos` (inside the string): one byte for simple
// fonts; for a Type 0 font the shortest length its encoding maps, else code
// 0 of one byte.
CodeAndLength next_code(const InterpreterFont& font, std::string_view text, std::size_t pos);
// The glyph id of a code (0 when nothing maps).
std::uint32_t font_glyph_id(const InterpreterFont& font, std::uint32_t code);
// The displacement of a vertical glyph's origin, in thousandths of text space.
std::pair<double, double> vertical_origin(const InterpreterFont& font, std::uint32_t code);

// Advance widths in thousandths of text space.
std::optional<float> type1_advance_width(const Type1Font& font, std::uint8_t code);
float font_advance_width(const TrueTypeFont& font, std::uint8_t code);
std::pair<float, float> type0_advance(const Type0Font& font, std::uint32_t code);
float type3_advance_width(const Type3Font& font, std::uint8_t code);
// The W width of a vertical Type 0 glyph's code (none for other fonts).
std::optional<float> vertical_glyph_width(const InterpreterFont& font, std::uint32_t code);

// Moves the text matrix past a glyph: the advance, character spacing and
// word spacing for the one-byte code 32, horizontal scaling in horizontal
// writing. Without a font the advance is vertical with zero width.
void apply_glyph_advance(GraphicsState& state, const InterpreterFont* font, std::uint32_t code, std::uint8_t length);
// Whether the font writes vertically (a Type 0 font with a vertical CMap).
bool font_vertical(const InterpreterFont* font);

// Glyph space (1000 units per em) to user space from the text state and the
// origin displacement.
bezier::Affine glyph_transform(const GraphicsState& state, double dx, double dy);

// A glyph's outline in glyph space; empty for Type 3 fonts.
OutlinePath glyph_outline(const InterpreterFont& font, std::uint32_t glyph_id, std::uint32_t code);

// The Unicode text of a shown glyph; none when nothing says.
std::optional<maldrin_cmap::UnicodeMapping> glyph_unicode(const InterpreterFont& font, std::uint32_t glyph_id,
                                                          std::uint32_t code);
// The Unicode text of a simple font's code when `glyph_unicode` has kept
// it in the font's `unicode` memo (one character, or none); nothing
// otherwise.
std::optional<std::optional<maldrin_cmap::UnicodeMapping>> kept_unicode_text(const CodeMemo& memo, std::uint8_t code);

// TrueType glyph mapping.
std::uint32_t truetype_glyph_id(const TrueTypeFont& font, std::uint8_t code);
std::optional<std::string_view> truetype_glyph_name(const TrueTypeFont& font, std::uint8_t code);
// The glyph of the code in the first Macintosh Roman subtable that maps it.
std::optional<std::uint32_t> mac_roman_cmap_glyph(support::ByteView cmap, std::uint8_t code);

// The glyph name of a code of a simple Type 1 font.
std::optional<std::string_view> type1_font_code_name(const Type1Font& font, std::uint8_t code);

// A Type 3 glyph procedure's bytes, charged to the thread's decoded-content
// budget (the caller gives the length back); cached in the font when small.
std::shared_ptr<const support::Bytes> type3_glyph_procedure(const Type3Font& font, std::string_view name,
                                                            const maldrin_syntax::SyntaxStream& stream,
                                                            std::pair<std::uint64_t, std::uint64_t>* counter);

inline constexpr std::uint64_t kType3ProcCacheLimit = 65536;
inline constexpr std::uint64_t kType3ProcCacheTotal = std::uint64_t{32} << 20;

}  // namespace sarnitex::maldrin_interpret
