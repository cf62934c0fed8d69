#include "render/font_names.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include "support/utf8.hpp"

namespace sarnitex::render {

namespace {

// Mac Roman 0x80..0xFF.
constexpr char16_t kMacRoman[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

using support::append_utf8;

}  // namespace

std::optional<std::string> decode_font_name(std::uint16_t platform_id, const unsigned char* bytes,
                                            std::size_t length) {
  std::string out;
  if (platform_id == 0 || platform_id == 3) {
    // UTF-16BE; an unpaired surrogate or an odd last byte becomes U+FFFD.
    std::size_t i = 0;
    for (; i + 1 < length; i += 2) {
      char32_t unit = (char32_t{bytes[i]} << 8) | bytes[i + 1];
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < length) {
        const char32_t low = (char32_t{bytes[i + 2]} << 8) | bytes[i + 3];
        if (low >= 0xDC00 && low <= 0xDFFF) {
          append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          i += 2;
          continue;
        }
      }
      append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? char32_t{0xFFFD} : unit);
    }
    if (i < length) append_utf8(out, 0xFFFD);
    return out;
  }
  if (platform_id == 1) {
    for (std::size_t i = 0; i < length; ++i)
      append_utf8(out, bytes[i] < 0x80 ? char32_t{bytes[i]} : char32_t{kMacRoman[bytes[i] - 0x80]});
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> font_names_with_id(FontNameCursor& cursor) {
  if (!cursor.face || cursor.ended) return std::nullopt;
  const FT_UInt count = FT_Get_Sfnt_Name_Count(cursor.face);
  while (cursor.position < count) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(cursor.face, cursor.position++, &name) != 0) {
      cursor.ended = true;
      return std::nullopt;
    }
    if (name.name_id != cursor.name_id) continue;
    auto text = decode_font_name(name.platform_id, name.string, name.string_len);
    if (!text) cursor.ended = true;
    return text;
  }
  return std::nullopt;
}

}  // namespace sarnitex::render
