#include "maldrin_syntax/reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "maldrin_syntax/object.hpp"
#include "maldrin_syntax/test_support.hpp"

namespace sarnitex::maldrin_syntax {
namespace {

using testing::reader_over;

TEST(SyntaxReader, ByteClassesAreTheSixWhitespaceAndTenDelimiters) {
  int whitespace = 0, delimiters = 0;
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<std::uint8_t>(b);
    whitespace += is_whitespace(c);
    delimiters += !is_whitespace(c) && !is_regular(c);
  }
  EXPECT_EQ(whitespace, 6);
  EXPECT_EQ(delimiters, 10);
  for (char c : std::string("#+-.\x01\x7f\x80\xff")) EXPECT_TRUE(is_regular(static_cast<std::uint8_t>(c))) << int(c);
}

TEST(SyntaxReader, EmptyDataFailsEveryOperationAndSetsTheEndFlag) {
  using Op = bool (*)(SyntaxReader&);
  const Op ops[] = {
      [](SyntaxReader& r) { return r.skip_comment(); },          [](SyntaxReader& r) { return r.skip_single_whitespace(); },
      [](SyntaxReader& r) { return r.parse_bool(); },            [](SyntaxReader& r) { return r.read_keyword().has_value(); },
      [](SyntaxReader& r) { return r.skip_integer(); },          [](SyntaxReader& r) { return r.skip_reference(); },
      [](SyntaxReader& r) { return r.skip_object_header(); },    [](SyntaxReader& r) { return r.skip_object(false); },
      [](SyntaxReader& r) { return r.skip_array(false); },       [](SyntaxReader& r) { return r.skip_dict(false); },
      [](SyntaxReader& r) { return r.skip_number(); },           [](SyntaxReader& r) { return r.skip_string(); },
      [](SyntaxReader& r) { return r.parse_name().has_value(); },
  };
  for (std::size_t i = 0; i < std::size(ops); ++i) {
    SyntaxReader r = reader_over("");
    EXPECT_FALSE(ops[i](r)) << i;
    EXPECT_TRUE(r.at_end) << i;
    EXPECT_EQ(r.pos, 0u) << i;
  }
  for (bool comments : {false, true}) {
    SyntaxReader r = reader_over("");
    comments ? r.skip_whitespace_and_comments() : r.skip_whitespace();
    EXPECT_TRUE(r.at_end);
    EXPECT_EQ(r.pos, 0u);
  }
}

TEST(SyntaxReader, WhitespaceAndComments) {
  SyntaxReader r = reader_over("% note\r\n  x");
  r.skip_whitespace_and_comments();
  EXPECT_EQ(r.pos, 10u);
  EXPECT_FALSE(r.at_end);

  SyntaxReader tail = reader_over("  % runs to the end");
  tail.skip_whitespace_and_comments();
  EXPECT_TRUE(tail.at_end);
  EXPECT_EQ(tail.pos, tail.data.size());

  SyntaxReader plain = reader_over(" \t% c");
  plain.skip_whitespace();  // comments are not whitespace
  EXPECT_EQ(plain.pos, 2u);

  SyntaxReader comment = reader_over("%abc\ndef");
  EXPECT_TRUE(comment.skip_comment());
  EXPECT_EQ(comment.pos, 4u);  // at the line end
  SyntaxReader none = reader_over("abc");
  EXPECT_FALSE(none.skip_comment());
  EXPECT_EQ(none.pos, 0u);
}

TEST(SyntaxReader, SkipSingleWhitespaceCountsCrLfAsOne) {
  struct Case {
    std::string_view in;
    bool ok;
    std::uint64_t pos;
    bool at_end;
  } cases[] = {
      {"\r\nA", true, 2, false}, {"\n\rA", true, 1, false}, {" A", true, 1, false},
      {"\r", true, 1, true},     {"A", false, 0, false},
  };
  for (const auto& c : cases) {
    SyntaxReader r = reader_over(c.in);
    EXPECT_EQ(r.skip_single_whitespace(), c.ok) << c.in;
    EXPECT_EQ(r.pos, c.pos) << c.in;
    EXPECT_EQ(r.at_end, c.at_end) << c.in;
  }
}

TEST(SyntaxReader, BooleansFollowTheLiteralRule) {
  struct Case {
    std::string_view in;
    std::optional<bool> value;
    std::uint64_t pos;
    bool at_end;
  } cases[] = {
      {"trueblue", true, 4, false}, {"false]", false, 5, false}, {"tru", std::nullopt, 0, true},
      {"trux", std::nullopt, 0, false}, {"True", std::nullopt, 0, false}, {"x", std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    SyntaxReader r = reader_over(c.in);
    EXPECT_EQ(r.bool_value(), c.value) << c.in;
    EXPECT_EQ(r.pos, c.pos) << c.in;
    EXPECT_EQ(r.at_end, c.at_end) << c.in;
  }
}

TEST(SyntaxReader, ReadKeyword) {
  SyntaxReader bt = reader_over("BT /F1");
  auto k = bt.read_keyword();
  ASSERT_TRUE(k);
  EXPECT_EQ(k->str(), "BT");
  EXPECT_TRUE(k->is_borrowed());
  EXPECT_EQ(bt.pos, 2u);

  SyntaxReader esc = reader_over("A#20B");
  k = esc.read_keyword();
  ASSERT_TRUE(k);
  EXPECT_EQ(k->str(), "A B");
  EXPECT_FALSE(k->is_borrowed());
  EXPECT_TRUE(esc.at_end);

  for (std::string_view bad : {"A#2 ", "A#zz "}) {
    SyntaxReader r = reader_over(bad);
    EXPECT_FALSE(r.read_keyword()) << bad;
    EXPECT_EQ(r.pos, bad.size() - 1) << bad;  // after the run
  }
  SyntaxReader delim = reader_over("(x");
  EXPECT_FALSE(delim.read_keyword());
  EXPECT_EQ(delim.pos, 0u);
}

TEST(SyntaxReader, SkipIntegerReferenceAndHeader) {
  struct Case {
    std::string_view in;
    bool (*op)(SyntaxReader&);
    bool ok;
    std::uint64_t pos;
  };
  auto integer = [](SyntaxReader& r) { return r.skip_integer(); };
  auto reference = [](SyntaxReader& r) { return r.skip_reference(); };
  auto header = [](SyntaxReader& r) { return r.skip_object_header(); };
  const Case cases[] = {
      {"12.5", integer, false, 0},      {"+7 ", integer, true, 2},        {"-", integer, false, 0},
      {"12a", integer, false, 0},       {"12 0 R", reference, true, 6},   {"12 % c\n 0 R", reference, true, 11},
      {"12 0 Rx", reference, true, 6},  {"12 x", reference, false, 3},    {"12.0 0 R", reference, false, 0},
      {"12 0 X", reference, false, 5},  {"3 0 obj<<>>", header, true, 7}, {"3 0 ob", header, false, 4},
  };
  for (const auto& c : cases) {
    SyntaxReader r = reader_over(c.in);
    EXPECT_EQ(c.op(r), c.ok) << c.in;
    EXPECT_EQ(r.pos, c.pos) << c.in;
  }
  SyntaxReader cut = reader_over("12 0");
  EXPECT_FALSE(cut.skip_reference());
  EXPECT_TRUE(cut.at_end);
}

TEST(SyntaxReader, ParseU32Pair) {
  SyntaxReader r = reader_over(" 12 34 x");
  auto p = r.parse_u32_pair();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (std::pair<std::uint32_t, std::uint32_t>{12, 34}));
  EXPECT_EQ(r.pos, 7u);

  SyntaxReader bad = reader_over("12 x");
  EXPECT_FALSE(bad.parse_u32_pair());
  EXPECT_EQ(bad.pos, 3u);
  SyntaxReader range = reader_over("1 4294967296 ");
  EXPECT_FALSE(range.parse_u32_pair());
  EXPECT_EQ(range.pos, 2u);  // at the start of the number that failed
}

TEST(SyntaxReader, SkipObjectDispatch) {
  struct Case {
    std::string_view in;
    bool ok;
    std::uint64_t pos;
    bool at_end;
  } cases[] = {
      {"nul", false, 0, true},       {"foo ", false, 0, false},   {"bar ", true, 3, false},
      {"/", true, 1, true},          {"<", false, 0, true},       {") ", false, 0, false},
      {"null ", true, 4, false},     {"/Name/X", true, 5, false}, {"(a(b)c) ", true, 7, false},
      {"<48 65> ", true, 7, false},  {"<<>> ", true, 4, false},   {"R ", true, 1, false},
      {"endobj\n", true, 6, false},  {"% c", false, 0, false},    {"{ ", false, 0, false},
      {"-5 ", true, 2, false},       {"[+ ]", true, 4, false},    {"truex", true, 4, false},
  };
  for (const auto& c : cases) {
    SyntaxReader r = reader_over(c.in);
    EXPECT_EQ(r.skip_object(false), c.ok) << c.in;
    EXPECT_EQ(r.pos, c.pos) << c.in;
    EXPECT_EQ(r.at_end, c.at_end) << c.in;
  }
}

TEST(SyntaxReader, SkipArrayReferenceMode) {
  // With the flag clear "1 0 R" is one element; set, it is three.
  for (bool plain : {false, true}) {
    SyntaxReader r = reader_over("[1 0 R 2]");
    EXPECT_TRUE(r.skip_array(plain));
    EXPECT_EQ(r.pos, 9u);
    EXPECT_EQ(r.depth, 0u);
  }
  // A bare "R" skips in both modes; what differs is that plain mode never
  // tries the reference first, which shows in a half reference.
  SyntaxReader half = reader_over("[1 0]");
  EXPECT_TRUE(half.skip_array(false));
  SyntaxReader open = reader_over("[1 2");
  EXPECT_FALSE(open.skip_array(false));
  EXPECT_TRUE(open.at_end);
  EXPECT_EQ(open.pos, 4u);
  EXPECT_EQ(open.depth, 0u);
}

std::string nested(int n, std::string_view open, std::string_view close) {
  std::string s;
  for (int i = 0; i < n; ++i) s += open;
  for (int i = 0; i < n; ++i) s += close;
  return s;
}

TEST(SyntaxReader, NestingLimitIs128) {
  for (auto [open, close] : {std::pair{"[", "]"}, std::pair{"<<", ">>"}}) {
    for (int n : {128, 129}) {
      const std::string s = nested(n, open, close);
      SyntaxReader r = reader_over(s);
      const bool ok = std::string_view(open) == "[" ? r.skip_array(false) : r.skip_dict(false);
      EXPECT_EQ(ok, n == 128) << open << n;
      EXPECT_EQ(r.depth, 0u) << open << n;
      if (ok) {
        EXPECT_EQ(r.pos, s.size());
      }
    }
  }
  // The check comes after the bracket: at depth 128 the position is past it.
  SyntaxReader deep = reader_over("[]");
  deep.depth = 128;
  EXPECT_FALSE(deep.skip_array(false));
  EXPECT_EQ(deep.pos, 1u);
  EXPECT_EQ(deep.depth, 128u);
}

TEST(SyntaxReader, SkipDictStepsOverStrayTokensAndFailsOnLoneBracket) {
  SyntaxReader stray = reader_over("<</A 1 5 (x) /B 2 0 R>>");
  EXPECT_TRUE(stray.skip_dict(false));
  EXPECT_EQ(stray.pos, stray.data.size());
  SyntaxReader lone = reader_over("<</A 1 > >>");
  EXPECT_FALSE(lone.skip_dict(false));
  EXPECT_EQ(lone.pos, 7u);  // at the token that failed
  EXPECT_EQ(lone.depth, 0u);
  SyntaxReader missing = reader_over("<</A>>");
  EXPECT_FALSE(missing.skip_dict(false));
  SyntaxReader cut = reader_over("<</A 1");
  EXPECT_FALSE(cut.skip_dict(false));
  EXPECT_TRUE(cut.at_end);
}

}  // namespace
}  // namespace sarnitex::maldrin_syntax
