#pragma once
// The naming-table strings of a font face, walked record by record.
#include <cstdint>
#include <optional>
#include <string>

struct FT_FaceRec_;

namespace sarnitex::render {

struct FontNameCursor {
  FT_FaceRec_* face = nullptr;
  std::uint16_t name_id = 0;
  std::uint32_t position = 0;  // the next record
  bool ended = false;
};

// The next record with the name id, decoded to UTF-8: UTF-16BE on the
// Unicode and Windows platforms, Mac Roman on the Macintosh platform. A
// matching record whose string cannot be read ends the walk.
std::optional<std::string> font_names_with_id(FontNameCursor& cursor);

// The string of a name record as UTF-8, or none for a platform whose
// strings cannot be read.
std::optional<std::string> decode_font_name(std::uint16_t platform_id, const unsigned char* bytes, std::size_t length);

}  // namespace sarnitex::render
