#include "maldrin_postscript/scanner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sarnitex::maldrin_postscript {
namespace {

ByteView bv(std::string_view s) { return support::as_bytes(s); }
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }
std::string str(ByteView b) { return std::string(support::as_chars(b)); }

// One line per token: "int 5", "real -0.5", "name/x", "exec x", "lit (x)",
// "hex <x>", "a85 <~x~>", "array [x]", "fail 0", "fail 2"; scanning stops
// at the first failure.
std::string scan_all(std::string_view text) {
  PsScanner s(bv(text));
  std::string out;
  for (;;) {
    auto t = s.next_token();
    if (!out.empty()) out += ' ';
    if (!t) {
      out += "fail " + std::to_string(static_cast<int>(t.error()));
      return out;
    }
    if (auto* n = std::get_if<PsNumber>(&*t)) {
      if (n->is_integer) out += "int " + std::to_string(n->integer);
      else {
        char buf[32];
        std::snprintf(buf, sizeof buf, "real %g", n->real);
        out += buf;
      }
    } else if (auto* n = std::get_if<PsName>(&*t)) {
      out += (n->literal ? "/" : "exec ") + str(n->bytes);
    } else if (auto* s2 = std::get_if<PsString>(&*t)) {
      const char* k[] = {"lit", "hex", "a85"};
      out += std::string(k[static_cast<int>(s2->kind)]) + "(" + str(s2->body) + ")";
    } else if (auto* a = std::get_if<PsArray>(&*t)) {
      out += "[" + str(a->body) + "]";
    }
  }
}

TEST(PsScanner, Tokens) {
  struct Case {
    const char* text;
    const char* tokens;
  } cases[] = {
      {"16#FF", "int 255 fail 0"},
      {"2#101 36#z", "int 5 int 35 fail 0"},
      {"37#1", "fail 0"},
      {"8#9", "fail 0"},
      {"16#", "fail 0"},
      {"+16#FF", "fail 0"},
      {"16#7FFFFFFF 16#80000000", "int 2147483647 fail 0"},
      {"-.5 1e3 1E3 +7 -2147483648", "real -0.5 real 1000 real 1000 int 7 int -2147483648 fail 0"},
      {"2147483648", "fail 0"},
      {"1.2.3", "fail 0"},
      {". -. 1e", "fail 0"},
      {"5. 1e-99 3e40", "real 5 real 0 real inf fail 0"},
      {"12abc", "fail 0"},
      {"1(x)", "int 1 lit(x) fail 0"},
      {"<< /CIDInit /ProcSet findresource >>", "/CIDInit /ProcSet exec findresource fail 0"},
      {"{", "fail 2"},
      {")", "fail 0"},
      {">", "fail 0"},
      {"(a(b)c)", "lit(a(b)c) fail 0"},
      {"(a\\)b)", "lit(a\\)b) fail 0"},
      {"(open", "fail 0"},
      {"<901fa> <~FCfN8~>", "hex(901fa) a85(FCfN8) fail 0"},
      {"<~abc~x>", "fail 0"},
      {"<~abc", "fail 0"},
      {"<abc", "fail 0"},
      {"/ /a/b", "/ /a /b fail 0"},
      {"% comment\n/x%y\rdef", "/x exec def fail 0"},
      {"[1 [2] (]) <5D> <~]~> % ]\n<<>>] 9", "[1 [2] (]) <5D> <~]~> % ]\n<<>>] int 9 fail 0"},
      {"[1 (x]", "fail 0"},
      {"[<~]~]", "fail 0"},
      {"[1 2", "fail 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_all(c.text), c.tokens) << c.text;
}

TEST(PsScanner, ResilientAlwaysMovesForward) {
  struct Case {
    const char* text;
    std::size_t after_failure;
  } cases[] = {
      {")", 1}, {"{", 1}, {"1.2.3 x", 5}, {"+16#FF x", 6}, {"(open", 1}, {"<~ab", 1}, {"[1", 1}, {"  >", 3},
  };
  for (const auto& c : cases) {
    PsScanner s(bv(c.text));
    auto t = s.next_token_resilient();
    EXPECT_FALSE(t) << c.text;
    EXPECT_EQ(s.position(), c.after_failure) << c.text;
  }
  // A loop over damage reaches the end.
  std::string junk = ")}]>{(x\\";
  PsScanner s(bv(junk));
  int steps = 0;
  while (!s.at_end() && steps < 100) {
    (void)s.next_token_resilient();
    ++steps;
  }
  EXPECT_TRUE(s.at_end());
}

TEST(PsScanner, ExpectKinds) {
  PsScanner s(bv("/n 5 (s) 6 {"));
  EXPECT_TRUE(s.expect_name());
  EXPECT_TRUE(s.expect_number());
  EXPECT_TRUE(s.expect_string());
  auto wrong = s.expect_name();
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), PsFailure::WrongKind);
  auto proc = s.expect_number();
  ASSERT_FALSE(proc);
  EXPECT_EQ(proc.error(), PsFailure::Procedure);
}

