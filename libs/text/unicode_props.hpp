#pragma once
// The Unicode character properties the reading order reads: letters,
// numbers, white space, non-spacing marks, right-to-left ranges, wide
// characters, and the direction class of a text.
#include <cstdint>
#include <string_view>

namespace sarnitex::text {

// The next code point of UTF-8 text at `pos` (moved past it); a malformed
// sequence reads as U+FFFD and one byte.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Alphabetic (ASCII letters, or the Unicode property from U+00AA).
bool is_letter(char32_t c);
// Decimal digits, letter numbers and other numbers (ASCII digits, or the
// general categories Nd, Nl and No from U+00B2).
bool is_digit(char32_t c);
// The White_Space property.
bool is_white_space(char32_t c);
// Bidirectional class NSM.
bool is_combining_mark(char32_t c);
// U+0590-U+08FF, U+FB1D-U+FDFF, U+FE70-U+FEFF, U+10800-U+10FFF,
// U+1E800-U+1EFFF.
bool in_rtl_range(char32_t c);
// Han, Hangul, kana, full-width forms and the like.
bool is_wide(char32_t c);

// 2 for the empty text; 0 when a character that is not a non-spacing mark
// is a letter outside the right-to-left ranges; otherwise 1 when such a
// character is a letter or a digit; otherwise 2.
std::uint8_t text_direction_class(std::string_view text);

// Texts made only of white space (false for the empty text), only of
// combining marks (false for the empty text).
bool all_white_space(std::string_view text);
bool all_combining_marks(std::string_view text);
bool has_rtl_char(std::string_view text);

}  // namespace sarnitex::text
