// Character properties and the direction class of texts.
#include "text/unicode_props.hpp"

#include <gtest/gtest.h>

namespace sarnitex::text {
namespace {

TEST(UnicodeProps, Properties) {
  EXPECT_TRUE(is_letter(U'a'));
  EXPECT_TRUE(is_letter(U'\u05D0'));   // Hebrew alef
  EXPECT_FALSE(is_letter(U'\u00A9'));  // copyright sign
  EXPECT_TRUE(is_digit(U'7'));
  EXPECT_TRUE(is_digit(U'\u0663'));   // Arabic-Indic three (Nd)
  EXPECT_TRUE(is_digit(U'\u00BD'));   // one half (No)
  EXPECT_FALSE(is_digit(U'\u4E09'));  // a Han numeral is a letter, not Nd/Nl/No
  EXPECT_TRUE(is_white_space(U'\u00A0'));
  EXPECT_TRUE(is_white_space(U'\u3000'));
  EXPECT_FALSE(is_white_space(U'\u200B'));
  EXPECT_TRUE(is_combining_mark(U'\u0301'));
  EXPECT_TRUE(is_combining_mark(U'\u05B4'));  // Hebrew point hiriq
  EXPECT_FALSE(is_combining_mark(U'e'));
}

TEST(UnicodeProps, DirectionClass) {
  struct Case {
    const char* text;
    int expected;
  } cases[] = {
      {"", 2},           {"abc", 0},          {"\u05D0\u05D1", 1}, {"12", 1},        {"\u05D0a", 0},
      {"..", 2},         {"\u0301", 2},       {"\u00B2", 1},       {"\u0663", 1},    {"\u00AA", 0},
      {"\u05D0\u0301", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(text_direction_class(c.text), c.expected) << c.text;
}

TEST(UnicodeProps, MalformedUtf8ReadsAsReplacement) {
  const std::string bad = "\xC3";
  std::size_t pos = 0;
  EXPECT_EQ(next_code_point(bad, pos), U'\uFFFD');
  EXPECT_EQ(pos, 1u);
  const std::string surrogate = "\xED\xA0\x80";
  pos = 0;
  EXPECT_EQ(next_code_point(surrogate, pos), U'\uFFFD');
}

}  // namespace
}  // namespace sarnitex::text
