#include "render/text_trim.hpp"

namespace sarnitex::render {

Utf8Char utf8_char_at(std::string_view text, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t least = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, value = b0 & 0x1F, least = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, value = b0 & 0x0F, least = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, value = b0 & 0x07, least = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (text.size() - pos < length) return {0xFFFD, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    value = (value << 6) | (b & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0xFFFD, 1};
  return {value, length};
}

std::string_view trim_nul(std::string_view text) {
  return trim_characters(text, [](char32_t c) { return c == 0; });
}

std::string_view trim_white_space(std::string_view text) { return trim_characters(text, is_unicode_white_space); }

std::string_view trim_nul_and_white_space(std::string_view text) {
  return trim_characters(text, [](char32_t c) { return c == 0 || is_unicode_white_space(c); });
}

}  // namespace sarnitex::render
