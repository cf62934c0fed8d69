#include "maldrin_syntax/string.hpp"

#include <gtest/gtest.h>

#include <string>

#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/test_support.hpp"

namespace sarnitex::maldrin_syntax {
namespace {

using testing::reader_over;

TEST(Names, ViewsEscapesAndFailures) {
  struct Case {
    std::string_view in;
    std::optional<std::string_view> name;
    bool borrowed;
    std::uint64_t pos;
  } cases[] = {
      {"/Type ", "Type", true, 5},
      {"/ ", "", true, 1},
      {"/A#42", "AB", false, 5},
      {"/A#00B", std::string_view("A\0B", 3), false, 6},
      {"/A#4 ", std::nullopt, false, 4},
      {"/A#zz ", std::nullopt, false, 5},
      {"/A#", std::nullopt, false, 3},
      {"Type", std::nullopt, false, 0},
  };
  for (const auto& c : cases) {
    SyntaxReader r = reader_over(c.in);
    auto n = r.parse_name();
    ASSERT_EQ(n.has_value(), c.name.has_value()) << c.in;
    if (n) {
      EXPECT_EQ(n->str(), *c.name) << c.in;
      EXPECT_EQ(n->is_borrowed(), c.borrowed) << c.in;
    }
    EXPECT_EQ(r.pos, c.pos) << c.in;
  }
}

TEST(Strings, LiteralEscapesAndLineEnds) {
  struct Case {
    std::string_view in;
    std::optional<std::string> value;
    bool borrowed;
  } cases[] = {
      {"(abc)", "abc", true},
      {"(a(b)c)", "a(b)c", true},
      {"(a\\)b)", "a)b", false},
      {"(a\\\\b)", "a\\b", false},
      {"(a\r\nb)", "a\nb", false},
      {"(a\n\nb)", "a\nb", false},
      {"(a\r\r\n\nb)", "a\nb", false},
      {"(a\\\r\nb)", "ab", false},
      {"(\\101)", "A", false},
      {"(\\0053)", std::string("\x05" "3"), false},
      {"(\\400x)", "x", false},
      {"(\\7)", "\x07", false},
      {"(\\q)", "q", false},
      {"(\\n\\r\\t\\b\\f)", "\n\r\t\b\f", false},
      {"(abc", std::nullopt, false},
      {"(abc\\", std::nullopt, false},
  };
  const SyntaxContext none;
  for (const auto& c : cases) {
    SyntaxReader r = reader_over(c.in);
    auto s = r.parse_string(none);
    ASSERT_EQ(s.has_value(), c.value.has_value()) << c.in;
    if (s) {
      EXPECT_EQ(std::string(s->str()), *c.value) << c.in;
      EXPECT_EQ(s->is_borrowed(), c.borrowed) << c.in;
      EXPECT_EQ(r.pos, c.in.size()) << c.in;
    } else {
      EXPECT_TRUE(r.at_end) << c.in;
      EXPECT_EQ(r.pos, c.in.size()) << c.in;
    }
  }
}

TEST(Strings, Hexadecimal) {
  struct Case {
    std::string_view in;
    std::optional<std::string> value;
    std::uint64_t pos;
  } cases[] = {
      {"<48 65 6C>", "Hel", 10}, {"<ABC>", "\xAB\xC0", 5}, {"<>", "", 2},
      {"<4G>", std::nullopt, 2}, {"<41", std::nullopt, 3}, {"<6\n1>", "a", 5},
  };
  const SyntaxContext none;
  for (const auto& c : cases) {
    SyntaxReader r = reader_over(c.in);
    auto s = r.parse_string(none);
    ASSERT_EQ(s.has_value(), c.value.has_value()) << c.in;
    if (s) {
      EXPECT_EQ(std::string(s->str()), *c.value) << c.in;
      EXPECT_FALSE(s->is_borrowed());
    }
    EXPECT_EQ(r.pos, c.pos) << c.in;
  }
  EXPECT_FALSE(reader_over("x").parse_string(none));
}

TEST(Strings, AsciiHexDecode) {
  auto hex = [](std::string_view in) -> std::optional<std::string> {
    auto b = maldrin_ascii_hex_decode(support::as_bytes(in));
    if (!b) return std::nullopt;
    return std::string(as_string_view(*b));
  };
  EXPECT_EQ(hex("41 42>ignored"), "AB");
  EXPECT_EQ(hex("4"), "\x40");
  EXPECT_EQ(hex("4x"), std::nullopt);
  // Long output moves to the heap.
  EXPECT_EQ(hex(std::string(100, 'a'))->size(), 50u);
}

TEST(Strings, SkipStringDecodesNothing) {
  struct Case {
    std::string_view in;
    bool ok;
    std::uint64_t pos;
  } cases[] = {
      {"(a\\)(b)) x", true, 8}, {"<41 42> ", true, 7}, {"<4G>", false, 2},
      {"(open", false, 5},      {"x", false, 0},
  };
  for (const auto& c : cases) {
    SyntaxReader r = reader_over(c.in);
    EXPECT_EQ(r.skip_string(), c.ok) << c.in;
    EXPECT_EQ(r.pos, c.pos) << c.in;
  }
}

// Strings of an encrypted document are decrypted with the key of the
// indirect object being read, not in object streams or content streams.
TEST(Strings, DecryptedOnlyInsideAnIndirectObject) {
  testing::TestDoc t;
  t.object(4, "(a string of twenty bytes)");
  t.object(5, "(short)");
  t.object_stream(6, {{7, "(a string of twenty bytes)"}});
  t.object(8, "<< /S (a string of twenty bytes) >>");
  auto services = std::make_shared<testing::TestServices>();
  services->decrypting = true;
  SyntaxDocument doc = t.build(false, services);
  const SyntaxContext ctx = doc.context();

  auto s4 = resolve_object<SyntaxString>(ctx, {4, 0});
  ASSERT_TRUE(s4.is_value());
  EXPECT_EQ(s4.value().str(), "dec:4,0:a string of twenty bytes");
  // AES-like failure for short data: the bytes as read.
  EXPECT_EQ(resolve_object<SyntaxString>(ctx, {5, 0}).value().str(), "short");
  // In an object stream: not decrypted again.
  EXPECT_EQ(resolve_object<SyntaxString>(ctx, {7, 0}).value().str(), "a string of twenty bytes");
  // A dictionary keeps its body context: its strings are decrypted later.
  auto d8 = resolve_object<SyntaxDict>(ctx, {8, 0});
  EXPECT_EQ(d8.value().get<SyntaxString>("S")->str(), "dec:8,0:a string of twenty bytes");
  // Outside any indirect object, and with plain syntax: as read.
  SyntaxReader r = reader_over("(a string of twenty bytes)");
  EXPECT_EQ(r.parse_string(ctx)->str(), "a string of twenty bytes");
  SyntaxReader p = reader_over("(a string of twenty bytes)");
  EXPECT_EQ(p.parse_string(SyntaxContext(true))->str(), "a string of twenty bytes");
}

}  // namespace
}  // namespace sarnitex::maldrin_syntax
