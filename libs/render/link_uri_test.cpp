// Quadrilaterals of QuadPoints, and web addresses: the http(s) parser and
// joins against a table made with a reference implementation of the URL
// Standard, and the rules of resolve_link_uri around it.
#include "render/link_uri.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace sarnitex::render {
namespace {

struct UrlCase {
  const char* base;
  const char* reference;  // nullptr: the base parsed alone
  const char* expected;   // nullptr: no result
};

constexpr UrlCase kUrlCases[] = {
#include "render/link_uri_cases.inc"
};

TEST(WebUrl, ParsesAndJoinsAsTheStandardDoes) {
  int checked = 0;
  for (const UrlCase& c : kUrlCases) {
    std::optional<std::string> got;
    std::optional<WebUrl> base = parse_web_url(c.base);
    if (base && !c.reference) {
      got = base->serialize();
    } else if (base) {
      if (std::optional<WebUrl> joined = parse_web_url(c.reference, &*base); joined && joined->scheme == base->scheme)
        got = joined->serialize();
    }
    const std::optional<std::string> expected = c.expected ? std::optional<std::string>(c.expected) : std::nullopt;
    EXPECT_EQ(got, expected) << "base " << c.base << " reference " << (c.reference ? c.reference : "(none)");
    // A result reads back as itself.
    if (got) {
      std::optional<WebUrl> again = parse_web_url(*got);
      ASSERT_TRUE(again.has_value()) << *got;
      EXPECT_EQ(again->serialize(), *got);
    }
    ++checked;
  }
  EXPECT_GT(checked, 4900);
}

TEST(ResolveLinkUri, OnlyRelativeAddressesAgainstAnHttpBase) {
  struct Case {
    std::optional<std::string_view> base;
    std::string_view uri;
    std::optional<std::string> expected;
  };
  const std::string long_base = "http://h/" + std::string(8200, 'a');
  const Case cases[] = {
      {"http://example.com/docs/", "file.pdf", "http://example.com/docs/file.pdf"},
      {"  http://example.com/docs/index.html ", " ../x ", "http://example.com/x"},
      {"ftp://example.com/docs/", "file.pdf", std::nullopt},
      {std::nullopt, "file.pdf", std::nullopt},
      {"http://example.com/", "mailto:a@b", std::nullopt},
      {"http://example.com/", "https://other/", std::nullopt},
      {"http://example.com/", ":x", "http://example.com/:x"},
      {"http://example.com/", "1abc:x", "http://example.com/1abc:x"},
      {"http://example.com/", "a b", std::nullopt},
      {"http://example.com/", "a\xC2\x85" "b", std::nullopt},
      {"http://example.com/", "a\xC2\xA0" "b", std::nullopt},
      {"http://exa mple.com/", "a", std::nullopt},
      {"http://example.com/", "   ", std::nullopt},
      {"http:///example.com/", "a", std::nullopt},
      {"http:example.com/", "a", std::nullopt},
      {long_base, "a", std::nullopt},
      {"http://example.com/a/", "//other.org/x", "http://other.org/x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolve_link_uri(c.base, c.uri), c.expected) << (c.base ? *c.base : "(no base)") << " + " << c.uri;
}

TEST(QuadPoints, CountFinitenessBoundsAndDegenerateQuads) {
  const std::array<float, 4> rect{0, 0, 100, 100};
  auto of = [](std::vector<float> v) {
    std::vector<std::optional<float>> out;
    for (float f : v) out.emplace_back(f);
    return out;
  };
  const std::vector<float> proper{0, 10, 50, 10, 0, 0, 50, 0};
  const std::vector<float> flat{0, 0, 10, 10, 20, 20, 30, 30};
  std::vector<float> both = proper;
  both.insert(both.end(), flat.begin(), flat.end());
  EXPECT_EQ(read_quad_points(of(both), rect).size(), 1u);
  EXPECT_TRUE(read_quad_points(of(flat), rect).empty());
  EXPECT_TRUE(read_quad_points(of({0, 0, 1, 1, 2, 2, 3}), rect).empty());
  EXPECT_TRUE(read_quad_points(of(std::vector<float>(8200, 1.0f)), rect).empty());
  EXPECT_EQ(read_quad_points(of(std::vector<float>(8192, 1.0f)), rect).size(), 0u);  // all degenerate
  auto missing = of(proper);
  missing[3].reset();
  EXPECT_TRUE(read_quad_points(missing, rect).empty());
  auto infinite = proper;
  infinite[2] = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(read_quad_points(of(infinite), rect).empty());
  auto outside = proper;
  outside[2] = 100.02f;
  EXPECT_TRUE(read_quad_points(of(outside), rect).empty());
  auto just_inside = proper;
  just_inside[2] = 100.005f;
  EXPECT_EQ(read_quad_points(of(just_inside), rect).size(), 1u);
}

}  // namespace
}  // namespace sarnitex::render
