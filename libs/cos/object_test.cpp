#include "cos/object.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sarnitex::cos {
namespace {

std::string key(int i) { return "K" + std::to_string(i); }

TEST(Dictionary, IndexIsBuiltAtTheThirtySecondKeyAndAgreesWithAScan) {
  Dictionary d;
  for (int i = 0; i < 31; ++i) d.set(key(i), Object(i));
  EXPECT_FALSE(d.has_index());
  d.set(key(5), Object(500));  // an existing key does not add
  EXPECT_FALSE(d.has_index());
  d.set(key(31), Object(31));
  ASSERT_TRUE(d.has_index());
  for (int i = 0; i < 32; ++i) {
    ASSERT_EQ(d.find(key(i)), static_cast<std::size_t>(i)) << i;
    EXPECT_EQ(d.at(i).key, key(i));
  }
  EXPECT_EQ(d.get_integer(key(5)), 500);
  EXPECT_FALSE(d.find("missing"));

  // Removal keeps the index exact; a copy keeps it too.
  ASSERT_TRUE(d.remove(key(0)));
  Dictionary copy = d;
  for (const Dictionary* x : {&d, &copy}) {
    EXPECT_TRUE(x->has_index());
    EXPECT_FALSE(x->find(key(0)));
    for (int i = 1; i < 32; ++i) EXPECT_EQ(x->find(key(i)), static_cast<std::size_t>(i - 1));
  }
}

TEST(Dictionary, SetKeepsPositionAndRemoveShifts) {
  for (bool indexed : {false, true}) {
    Dictionary d;
    if (indexed)
      for (int i = 0; i < 40; ++i) d.set(key(100 + i), Object(i));
    const std::size_t base = d.size();
    d.set("A", Object(1));
    d.set("B", Object(2));
    d.set("C", Object(3));
    d.set("A", Object(9));
    EXPECT_EQ(d.find("A"), base);
    EXPECT_EQ(d.get_integer("A"), 9);
    auto removed = d.remove("A");
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->as_integer(), 9);
    EXPECT_EQ(d.find("B"), base);
    EXPECT_EQ(d.find("C"), base + 1);
    EXPECT_FALSE(d.remove("A"));
  }
}

