#pragma once
// Type 1 font programs (a FontFile stream's cleartext and eexec parts, or a
// PFA/PFB file), read through FreeType: glyph names, the built-in encoding,
// advances and outlines at 1000 units per em with the font matrix applied
// once (FreeType applies it while loading unscaled glyphs).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "maldrin_interpret/font/encodings.hpp"
#include "maldrin_interpret/font/outline.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_interpret {

struct FreeTypeFace;

struct Type1Glyph {
  OutlinePath path;
  double advance = 0;
};

class Type1Program {
 public:
  static std::shared_ptr<const Type1Program> open(support::SharedBytes bytes);
  ~Type1Program();

  std::uint32_t glyph_count() const { return static_cast<std::uint32_t>(names_.size()); }
  std::optional<std::string_view> glyph_name(std::uint32_t gid) const;
  // Name to glyph id; among equal names the last glyph wins.
  const GlyphNameMap& name_map() const { return name_map_; }
  // The glyph name the program's own encoding gives a code.
  std::optional<std::string_view> encoding_glyph_name(std::uint8_t code) const;
  // The outline; empty for a glyph the program does not have.
  Type1Glyph glyph(std::uint32_t gid) const;

 private:
  Type1Program() = default;
  support::SharedBytes bytes_;
  std::unique_ptr<FreeTypeFace> ft_;
  std::vector<std::string> names_;
  GlyphNameMap name_map_;
  std::vector<std::optional<std::string>> encoding_;  // 256 entries, or empty
  double scale_ = 1;
  mutable std::mutex mutex_;
};

}  // namespace sarnitex::maldrin_interpret
