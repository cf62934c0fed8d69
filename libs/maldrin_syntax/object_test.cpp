#include "maldrin_syntax/object.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/test_support.hpp"

namespace sarnitex::maldrin_syntax {
namespace {

using testing::reader_over;
using Kind = SyntaxObject::Kind;

TEST(Objects, ParseObjectDispatchAndPositions) {
  struct Case {
    std::string_view in;
    std::optional<Kind> kind;
    std::uint64_t pos;
    bool at_end;
  } cases[] = {
      {"null", Kind::Null, 4, false},      {"nul", std::nullopt, 0, true},    {"nullx", Kind::Null, 4, false},
      {"bar ", Kind::Null, 3, false},      {"endobj\n", Kind::Null, 6, false}, {"foo", std::nullopt, 0, false},
      {"nil", std::nullopt, 0, false},     {"<", std::nullopt, 0, true},      {"<48>", Kind::String, 4, false},
      {"<</A 1>> %c\n x", Kind::Dictionary, 13, false},                      {"[1 2 3]", Kind::Array, 7, false},
      {"truex", Kind::Boolean, 4, false},  {"(s)", Kind::String, 3, false},   {"/N", Kind::Name, 2, true},
      {"-1.5 ", Kind::Number, 4, false},   {"1e5", std::nullopt, 0, false},   {"[1 2", std::nullopt, 0, true},
      {" 1", std::nullopt, 0, false},      {"%c", std::nullopt, 0, false},    {")", std::nullopt, 0, false},
      {"{", std::nullopt, 0, false},       {"R", Kind::Null, 1, true},
  };
  const SyntaxContext none;
  for (const auto& c : cases) {
    SyntaxReader r = reader_over(c.in);
    auto o = r.parse_object(none);
    ASSERT_EQ(o.has_value(), c.kind.has_value()) << c.in;
    if (o) {
      EXPECT_EQ(o->kind(), *c.kind) << c.in;
    }
    EXPECT_EQ(r.pos, c.pos) << c.in;
    EXPECT_EQ(r.at_end, c.at_end) << c.in;
  }
}

TEST(Objects, DictionaryFollowedByStreamGoesToTheStreamReader) {
  const SyntaxContext none;
  SyntaxReader r = reader_over("<</Length 5>> stream\nhello\nendstream x");
  auto o = r.parse_object(none);
  ASSERT_TRUE(o);
  ASSERT_EQ(o->kind(), Kind::Stream);
  EXPECT_EQ(testing::str(o->get_if<SyntaxStream>()->data()), "hello");
  // "stream" followed directly by other letters still goes to the stream
  // reader, whose header test then fails.
  SyntaxReader x = reader_over("<<>> streamX");
  EXPECT_FALSE(x.parse_object(none));
}

TEST(Objects, ArraysAreViewsAndNestTo128) {
  const SyntaxContext none;
  SyntaxReader r = reader_over("[1 2 3]");
  auto a = r.parse_object(none);
  EXPECT_EQ(testing::str(a->get_if<SyntaxArray>()->bytes()), "1 2 3");
  SyntaxReader e = reader_over("[]");
  EXPECT_TRUE(e.parse_array(none)->bytes().empty());
  for (int n : {128, 129}) {
    const std::string s = std::string(n, '[') + std::string(n, ']');
    SyntaxReader d = reader_over(s);
    EXPECT_EQ(d.parse_object(none).has_value(), n == 128) << n;
    EXPECT_EQ(d.depth, 0u);
  }
}

TEST(Objects, ReferencesAndHeaders) {
  struct Case {
    std::string_view in;
    bool header;  // parse_object_id instead of parse_ref
    std::optional<SyntaxObjRef> ref;
    std::uint64_t pos;
  } cases[] = {
      {"12 0 R", false, SyntaxObjRef{12, 0}, 6},
      {"1 %c\n 0 R", false, SyntaxObjRef{1, 0}, 9},
      {"1.5 0 R", false, SyntaxObjRef{1, 0}, 7},
      {"-1 0 R", false, SyntaxObjRef{4294967295u, 0}, 6},
      {"1 0R", false, std::nullopt, 2},
      {"12 0 obj", true, SyntaxObjRef{12, 0}, 8},
      {"12 0 X", false, std::nullopt, 5},
      {"12 X", false, std::nullopt, 3},
      {"X", false, std::nullopt, 0},
      {"7 2147483648 obj", true, std::nullopt, 2},
  };
  for (const auto& c : cases) {
    SyntaxReader r = reader_over(c.in);
    auto ref = c.header ? r.parse_object_id() : r.parse_ref();
    EXPECT_EQ(ref, c.ref) << c.in;
    EXPECT_EQ(r.pos, c.pos) << c.in;
  }
}

TEST(Objects, Rectangles) {
  const SyntaxContext none;
  auto rect = [&](std::string_view in) { return reader_over(in).parse_rect(none); };
  EXPECT_EQ(rect("[0 0 612 792]"), (SyntaxRect{0, 0, 612, 792}));
  EXPECT_EQ(rect("[612 792 0 0]"), (SyntaxRect{0, 0, 612, 792}));
  EXPECT_EQ(rect("[1 2 3 4 5]"), (SyntaxRect{1, 2, 3, 4}));
  EXPECT_EQ(rect("[0 0 0.1 1]")->x1, static_cast<double>(0.1f));
  SyntaxReader short_rect = reader_over("[1 2 3] x");
  EXPECT_FALSE(short_rect.parse_rect(none));
  EXPECT_EQ(short_rect.pos, 7u);
  SyntaxReader open = reader_over("[1 2 3");
  EXPECT_FALSE(open.parse_rect(none));
  EXPECT_EQ(open.pos, 0u);
}

TEST(Objects, IterationStopsAtAnElementOfAnotherKind) {
  const SyntaxContext none;
  SyntaxArray a = *reader_over("[1 (a) 2]").parse_array(none);
  SyntaxArrayIter it = a.iter();
  EXPECT_EQ(it.next<float>(), 1.0f);
  EXPECT_FALSE(it.next<float>());
  EXPECT_EQ(it.reader().pos, 2u);  // back before "(a)"
  EXPECT_TRUE(it.next<SyntaxObject>());
  EXPECT_EQ(it.next<std::uint8_t>(), 2);

  // References are handed back by next_or_ref and unresolvable without a
  // document; "[+ ]" has an element that skipping accepts and parsing not.
  SyntaxArrayIter refs = reader_over("[5 0 R /X]").parse_array(none)->iter();
  auto first = refs.next_or_ref();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<SyntaxObjRef>(*first), (SyntaxObjRef{5, 0}));
  EXPECT_EQ(std::get<SyntaxObject>(*refs.next_or_ref()).kind(), Kind::Name);
  EXPECT_FALSE(refs.next_or_ref());
  SyntaxArrayIter unresolved = reader_over("[5 0 R]").parse_array(none)->iter();
  EXPECT_FALSE(unresolved.next<SyntaxObject>());
  SyntaxArrayIter plus = reader_over("[+ ]").parse_array(none)->iter();
  EXPECT_FALSE(plus.next_or_ref());
}

TEST(Objects, Equality) {
  const SyntaxContext none;
  auto obj = [&](std::string_view in) { return *reader_over(in).parse_object(none); };
  EXPECT_FALSE(obj("1").equals(obj("1.0")));
  EXPECT_TRUE(obj("1.0").equals(obj("1.")));
  EXPECT_TRUE(obj("(a)").equals(obj("<61>")));
  EXPECT_FALSE(obj("<</A 1>>").equals(obj("<< /A 1 >>")));
  EXPECT_TRUE(obj("[1  2]").equals(obj("[1  2]")));
  EXPECT_TRUE(obj("null").equals(obj("endobj")));
  EXPECT_FALSE(obj("/a").equals(obj("(a)")));
  const SyntaxObject copy = obj("/A#42").clone();
  EXPECT_TRUE(copy.equals(obj("/AB")));
}

}  // namespace
}  // namespace sarnitex::maldrin_syntax
