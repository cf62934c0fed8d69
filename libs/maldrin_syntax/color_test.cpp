#include "maldrin_syntax/color.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "maldrin_syntax/test_support.hpp"

namespace sarnitex::maldrin_syntax {
namespace {

std::vector<SyntaxObject> operands(std::string_view text) {
  static std::deque<std::string> kept;
  SyntaxReader r = testing::reader_over(kept.emplace_back(text));
  std::vector<SyntaxObject> out;
  for (;;) {
    r.skip_whitespace_and_comments();
    auto o = r.parse_object(SyntaxContext(true));
    if (!o) break;
    out.push_back(*o);
  }
  return out;
}

TEST(ColorOperands, NumbersAndTheLastName) {
  struct Case {
    std::string_view in;
    std::optional<std::size_t> components;
    std::optional<std::string_view> pattern;
  } cases[] = {
      {"0.5 1 0", 3, std::nullopt}, {"0.2 /P1", 1, "P1"},  {"/P1", 0, "P1"},       {"/P1 /P2", 0, "P2"},
      {"1 (abc)", std::nullopt, {}}, {"", 0, std::nullopt}, {"1 true", std::nullopt, {}},
      {"1 2 3 4 5 6 7 8 9 10 11", 11, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto ops = operands(c.in);
    auto r = maldrin_color_operands(ops);
    ASSERT_EQ(r.has_value(), c.components.has_value()) << c.in;
    if (!r) continue;
    EXPECT_EQ(r->components.size(), *c.components) << c.in;
    EXPECT_EQ(r->components.is_inline(), *c.components <= 10) << c.in;
    ASSERT_EQ(r->pattern != nullptr, c.pattern.has_value()) << c.in;
    if (r->pattern) {
      EXPECT_EQ(r->pattern->str(), *c.pattern) << c.in;
    }
  }
  auto mixed = maldrin_color_operands(operands("0.5 1"));
  EXPECT_EQ(mixed->components[0], SyntaxNumber::real(0.5));
  EXPECT_EQ(mixed->components[1], SyntaxNumber::integer(1));
}

// The encoded bytes, out of their wiped storage.
std::optional<support::Bytes> encoded(std::string_view utf8) {
  auto secret = maldrin_pdfdoc_encode(utf8);
  if (!secret) return std::nullopt;
  return support::Bytes(secret->view().begin(), secret->view().end());
}

TEST(PdfDocEncoding, MapsOneBytePerCharacter) {
  using support::Bytes;
  EXPECT_EQ(encoded("abc"), (Bytes{0x61, 0x62, 0x63}));
  EXPECT_EQ(encoded("\xE2\x82\xAC"), Bytes{0xA0});       // euro sign
  EXPECT_EQ(encoded("\xE2\x84\xA2"), Bytes{0x92});       // trade mark sign
  EXPECT_EQ(encoded("\xC3\xA9"), Bytes{0xE9});           // e acute
  EXPECT_EQ(encoded("\xCB\x98\xC5\xBE"), (Bytes{0x18, 0x9E}));
  EXPECT_EQ(encoded(""), Bytes{});
  // No encoding for text with a character that has no code (also after
  // others were written) or that is not UTF-8.
  for (std::string_view bad : {"\xC2\xA0", "\xC2\x80", "\x19", "\xC4\x80", "a\xFF", "abc\xE2\x82\xAC" "d\xD0\x9F"})
    EXPECT_FALSE(encoded(bad)) << bad.size();
}

}  // namespace
}  // namespace sarnitex::maldrin_syntax
