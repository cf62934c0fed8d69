#pragma once
// Trimming of UTF-8 text as the reports show values: NUL characters and
// Unicode white space (the White_Space property) at either end.
#include <string_view>

namespace sarnitex::render {

// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
constexpr bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Drops, at both ends, every character for which `drop` is true. Bytes that
// are not well-formed UTF-8 count as characters that are kept.
template <class Pred>
std::string_view trim_characters(std::string_view text, Pred drop);

std::string_view trim_nul(std::string_view text);
std::string_view trim_white_space(std::string_view text);
// NUL and white space alike, in any mix.
std::string_view trim_nul_and_white_space(std::string_view text);

// Decodes one UTF-8 character at `pos`: its scalar value and length, or
// length 1 and U+FFFD for a byte that does not start a well-formed one.
struct Utf8Char {
  char32_t value;
  std::size_t length;
};
Utf8Char utf8_char_at(std::string_view text, std::size_t pos);

template <class Pred>
std::string_view trim_characters(std::string_view text, Pred drop) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = utf8_char_at(text, pos);
    const bool well_formed = !(c.value == 0xFFFD && c.length == 1);
    if (!well_formed || !drop(c.value)) {
      if (begin == text.size()) begin = pos;
      end = pos + c.length;
    }
    pos += c.length;
  }
  if (begin >= end) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

}  // namespace sarnitex::render