TEST(PsScanner, AtDelimiter) {
  PsScanner s(bv("a b"));
  EXPECT_FALSE(s.at_delimiter());
  s.set_position(1);
  EXPECT_TRUE(s.at_delimiter());
  s.set_position(3);
  EXPECT_TRUE(s.at_delimiter());
}

std::string decode(PsStringKind kind, std::string_view body) {
  auto out = decode_string(PsString{kind, bv(body)});
  return out ? "=" + str(*out) : "fail";
}

TEST(PsDecode, Strings) {
  using K = PsStringKind;
  struct Case {
    K kind;
    const char* body;
    std::string want;
  } cases[] = {
      {K::Literal, "a\\)b", "=a)b"},
      {K::Literal, "x\r\n\r\ny", "=x\ny"},
      {K::Literal, "\\n\\r\\t\\b\\f\\\\\\(\\)", "=\n\r\t\b\f\\()"},
      {K::Literal, "a\\\r\nb", "=ab"},
      {K::Literal, "\\101\\1010\\7x", "=AA0\x07x"},
      {K::Literal, "a\\777b", "=ab"},
      {K::Literal, "\\q", "=q"},
      {K::Literal, "ab\\", "fail"},
      {K::Hex, "901fa", "=\x90\x1f\xa0"},
      {K::Hex, "9 0 1 f", "=\x90\x1f"},
      {K::Hex, "4G", "fail"},
      {K::Hex, "", "="},
      {K::Ascii85, "FCfN8", "=test"},
      {K::Ascii85, "BOu!rDZ", "=hello"},
      {K::Ascii85, "!!!!!", std::string("=\0\0\0\0", 5)},
      {K::Ascii85, "z", std::string("=\0\0\0\0", 5)},
      {K::Ascii85, "BOu!rDZ z", std::string("=hello\0\0\0\0", 10)},
      {K::Ascii85, "BOu!rD z", "fail"},
      {K::Ascii85, "FC fN\n8~ignored", "=test"},
      {K::Ascii85, "a", "fail"},
      {K::Ascii85, "t!!!!", "fail"},
      {K::Ascii85, "s8W-!", "=\xff\xff\xff\xff"},
      {K::Ascii85, "s8W-\"", "fail"},
      {K::Ascii85, "uu", "fail"},
      {K::Ascii85, "FCf{N", "fail"},
      {K::Ascii85, "Fz", "fail"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.kind, c.body), c.want) << c.body;
}

TEST(PsDecode, Names) {
  EXPECT_EQ(str(*decode_name(bv("A#42C"))), "ABC");
  EXPECT_EQ(str(*decode_name(bv("#6f#6F"))), "oo");
  EXPECT_FALSE(decode_name(bv("A#4")));
  EXPECT_FALSE(decode_name(bv("A#")));
  EXPECT_FALSE(decode_name(bv("A#4G")));
}

TEST(PsDecode, ReusedBufferIsEmptiedAndKeepsNothingOnFailure) {
  Bytes buf = {'o', 'l', 'd'};
  EXPECT_TRUE(decode_string(PsString{PsStringKind::Hex, bv("41")}, buf));
  EXPECT_EQ(str(buf), "A");
  EXPECT_FALSE(decode_string(PsString{PsStringKind::Hex, bv("41 zz")}, buf));
  EXPECT_TRUE(buf.empty());
}

}  // namespace
}  // namespace sarnitex::maldrin_postscript
