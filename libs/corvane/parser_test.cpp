#include "corvane/parser.hpp"

#include <gtest/gtest.h>

#include "corvane/test_print.hpp"

#include <cmath>

#include "support/log.hpp"

namespace sarnitex::corvane {
namespace {

using O = CorvaneObject;

std::optional<O> direct(std::string_view text) {
  std::uint64_t budget = kValueBudget;
  auto r = corvane_parse_direct_object(support::as_bytes(text), budget);
  if (!r) return std::nullopt;
  return r->value;
}

TEST(CorvaneParserTest, DirectObjects) {
  const std::vector<std::pair<std::string_view, std::optional<O>>> cases = {
      {"1 0 R", O::reference({1, 0})},
      {"1 0 obj", O::integer(1)},
      {"12.5", O::real(12.5f)},
      {"+.5", O::real(0.5f)},
      {"5.", O::real(5.0f)},
      {"-7", O::integer(-7)},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"9223372036854775807", O::integer(9223372036854775807LL)},
      {"-9223372036854775808", O::integer(std::numeric_limits<std::int64_t>::min())},
      {"9223372036854775808", std::nullopt},
      {"1 65536 R", O::integer(1)},
      {"nullx", O::null()},
      {"true", O::boolean(true)},
      {"/A#42C", O::name("ABC")},
      {"/A#4", O::name("A")},
      {"/", O::name("")},
      {"/a/b", O::name("a")},
      {"/\x80\x01", O::name("\x80\x01")},
      {"(a\\053b)", O::string("a+b")},
      {"(\\777)", O::string("\xFF")},
      {"(a\\\r\nb)", O::string("ab")},
      {"(a\r\nb)", O::string("a\r\nb")},
      {"((x(y)z))", O::string("(x(y)z)")},
      {"(\\q\\)\\n)", O::string("q)\n")},
      {"(\\r\\t\\b\\f\\(\\\\x)", O::string("\r\t\b\f(\\x")},
      {"(\\18\\0053\\7)", O::string(std::string("\x01" "8" "\x05" "3" "\x07"))},
      {"(a\\\nb\\\rc\\\r\\\nd)", O::string("abcd")},
      {"(abc\\", std::nullopt},
      {"< 41 42\n4 >", O::string("AB@", CorvaneStringFormat::Hexadecimal)},
      {"<4G>", std::nullopt},
      {"[1 2 % note\n 3]", O::array({O::integer(1), O::integer(2), O::integer(3)})},
      {"[1 2", std::nullopt},
      {"<< /A 1 /A 2 >>", O::dictionary([] {
         CorvaneDictionary d;
         d.set("A", O::integer(2));
         return d;
       }())},
      {"<< /A >>", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(direct(text), expected) << text;
  auto huge = direct("1" + std::string(50, '0') + ".0");
  ASSERT_TRUE(huge && huge->as_real());
  EXPECT_TRUE(std::isinf(*huge->as_real()));
}

TEST(CorvaneParserTest, LiteralStringNestingLimit) {
  const auto nested = [](int levels) { return "(" + std::string(levels, '(') + std::string(levels, ')') + ")"; };
  EXPECT_TRUE(direct(nested(100)));
  EXPECT_FALSE(direct(nested(101)));
}

TEST(CorvaneParserTest, ValueBudgetAndDepthAreHardFailures) {
  std::uint64_t budget = 3;
  auto over = corvane_parse_array(support::as_bytes("[1 2 3 4]"), budget);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), CorvaneParseFailure::Hard);
  budget = 4;
  EXPECT_TRUE(corvane_parse_array(support::as_bytes("[1 2 3 4]"), budget));
  EXPECT_EQ(budget, 0u);
}

std::string nested_arrays(int levels) {
  return "4 0 obj\n" + std::string(levels, '[') + "1" + std::string(levels, ']') + "\nendobj\n";
}

std::expected<std::pair<CorvaneObjectId, O>, CorvaneError> indirect(std::string_view text,
                                                                    CorvaneIndirectOptions options = {}) {
  return corvane_parse_indirect_object(support::as_bytes(text), options);
}

TEST(CorvaneParserTest, IndirectObjects) {
  auto plain = indirect("4 0 obj 5 endobj");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->first, (CorvaneObjectId{4, 0}));
  EXPECT_EQ(plain->second, O::integer(5));
  EXPECT_TRUE(indirect("  4 0 obj 5"));
  CorvaneIndirectOptions expect;
  expect.expected = CorvaneObjectId{4, 1};
  EXPECT_EQ(indirect("4 0 obj 5 endobj", expect).error(), CorvaneError(CorvaneError::Kind::ObjectIdMismatch));
  CorvaneIndirectOptions at;
  at.offset = 77;
  EXPECT_EQ(indirect("4 0 ob 5", at).error(), CorvaneError::indirect_object(77));
  EXPECT_TRUE(indirect(nested_arrays(100)));
  EXPECT_EQ(indirect(nested_arrays(101)).error(), CorvaneError::indirect_object(0));
  // "stream" without an end of line: the plain dictionary.
  auto no_eol = indirect("1 0 obj << /Length 3 >> stream abc endstream endobj");
  ASSERT_TRUE(no_eol && no_eol->second.as_dict());
}

TEST(CorvaneParserTest, StreamLengths) {
  auto exact = indirect("1 0 obj << /Length 5 >> stream\nhello\nendstream endobj");
  ASSERT_TRUE(exact);
  ASSERT_TRUE(exact->second.as_stream());
  EXPECT_EQ(exact->second.as_stream()->content, support::to_bytes("hello"));

  auto unknown = indirect("1 0 obj << /Filter /X >> stream \r\nhello\nendstream endobj");
  ASSERT_TRUE(unknown);
  const CorvaneStream* s = unknown->second.as_stream();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->content.empty());
  EXPECT_EQ(s->start_position, 34u);

  EXPECT_EQ(indirect("1 0 obj << /Length -1 >> stream\nhello\nendstream endobj").error(),
            CorvaneError::indirect_object(0));
}

TEST(CorvaneParserTest, BoundarySearchTakesOnlyAUniqueBoundary) {
  const std::string text = "1 0 obj << /Length 50 >> stream\nhello\nendstream\nendobj\n";
  EXPECT_EQ(indirect(text).error(), CorvaneError::indirect_object(0));
  support::ScopedCapture capture;
  CorvaneIndirectOptions search;
  search.boundary_search = true;
  auto found = indirect(text, search);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->second.as_stream()->content, support::to_bytes("hello"));
  EXPECT_EQ(*found->second.as_stream()->dict.find("Length"), O::integer(5));
  EXPECT_EQ(capture.sink().messages("corvane::parser"),
            (std::vector<std::string>{
                "Stream Length is 50, but the unambiguous object boundary gives 5 bytes; using the recovered length."}));

  const std::string twice = "1 0 obj << /Length 50 >> stream\nab\nendstream\nendobj\ncd\r\nendstream endobj";
  EXPECT_FALSE(indirect(twice, search));
  // The tail keeps the search inside the object: only the first boundary is seen.
  search.tail_length = 20;
  auto bounded = indirect(twice, search);
  ASSERT_TRUE(bounded);
  EXPECT_EQ(bounded->second.as_stream()->content, support::to_bytes("ab"));
}

}  // namespace
}  // namespace sarnitex::corvane
