#include "cos/parser.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

namespace sarnitex::cos {
namespace {

std::expected<Object, Error> parse(std::string_view text, std::size_t* end = nullptr) {
  Lexer lx(support::as_bytes(text));
  auto r = parse_object(lx);
  if (end) *end = lx.position;
  return r;
}

Object ok(std::string_view text) {
  auto r = parse(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message());
  return r ? std::move(*r) : Object();
}

std::string error_of(std::string_view text) {
  auto r = parse(text);
  EXPECT_FALSE(r) << text;
  return r ? "" : r.error().message();
}

TEST(Parser, Reals) {
  const std::pair<const char*, double> cases[] = {
      {"1.5e3", 1500}, {"1.5e", 1.5}, {".", 0}, {"-.5", -0.5}, {"+1.0", 1}, {"--1.5", -1.5}, {"1.2.3", 1.2},
      {"4.", 4},       {"1e5", 1e5},  {"99999999999999999999", 1e20}, {"1.0e999", INFINITY}};
  for (auto [text, value] : cases) {
    const Object o = ok(text);
    ASSERT_EQ(o.type(), Object::Type::Real) << text;
    EXPECT_EQ(*o.as_real(), value) << text;
  }
}

TEST(Parser, IntegersAndBadNumbers) {
  EXPECT_EQ(ok("--5").as_integer(), -5);
  EXPECT_EQ(ok("+7").as_integer(), 7);
  EXPECT_EQ(ok("++7").as_integer(), 7);
  EXPECT_EQ(error_of("---5"), "syntax error at byte 0: bad number ---5");
  EXPECT_EQ(error_of("+"), "syntax error at byte 0: bad number +");
  EXPECT_EQ(error_of("12a"), "syntax error at byte 0: bad number 12a");
  EXPECT_EQ(error_of("1\xFF"), "syntax error at byte 2: bad number");
  std::size_t end = 0;
  auto r = parse("-5 0 R", &end);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->as_integer(), -5);
  EXPECT_EQ(end, 2u);
}

TEST(Parser, References) {
  EXPECT_EQ(ok("12 0 R").as_reference(), (ObjectId{12, 0}));
  EXPECT_EQ(ok("12 70000 R").as_reference(), (ObjectId{12, 65535}));
  EXPECT_EQ(ok("12 99999999999 R").as_reference(), (ObjectId{12, 0}));
  std::size_t end = 0;
  auto obj = parse("12 0 obj", &end);
  EXPECT_EQ(obj->as_integer(), 12);
  EXPECT_EQ(end, 2u);
  auto big = parse("4294967296 0 R", &end);
  EXPECT_EQ(big->as_integer(), 4294967296);
  EXPECT_EQ(end, 10u);
  EXPECT_EQ(ok("12 0 %c\nR").as_reference(), (ObjectId{12, 0}));
  EXPECT_EQ(ok("12 %c").as_integer(), 12);
  EXPECT_EQ(ok("12 0 Rx").as_integer(), 12);
}

TEST(Parser, Strings) {
  EXPECT_EQ(ok("(a(b)c)").as_string()->bytes, "a(b)c");
  EXPECT_EQ(ok("(ab\\\ncd)").as_string()->bytes, "abcd");
  EXPECT_EQ(ok("(ab\\\r\ncd)").as_string()->bytes, "abcd");
  EXPECT_EQ(ok("(\\101)").as_string()->bytes, "A");
  EXPECT_EQ(ok("(\\777)").as_string()->bytes, "\xFF");
  EXPECT_EQ(ok("(\\0053)").as_string()->bytes, "\x05" "3");
  EXPECT_EQ(ok("(\\q)").as_string()->bytes, "q");
  EXPECT_EQ(ok("(a\r\nb\rc\nd)").as_string()->bytes, "a\nb\nc\nd");
  EXPECT_EQ(ok("(\\b\\f\\n\\r\\t\\(\\)\\\\)").as_string()->bytes, "\b\f\n\r\t()\\");
  EXPECT_FALSE(ok("(x)").as_string()->hex);
  EXPECT_EQ(error_of("(abc"), "syntax error at byte 4: unterminated string");
  EXPECT_EQ(error_of("(abc\\"), "syntax error at byte 5: unterminated string");

  const Object hex = ok("<4 1 4>");
  EXPECT_EQ(hex.as_string()->bytes, "\x41\x40");
  EXPECT_TRUE(hex.as_string()->hex);
  EXPECT_EQ(ok("<>").as_string()->bytes, "");
  EXPECT_EQ(error_of("<41G2>"), "syntax error at byte 4: invalid hex digit");
  EXPECT_EQ(error_of("<41"), "syntax error at byte 3: unterminated hex string");
}

TEST(Parser, Names) {
  EXPECT_EQ(ok("/A#42").as_name()->bytes, "AB");
  EXPECT_EQ(ok("/A#4").as_name()->bytes, "A#4");
  EXPECT_EQ(ok("/#").as_name()->bytes, "#");
  EXPECT_EQ(ok("/").as_name()->bytes, "");
  EXPECT_EQ(ok("/a#00b").as_name()->bytes, std::string("a\0b", 3));
  EXPECT_EQ(ok("/A/B").as_name()->bytes, "A");
}

TEST(Parser, KeywordsAndStrayBytes) {
  EXPECT_EQ(ok("true").as_bool(), true);
  EXPECT_EQ(ok("false").as_bool(), false);
  EXPECT_TRUE(ok(" null").is_null());
  EXPECT_EQ(error_of("endobj"), "syntax error at byte 0: unexpected keyword endobj");
  EXPECT_EQ(error_of("  )"), "syntax error at byte 2: unexpected byte 0x29");
  EXPECT_EQ(error_of(" \n% only\n"), "syntax error at byte 9: unexpected end of data");
}

TEST(Parser, Dictionaries) {
  Object d = ok("<< /A >>");
  ASSERT_TRUE(d.as_dictionary());
  ASSERT_TRUE(d.as_dictionary()->get("A"));
  EXPECT_TRUE(d.as_dictionary()->get("A")->is_null());

  d = ok("<</A 1 /B 2 /A 3>>");
  EXPECT_EQ(d.as_dictionary()->size(), 2u);
  EXPECT_EQ(d.as_dictionary()->find("A"), 0u);
  EXPECT_EQ(d.as_dictionary()->get_integer("A"), 3);

  d = ok("<< 5 /A 1 ) /B [1] >>");
  EXPECT_EQ(d.as_dictionary()->size(), 2u);
  EXPECT_EQ(d.as_dictionary()->get_integer("A"), 1);

  EXPECT_EQ(error_of("<< /A 1"), "syntax error at byte 7: unterminated dictionary");
  EXPECT_EQ(error_of("<< /A (x"), "syntax error at byte 8: unterminated string");
  EXPECT_EQ(error_of("[1 2"), "syntax error at byte 4: unterminated array");
}

TEST(Parser, NestingLimit) {
  const std::string ok128 = std::string(128, '[') + "7" + std::string(128, ']');
  Object o = ok(ok128);
  for (int i = 0; i < 127; ++i) o = Object((*o.as_array())[0]);
  ASSERT_EQ(o.as_array()->size(), 1u);
  EXPECT_EQ((*o.as_array())[0].as_integer(), 7);

  const std::string deep129 = std::string(129, '[') + "78" + std::string(129, ']');
  o = ok(deep129);
  for (int i = 0; i < 128; ++i) {
    ASSERT_EQ(o.as_array()->size(), 1u);
    o = Object((*o.as_array())[0]);
  }
  EXPECT_TRUE(o.as_array()->empty());

  const std::string dict128 = std::string(128, '[') + "<< /A 1 >>" + std::string(128, ']');
  EXPECT_EQ(error_of(dict128), "syntax error at byte 134: nesting too deep");
}

TEST(Parser, ValueLimit) {
  std::string many = "[";
  for (std::uint64_t i = 0; i < kMaxValuesPerParse; ++i) many += "1 ";
  many += "]";
  EXPECT_NE(error_of(many).find("object too large"), std::string::npos);
}

std::expected<IndirectObject, Error> read(const std::string& file, std::uint64_t offset = 0,
                                          LengthResolver resolver = no_length_resolver) {
  auto buf = std::make_shared<const Bytes>(support::to_bytes(file));
  return read_indirect_object(*buf, buf, offset, resolver, nullptr);
}

std::string data_of(const IndirectObject& o) {
  const Stream* s = o.object.as_stream();
  EXPECT_TRUE(s);
  if (!s) return {};
  EXPECT_EQ(s->dictionary.get_integer("Length"), static_cast<std::int64_t>(s->end - s->start));
  return std::string(support::as_chars(s->data()));
}

TEST(IndirectObject, HeaderAndPlainObjects) {
  auto r = read("  7 1 obj << /A 1 >> endobj");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->number, 7u);
  EXPECT_EQ(r->generation, 1u);
  EXPECT_EQ(r->object.as_dictionary()->get_integer("A"), 1);

