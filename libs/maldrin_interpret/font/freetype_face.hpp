#pragma once
// FreeType behind the font programs: one library and one face per program,
// over bytes the program keeps alive; a face is used by one thread at a
// time. Outlines are decomposed into our path form.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdint>
#include <memory>

#include "maldrin_interpret/font/outline.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_interpret {

struct FreeTypeFace {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  FreeTypeFace() = default;
  FreeTypeFace(const FreeTypeFace&) = delete;
  FreeTypeFace& operator=(const FreeTypeFace&) = delete;
  ~FreeTypeFace();
};

// A face over `bytes` (which must outlive it), or null when FreeType
// refuses them. TrueType hinting uses interpreter version 35.
std::unique_ptr<FreeTypeFace> open_freetype(support::ByteView bytes, std::uint32_t index);

// The outline as a path with every coordinate times `scale`; each contour
// ends with a close, a last line onto its start dropped.
OutlinePath decompose_outline(FT_Outline* outline, double scale);

}  // namespace sarnitex::maldrin_interpret
