#include "support/utf8.hpp"

#include <gtest/gtest.h>

using namespace sarnitex::support;

TEST(Utf8, ValidationAndMaximalSubpartReplacement) {
  struct Case { std::string in; bool valid; std::string lossy; };
  const Case cases[] = {
      {"plain", true, "plain"},
      {"\xC3\xA9", true, "\xC3\xA9"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"\xFF\xFE", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a\xE2\x82", false, "a\xEF\xBF\xBD"},           // truncated sequence: one replacement
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
  }
}

TEST(Utf8, FirstErrorNamesItsPlaceAndKind) {
  EXPECT_FALSE(first_utf8_error("ok \xC3\xA9"));
  auto bad = first_utf8_error("ab\xE2\x28\xA1");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->index, 2u);
  EXPECT_EQ(bad->length, 1u);
  EXPECT_FALSE(bad->incomplete);
  auto cut = first_utf8_error("abc\xF0\x9F\x98");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->index, 3u);
  EXPECT_EQ(cut->length, 3u);
  EXPECT_TRUE(cut->incomplete);
  auto lone = first_utf8_error("\xFF");
  ASSERT_TRUE(lone);
  EXPECT_FALSE(lone->incomplete);
}
