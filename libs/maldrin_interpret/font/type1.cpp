#include "maldrin_interpret/font/type1.hpp"

#include <cstring>

#include "maldrin_interpret/font/freetype_face.hpp"
#include "maldrin_interpret/font/tables.hpp"
#include FT_TYPE1_TABLES_H
#include FT_FONT_FORMATS_H

namespace sarnitex::maldrin_interpret {

Type1Program::~Type1Program() = default;

std::shared_ptr<const Type1Program> Type1Program::open(support::SharedBytes bytes) {
  auto ft = open_freetype(bytes.view(), 0);
  if (!ft) return nullptr;
  const char* format = FT_Get_Font_Format(ft->face);
  if (!format || std::strcmp(format, "Type 1") != 0) return nullptr;
  auto program = std::shared_ptr<Type1Program>(new Type1Program());
  program->bytes_ = bytes;
  FT_Face face = ft->face;
  program->scale_ = 1000.0 / (face->units_per_EM ? face->units_per_EM : 1000);
  for (FT_Long g = 0; g < face->num_glyphs; ++g) {
    char name[256] = {};
    FT_Get_Glyph_Name(face, static_cast<FT_UInt>(g), name, sizeof name);
    program->names_.emplace_back(name);
    program->name_map_[name] = static_cast<std::uint32_t>(g);
  }
  PS_FontInfoRec info;
  if (FT_Get_PS_Font_Info(face, &info) == 0) {
    FT_Long type = 0;
    if (FT_Get_PS_Font_Value(face, PS_DICT_ENCODING_TYPE, 0, &type, sizeof type) > 0 && type != T1_ENCODING_TYPE_NONE) {
      program->encoding_.resize(256);
      for (unsigned code = 0; code < 256; ++code) {
        if (type == T1_ENCODING_TYPE_STANDARD) {
          // "StandardEncoding": its names by code.
          if (const char* n = font_tables::kStandardEncoding[code]) program->encoding_[code] = std::string(n);
        } else if (type == T1_ENCODING_TYPE_EXPERT) {
          if (std::uint16_t sid = font_tables::kCffExpertEncoding[code])
            program->encoding_[code] = std::string(font_tables::kCffStandardStrings[sid]);
        } else if (type == T1_ENCODING_TYPE_ARRAY) {
          char name[256] = {};
          FT_Long got = FT_Get_PS_Font_Value(face, PS_DICT_ENCODING_ENTRY, code, name, sizeof name);
          if (got > 0 && name[0] && std::strcmp(name, ".notdef") != 0) program->encoding_[code] = std::string(name);
        }
      }
    }
  }
  program->ft_ = std::move(ft);
  return program;
}

std::optional<std::string_view> Type1Program::glyph_name(std::uint32_t gid) const {
  if (gid >= names_.size() || names_[gid].empty()) return std::nullopt;
  return std::string_view(names_[gid]);
}

std::optional<std::string_view> Type1Program::encoding_glyph_name(std::uint8_t code) const {
  if (encoding_.empty() || !encoding_[code]) return std::nullopt;
  return std::string_view(*encoding_[code]);
}

Type1Glyph Type1Program::glyph(std::uint32_t gid) const {
  Type1Glyph out;
  if (gid >= names_.size()) return out;
  std::lock_guard lock(mutex_);
  FT_Face face = ft_->face;
  if (FT_Load_Glyph(face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) return out;
  out.advance = face->glyph->metrics.horiAdvance * scale_;
  if (face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) out.path = decompose_outline(&face->glyph->outline, scale_);
  return out;
}

}  // namespace sarnitex::maldrin_interpret
