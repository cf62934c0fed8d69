#pragma once
// sfnt font programs (TrueType and OpenType faces): opening a face with the
// repairs and refusals the renderer applies, its 'post' glyph names, our own
// reader of its 'cmap' subtables, advances, and outlines at 1000 units per
// em (FreeType draws 'glyf' outlines; a readable 'CFF ' table is drawn by
// our own CFF reader).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "maldrin_interpret/font/cff.hpp"
#include "maldrin_interpret/font/encodings.hpp"
#include "maldrin_interpret/font/outline.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_interpret {

struct FreeTypeFace;  // one FreeType library and face over the program's bytes

class OpenTypeProgram {
 public:
  // Opens face `face_index` (a collection's index, 0 for a single face);
  // nothing when the bytes are not a face, or its 'post' version is refused.
  static std::shared_ptr<const OpenTypeProgram> open(support::SharedBytes data, std::uint32_t face_index);
  ~OpenTypeProgram();

  const support::SharedBytes& data() const { return data_; }
  // A table's bytes by tag.
  std::optional<support::ByteView> table(std::string_view tag) const;
  std::uint32_t glyph_count() const { return glyph_count_; }
  std::uint32_t units_per_em() const { return units_per_em_; }
  // The face needs the TrueType instruction interpreter to draw right.
  bool tricky() const { return tricky_; }
  const std::shared_ptr<const CffProgram>& cff() const { return cff_; }
  // The advance width in thousandths of an em; none past the metrics.
  std::optional<float> advance_width(std::uint32_t gid) const;
  // The glyph's outline (empty for a glyph the face does not have).
  OutlinePath glyph_outline(std::uint32_t gid) const;

 private:
  OpenTypeProgram() = default;
  support::SharedBytes data_;
  std::size_t face_offset_ = 0;  // the face's table directory
  std::uint32_t glyph_count_ = 0;
  std::uint32_t units_per_em_ = 1000;
  bool tricky_ = false;
  std::shared_ptr<const CffProgram> cff_;
  std::unique_ptr<FreeTypeFace> ft_;
  mutable std::mutex ft_mutex_;  // FreeType faces are used by one thread at a time
};

// The 'post' table's map from glyph name to glyph id (versions 1.0 and 2.0).
GlyphNameMap post_glyph_names(const OpenTypeProgram& program);
GlyphNameMap post_glyph_names(support::ByteView post);
// A 'post' 2.0 name area: length-prefixed strings; a string that is not
// UTF-8 keeps its place as an empty entry.
std::vector<std::optional<std::string>> read_pascal_strings(support::ByteView bytes);

// One 'cmap' subtable: its encoding record and its bytes.
struct CmapSubtable {
  std::uint16_t platform = 0;
  std::uint16_t encoding = 0;
  std::uint16_t format = 0;
  support::ByteView data;
};
// The readable subtables of a 'cmap' table in record order (formats 0, 4,
// 6, 10, 12, 13 and 14; never 2 or 8).
std::vector<CmapSubtable> read_cmap_subtables(support::ByteView cmap);
// The glyph of a character code in a mapping subtable; none when unmapped.
std::optional<std::uint32_t> cmap_lookup(const CmapSubtable& subtable, std::uint32_t code);
// Format 14: the glyph of a code point with a variation selector; the
// default glyph is reported as `default_glyph`.
std::optional<std::uint32_t> cmap_variant_lookup(const CmapSubtable& subtable, std::uint32_t code_point,
                                                 std::uint32_t selector, bool& default_glyph);

// The face of a standard-font substitute: an sfnt program with the names of
// its 'post' table, or a bare CFF program whose charset names the glyphs.
struct SubstituteFace {
  std::shared_ptr<const OpenTypeProgram> opentype;
  GlyphNameMap names;
  std::shared_ptr<const CffProgram> cff;
};

// A glyph of the face by name (exact bytes): whether it was found, and its id.
std::optional<std::uint32_t> substitute_glyph_id_by_name(const SubstituteFace& face, std::string_view name);
// The outline of the face's "x" (none without one; empty for glyph 0).
std::optional<OutlinePath> substitute_x_outline(const SubstituteFace& face);

// "g" followed by a decimal number.
std::optional<std::uint32_t> parse_gid_glyph_name(std::string_view name);

}  // namespace sarnitex::maldrin_interpret