TEST(Dictionary, TypedGettersFollowNoReference) {
  Dictionary d;
  d.set("R3", Object(3.0));
  d.set("R35", Object(3.5));
  d.set("Big", Object(1e300));
  d.set("NaN", Object(std::numeric_limits<double>::quiet_NaN()));
  d.set("N", Object::name("X"));
  d.set("Ref", Object::reference(4, 0));
  EXPECT_EQ(d.get_integer("R3"), 3);
  EXPECT_EQ(d.get_integer("R35"), std::nullopt);
  EXPECT_EQ(d.get_integer("Big"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(d.get_integer("NaN"), std::nullopt);
  EXPECT_EQ(d.get_integer("N"), std::nullopt);
  EXPECT_EQ(d.get_integer("Ref"), std::nullopt);
  EXPECT_EQ(d.get_name("N"), "X");
  EXPECT_EQ(d.get_name("Ref"), std::nullopt);
  EXPECT_EQ(d.get_reference("Ref"), (ObjectId{4, 0}));
}

TEST(Object, StructuralEquality) {
  EXPECT_FALSE(Object(1).eq(Object(1.0)));
  const Object nan(std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(nan.eq(nan));
  EXPECT_TRUE(Object(0.0).eq(Object(-0.0)));
  Dictionary ab, ba;
  ab.set("A", Object(1));
  ab.set("B", Object(2));
  ba.set("B", Object(2));
  ba.set("A", Object(1));
  EXPECT_FALSE(Object(ab).eq(Object(ba)));
  EXPECT_TRUE(Object(ab).eq(Object(ab)));
  EXPECT_FALSE(Object::string("ab").eq(Object::string("ab", true)));
  EXPECT_TRUE(Object::reference(1, 2).eq(Object::reference(1, 2)));
  EXPECT_FALSE(Object::reference(1, 2).eq(Object::reference(1, 3)));
}

TEST(Stream, UnusableRangeReadsEmptyAndComparesByData) {
  auto buf = std::make_shared<const Bytes>(Bytes{'a', 'b', 'c'});
  const Stream reversed(Dictionary{}, buf, 2, 1);
  const Stream past(Dictionary{}, buf, 1, 9);
  const Stream empty = Stream::make(Dictionary{}, {});
  EXPECT_TRUE(reversed.data().empty());
  EXPECT_TRUE(past.data().empty());
  EXPECT_TRUE(Object(reversed).eq(Object(empty)));
  EXPECT_TRUE(Object(past).eq(Object(reversed)));
  const Stream bc(Dictionary{}, buf, 1, 3);
  EXPECT_TRUE(Object(bc).eq(Object(Stream::make(Dictionary{}, Bytes{'b', 'c'}))));
  // Copies share the buffer.
  Object copy = Object(bc).clone();
  EXPECT_EQ(copy.as_stream()->buffer, buf);
}

std::string utf8_of(const Object& o) { return o.as_string()->bytes; }

TEST(TextString, Encoding) {
  EXPECT_EQ(utf8_of(Object::text_string("Hello")), "Hello");
  EXPECT_EQ(utf8_of(Object::text_string("a\tb\n")), "a\tb\n");
  EXPECT_EQ(utf8_of(Object::text_string("\xC3\xBC")), std::string("\xFE\xFF\x00\xFC", 4));
  // A character above U+FFFF becomes a surrogate pair.
  EXPECT_EQ(utf8_of(Object::text_string("\xF0\x9F\x98\x80")), std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6));
  EXPECT_FALSE(Object::text_string("\xC3\xBC").as_string()->hex);
}

TEST(TextString, DecodingForms) {
  struct Case {
    std::string bytes, text;
  };
  const Case cases[] = {
      {std::string("\xFE\xFF\x00\x41\xD8\x00", 6), "A\xEF\xBF\xBD"},
      {std::string("\xFE\xFF\x00\x41\x00", 5), "A"},
      {std::string("\xFE\xFF\xD8\x00\x00\x42", 6), "\xEF\xBF\xBD" "B"},  // the unit after is read again
      {"\x80", "\xE2\x80\xA2"},
      {"\x9F", "\xEF\xBF\xBD"},
      {"\xA0", "\xE2\x82\xAC"},
      {"\x18", "\xCB\x98"},
      {"\xAD", "\xC2\xAD"},
      {"\xEF\xBB\xBF\x41", "A"},
      {"\xEF\xBB\xBF\x41\xFF", "A\xEF\xBF\xBD"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE9", "\xC3\xA9"},
      {std::string("\xFE\xFF\xFE\xFF\x00\x41", 6), "A"},
      {std::string("\xFE\xFF\x00\x41\xFE\xFF", 6), "A\xEF\xBB\xBF"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_text_string(std::string_view(c.bytes)), c.text) << c.text;
    EXPECT_TRUE(text_string_equals(support::as_bytes(c.bytes), c.text)) << c.text;
  }
  EXPECT_FALSE(text_string_equals(support::as_bytes("AB"), "A"));
  EXPECT_FALSE(text_string_equals(support::as_bytes("A"), "AB"));
}

TEST(Error, Messages) {
  EXPECT_EQ(Error::missing_object(12).message(), "object 12 is missing");
  EXPECT_EQ(Error::not_a_dictionary({12, 3}).message(), "object 12 3 R is not a dictionary");
  EXPECT_EQ(Error::syntax("bad number", 7).message(), "syntax error at byte 7: bad number");
  EXPECT_EQ(Error::decode("x").message(), "stream data could not be decoded: x");
  EXPECT_EQ(Error::not_pdf().message(), "not a PDF file (no %PDF- header)");
  EXPECT_EQ(Error::unsupported_security("y").message(), "unsupported security: y");
  EXPECT_EQ(Error::lock_poisoned().message(), "internal lock poisoned");
}

TEST(EstimatedSize, CountsOwnedBytesAndCapsDepth) {
  Dictionary d;
  d.set("Ab", Object::string("xyz"));
  EXPECT_EQ(estimated_size(Object(d), nullptr), 56u + 96 + 2 + 56 + 3);
  auto source = std::make_shared<const Bytes>(Bytes(100, 'x'));
  const Object in_source(Stream(Dictionary{}, source, 10, 30));
  EXPECT_EQ(estimated_size(in_source, source.get()), 56u);
  EXPECT_EQ(estimated_size(in_source, nullptr), 56u + 20);
  Object deep;
  for (int i = 0; i < 300; ++i) deep = Object(Array{std::move(deep)});
  EXPECT_EQ(estimated_size(deep, nullptr), ~std::uint64_t{0});
}

}  // namespace
}  // namespace sarnitex::cos