  r = read("99999999999 70000 obj 5");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->number, 4294967295u);
  EXPECT_EQ(r->generation, 65535u);

  EXPECT_EQ(read("x 0 obj 1").error().message(), "syntax error at byte 0: expected object header");
  EXPECT_EQ(read("abc 1 0 obj 1", 4).value().number, 1u);
  EXPECT_EQ(read("1 0 R 1").error().message(), "syntax error at byte 4: expected 'obj'");
  EXPECT_EQ(read("1 0 obj endobj").error().message(), "syntax error at byte 8: unexpected keyword endobj");
  // A value that fails but is followed by endobj reads as null.
  r = read("1 0 obj ) endobj");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->object.is_null());
}

TEST(IndirectObject, StreamLengths) {
  // /Length 10 too large, data followed by endstream: cut at endstream, CR LF dropped.
  auto r = read("1 0 obj << /Length 15 >> stream\r\nhello\r\nendstream\nendobj\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(data_of(*r), "hello");

  // /Length pointing exactly at endobj and the next object header.
  r = read("1 0 obj << /Length 5 >> stream\nhelloendobj\n2 0 obj 1 endobj");
  ASSERT_TRUE(r);
  EXPECT_EQ(data_of(*r), "hello");

  // No /Length and no endstream anywhere.
  EXPECT_EQ(read("1 0 obj << >> stream\nhello").error().message(), "syntax error at byte 21: stream without endstream");

  // /Length reaching exactly the end of the file.
  r = read("1 0 obj << /Length 5 >> stream\nhello");
  ASSERT_TRUE(r);
  EXPECT_EQ(data_of(*r), "hello");

  // Five bytes followed by other bytes, no endstream later: those five.
  r = read("1 0 obj << /Length 5 >> stream\nhelloXYZ more");
  ASSERT_TRUE(r);
  EXPECT_EQ(data_of(*r), "hello");

  // An indirect /Length through the resolver; the result has a direct one.
  LengthResolver four{[](const void*, std::uint32_t n, std::uint16_t) -> std::optional<std::int64_t> {
                        return n == 9 ? std::optional<std::int64_t>(4) : std::nullopt;
                      },
                      nullptr};
  r = read("1 0 obj << /Length 9 0 R >> stream\nhellendstream", 0, four);
  ASSERT_TRUE(r);
  EXPECT_EQ(data_of(*r), "hell");

  // Spaces after the keyword are skipped only before an end of line.
  r = read("1 0 obj << /Length 3 >> stream  \nabc\nendstream");
  EXPECT_EQ(data_of(*r), "abc");
  r = read("1 0 obj << /Length 5 >> stream  abc\nendstream");
  EXPECT_EQ(data_of(*r), "  abc");
  r = read("1 0 obj << /Length 3 >> stream\rabc endstream");
  EXPECT_EQ(data_of(*r), "abc");
}

TEST(IndirectObject, EndstreamIndexGivesTheSameEnds) {
  const std::string file = "1 0 obj << >> stream\nabc\nendstream endobj 2 0 obj << >> stream\nxy\r\nendstream";
  auto buf = std::make_shared<const Bytes>(support::to_bytes(file));
  EndstreamIndex index;
  for (std::uint64_t at : {std::uint64_t{0}, std::uint64_t{file.find("2 0 obj")}}) {
    auto a = read_indirect_object(*buf, buf, at, no_length_resolver, &index);
    auto b = read_indirect_object(*buf, buf, at, no_length_resolver, nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(data_of(*a), data_of(*b));
  }
  EXPECT_EQ(index.positions(*buf).size(), 2u);
  // Without the shared buffer the data is copied.
  auto c = read_indirect_object(*buf, nullptr, 0, no_length_resolver, nullptr);
  ASSERT_TRUE(c);
  EXPECT_NE(c->object.as_stream()->buffer, buf);
  EXPECT_EQ(data_of(*c), "abc");
}

TEST(IndirectObject, SyntaxEndBoundsTheObjectNotTheStreamData) {
  const std::string file =
      "1 0 obj (runs on\n2 0 obj ) endobj\n"
      "3 0 obj << /Length 16 >> stream\n4 0 obj 1 endobj\nendstream endobj\n"
      "5 0 obj << /A 1\n6 0 obj 6 endobj";
  auto buf = std::make_shared<const Bytes>(support::to_bytes(file));
  auto read_bounded = [&](std::string_view header, std::string_view next) {
    const std::uint64_t end = next.empty() ? kNoSyntaxEnd : file.find(next);
    return read_indirect_object(*buf, buf, file.find(header), no_length_resolver, nullptr, end);
  };
  // Unbounded, the string runs over the next header; bounded, it ends there.
  EXPECT_EQ(read_bounded("1 0 obj", "").value().object.as_string()->bytes, "runs on\n2 0 obj ");
  EXPECT_FALSE(read_bounded("1 0 obj", "2 0 obj"));
  // A stream's dictionary lies before the bound; its data may pass it.
  auto stream = read_bounded("3 0 obj", "4 0 obj");
  ASSERT_TRUE(stream);
  EXPECT_EQ(data_of(*stream), "4 0 obj 1 endobj");
  // A dictionary cut by the bound fails instead of taking the next object in.
  EXPECT_FALSE(read_bounded("5 0 obj", "6 0 obj"));
  // An offset at or past the bound has no header to read.
  EXPECT_EQ(read_indirect_object(*buf, buf, file.find("6 0 obj"), no_length_resolver, nullptr, file.find("5 0 obj"))
                .error()
                .message(),
            fmt::format("syntax error at byte {}: expected object header", file.find("6 0 obj")));
}

TEST(EndstreamFollows, Cases) {
  auto follows = [](std::string_view s) { return endstream_follows(support::as_bytes(s), 0); };
  EXPECT_TRUE(follows("\nendstream"));
  EXPECT_TRUE(follows(""));
  EXPECT_TRUE(follows("  % c"));
  EXPECT_TRUE(follows("endobj 3 0 obj"));
  EXPECT_TRUE(follows("endstrea endobj xref"));
  EXPECT_TRUE(follows("endobj trailer"));
  EXPECT_FALSE(follows("endobj 3 x obj"));
  EXPECT_FALSE(follows("junk"));
  EXPECT_FALSE(follows("endstreamx"));
}

TEST(FindBytes, FirstAndLastOccurrence) {
  const auto d = support::as_bytes("xxstartxref yy startxref zz");
  EXPECT_EQ(find_bytes(d, "startxref", 0), 2u);
  EXPECT_EQ(find_bytes(d, "startxref", 3), 15u);
  EXPECT_EQ(find_bytes(d, "startxref", 0, 23), 2u);
  EXPECT_EQ(find_bytes(d, "startxref", 16), std::nullopt);
  EXPECT_EQ(find_bytes(d, "startxref", 3, 23), std::nullopt);
  EXPECT_EQ(rfind_bytes(d, "startxref", 0, d.size()), 15u);
  EXPECT_EQ(rfind_bytes(d, "startxref", 0, 23), 2u);
  EXPECT_EQ(find_bytes(d, "q", 0), std::nullopt);
  EXPECT_EQ(find_bytes(d, "zz", 0), d.size() - 2);
}

}  // namespace
}  // namespace sarnitex::cos
