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
