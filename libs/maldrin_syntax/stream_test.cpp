#include <gtest/gtest.h>

#include <string>

#include "maldrin_syntax/object.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/test_support.hpp"

namespace sarnitex::maldrin_syntax {
namespace {

using testing::reader_over;

struct StreamCase {
  std::string in;
  std::optional<std::string> data;
  std::uint64_t pos;
};

void check(const StreamCase& c) {
  SyntaxReader r = reader_over(c.in);
  auto s = r.parse_stream(SyntaxContext());
  ASSERT_EQ(s.has_value(), c.data.has_value()) << c.in;
  if (s) {
    EXPECT_EQ(testing::str(s->data()), *c.data) << c.in;
  }
  EXPECT_EQ(r.pos, c.pos) << c.in;
}

TEST(Streams, TheFourAttempts) {
  const std::string d5 = "<</Length 5>>";  // 13 bytes
  const StreamCase cases[] = {
      // Strict: the declared length and "endstream".
      {d5 + "stream\r\nhello\nendstream", "hello", 36},
      {d5 + "stream\nhello endstream\n", "hello", 35},
      {d5 + "stream\rhello\nendstream", "hello", 35},
      {d5 + "stream \t \nhello\nendstream", "hello", 38},
      {d5 + " % c\nstream\nhello\nendstream", "hello", 40},
      // No end of line after "stream": every attempt fails.
      {d5 + "streamhello\nendstream", std::nullopt, 19},
      // Guarded: "endobj" at the end of the data instead of "endstream".
      {d5 + "stream\nhello\nendobj", "hello", 25},
      // Search: a short Length, a long one, none; the whitespace before
      // "endstream" goes.
      {"<</Length 3>>stream\nhello\nendstream", "hello", 35},
      {"<</Length 99>>stream\nhello\nendstream", "hello", 36},
      {"<<>>stream\nhello \t\r\n\f" + std::string(1, '\0') + "endstream", "hello", 31},
      {"<<>>stream\nab endstreamX cd\nendstream", "ab endstreamX cd", 37},
      // Unguarded: the declared length when nothing else fits.
      {d5 + "stream\nhelloendstreamx", "hello", 25},
      // Nothing at all: no Length and no "endstream".
      {"<<>>stream\nhello", std::nullopt, 4},
      // Cut short: a Length past the end and no "endstream": the data up to
      // the end (a file cut inside a stream).
      {"<</Length 99>>stream\nhello", "hello", 26},
      {"<</Length 99>>stream\nhello\nendstrea", "hello\nendstrea", 35},
      // Data in an external file is never read.
      {"<</F (file) /Length 5>>stream\nhello\nendstream", std::nullopt, 23},
      // A bad dictionary: back at the start.
      {"<</Length>>stream\n", std::nullopt, 0},
  };
  for (const auto& c : cases) check(c);
}

TEST(Streams, EndingTestOfTheGuardedAttempt) {
  struct Case {
    std::string tail;
    bool accepted;
  } cases[] = {
      {"", true},
      {"  % comment", true},
      {"\nendstream", true},
      {"\nendstream/X", true},
      {"\nendstreamX", false},
      {"\nendstrea", true},
      {"\nendstrea endobj", true},
      {"\nendstrea\n7 0 obj", true},
      {"\nendstrea xref", true},
      {"\nendstrea junk", false},
      {"\nendobj", true},
      {"\nendobj\n12 0 obj<<>>", true},
      {"\nendobj trailer", true},
      {"\nendobj startxref", true},
      {"\nendobj\n12 % c\n 0 % d\n obj", true},
      {"\nendobj junk", false},
      {"\nendobjX", false},
      {"\nendobj 12 obj", false},
      {"\nxref", false},
      {"\nstuff", false},
  };
  for (const auto& c : cases) {
    const std::string in = "<</Length 5>>stream\nhello" + c.tail;
    SyntaxReader r = reader_over(in);
    auto dict = r.parse_dict(SyntaxContext(), kDictOpen, kDictClose);
    ASSERT_TRUE(dict);
    auto s = r.read_stream_body(*dict, true);
    EXPECT_EQ(s.has_value(), c.accepted) << c.tail;
    if (s) {
      EXPECT_EQ(r.pos, 25u) << c.tail;
    }
    SyntaxReader u = reader_over(in);
    u.parse_dict(SyntaxContext(), kDictOpen, kDictClose);
    EXPECT_TRUE(u.read_stream_body(*dict, false)) << c.tail;
  }
  // A length past the end sets the end flag.
  SyntaxReader r = reader_over("<</Length 9>>stream\nhello");
  auto dict = r.parse_dict(SyntaxContext(), kDictOpen, kDictClose);
  EXPECT_FALSE(r.read_stream_body(*dict, false));
  EXPECT_TRUE(r.at_end);
}

TEST(Streams, LengthByReferenceIsResolvedInTheDocument) {
  testing::TestDoc t;
  t.object(2, "5");
  t.object(3, "<</Length 2 0 R>>stream\nhello!!!\nendstream");
  t.object(4, "<</Length 4 0 R>>stream\nhello\nendstream");  // refers to itself
  t.object(5, "<</Length 2 0 R>>stream\nhello\nendstream");
  SyntaxDocument doc = t.build();
  auto s = resolve_object<SyntaxStream>(doc.context(), {3, 0});
  ASSERT_TRUE(s.is_value());
  // Strict fails after five bytes, guarded too; the search finds the rest.
  EXPECT_EQ(testing::str(s.value().data()), "hello!!!");
  auto self = resolve_object<SyntaxStream>(doc.context(), {4, 0});
  ASSERT_TRUE(self.is_value());
  EXPECT_EQ(testing::str(self.value().data()), "hello");
  auto strict = resolve_object<SyntaxStream>(doc.context(), {5, 0});
  EXPECT_EQ(testing::str(strict.value().data()), "hello");
  EXPECT_EQ(t.services().repairs, 0);
}

}  // namespace
}  // namespace sarnitex::maldrin_syntax
