#include "maldrin_interpret/font/encodings.hpp"

#include <gtest/gtest.h>

#include "maldrin_interpret/font/tables.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

std::string name(BaseEncoding e, int code) {
  return std::string(standard_encoding_glyph_name(e, static_cast<std::uint8_t>(code)).value_or("none"));
}

TEST(StandardEncodings, Names) {
  using E = BaseEncoding;
  struct Case {
    E enc;
    int code;
    const char* want;
  } cases[] = {
      {E::Standard, 0, ".notdef"}, {E::MacRoman, 0, ".notdef"}, {E::WinAnsi, 0, ".notdef"},
      {E::MacExpert, 0, ".notdef"}, {E::BuiltIn, 0, ".notdef"}, {E::BuiltIn, 65, "none"},
      {E::WinAnsi, 129, "bullet"}, {E::WinAnsi, 127, "bullet"}, {E::WinAnsi, 20, "none"}, {E::WinAnsi, 128, "Euro"},
      {E::WinAnsi, 160, "nbspace"}, {E::WinAnsi, 173, "sfthyphen"}, {E::WinAnsi, 178, "twosuperior"},
      {E::WinAnsi, 39, "quotesingle"}, {E::WinAnsi, 45, "hyphen"},
      {E::MacRoman, 240, "apple"}, {E::MacRoman, 219, "currency"}, {E::MacRoman, 202, "nbspace"},
      {E::MacRoman, 173, "notequal"}, {E::MacRoman, 127, "none"}, {E::MacRoman, 65, "A"},
      {E::Standard, 39, "quoteright"}, {E::Standard, 96, "quoteleft"}, {E::Standard, 128, "none"},
      {E::Standard, 225, "AE"}, {E::Standard, 251, "germandbls"},
  };
  for (const auto& c : cases) EXPECT_EQ(name(c.enc, c.code), c.want) << int(c.enc) << " " << c.code;
}

TEST(StandardEncodings, Counts) {
  auto count = [](BaseEncoding e) {
    int n = 0;
    for (int code = 1; code < 256; ++code) n += standard_encoding_glyph_name(e, static_cast<std::uint8_t>(code)).has_value();
    return n;
  };
  EXPECT_EQ(count(BaseEncoding::Standard), 149);
  EXPECT_EQ(count(BaseEncoding::MacRoman), 208 + 15);  // the additions behind the main table
  EXPECT_EQ(count(BaseEncoding::WinAnsi), 218 + 6);    // unlisted codes above 40 are bullets
}

TEST(SimpleEncodings, GlyphNameOfCode) {
  SimpleEncoding enc;
  enc.base_encoding = BaseEncoding::WinAnsi;
  enc.differences[65] = "Alpha";
  EXPECT_EQ(simple_font_glyph_name(enc, 65, "x").value_or("none"), "Alpha");
  EXPECT_EQ(simple_font_glyph_name(enc, 66, "x").value_or("none"), "B");
  enc.base_encoding = BaseEncoding::BuiltIn;
  EXPECT_EQ(simple_font_glyph_name(enc, 66, "x").value_or("none"), "x");
  EXPECT_EQ(simple_font_glyph_name(enc, 66, std::nullopt).value_or("none"), "none");
}

TEST(SimpleEncodings, GlyphNamePresent) {
  GlyphNameMap space = {{"space", 3}}, nbspace = {{"nbspace", 4}}, empty;
  EXPECT_TRUE(glyph_name_present(false, space, "nbspace"));
  EXPECT_FALSE(glyph_name_present(false, nbspace, "nbspace"));
  EXPECT_TRUE(glyph_name_present(true, empty, "anything"));
  EXPECT_FALSE(glyph_name_present(false, empty, "space"));
  EXPECT_TRUE(glyph_name_present(false, GlyphNameMap{{"hyphen", 1}}, "sfthyphen"));
}

TEST(CffTables, StringsCharsetsAndEncodings) {
  namespace ft = font_tables;
  EXPECT_STREQ(ft::kCffStandardStrings[0], ".notdef");
  EXPECT_STREQ(ft::kCffStandardStrings[390], "Semibold");
  EXPECT_EQ(ft::kCffIsoAdobeCharsetSize, 229u);
  EXPECT_EQ(ft::kCffExpertCharsetSize, 166u);
  EXPECT_EQ(ft::kCffExpertSubsetCharsetSize, 87u);
  EXPECT_STREQ(ft::kCffStandardStrings[ft::kCffStandardEncoding[65]], "A");
  EXPECT_STREQ(ft::kCffStandardStrings[ft::kCffExpertEncoding[0x41]], "asuperior");
  EXPECT_STREQ(ft::kCffStandardStrings[ft::kCffExpertEncoding[0x20]], "space");
  EXPECT_STREQ(ft::kCffStandardStrings[ft::kCffExpertEncoding[0xFF]], "Ydieresissmall");
  int expert = 0;
  for (int c = 0; c < 256; ++c) expert += ft::kCffExpertEncoding[c] != 0;
  EXPECT_EQ(expert, 165);
  EXPECT_STREQ(ft::kMacGlyphNames[36], "A");
  EXPECT_STREQ(ft::kMacGlyphNames[257], "dcroat");
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
