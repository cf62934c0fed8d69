#include "corvane/object.hpp"

#include <gtest/gtest.h>

#include "corvane/test_print.hpp"

#include <fmt/format.h>

namespace sarnitex::corvane {
namespace {

using O = CorvaneObject;

CorvaneDictionary dict(std::initializer_list<std::pair<const char*, O>> entries) {
  CorvaneDictionary d;
  for (const auto& [k, v] : entries) d.set(k, v);
  return d;
}

std::vector<std::string> keys(const CorvaneDictionary& d) {
  std::vector<std::string> out;
  for (const auto& [k, v] : d) out.push_back(k);
  return out;
}

TEST(CorvaneDictionaryTest, SetKeepsPlaceAndRemoveMovesTheLastEntry) {
  CorvaneDictionary d = dict({{"A", O::integer(1)}, {"B", O::integer(2)}, {"C", O::integer(3)}});
  auto old = d.set("B", O::integer(20));
  ASSERT_TRUE(old);
  EXPECT_EQ(*old, O::integer(2));
  EXPECT_EQ(keys(d), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(corvane_dict_remove(d, "A"), O::integer(1));
  EXPECT_EQ(keys(d), (std::vector<std::string>{"C", "B"}));
  EXPECT_FALSE(corvane_dict_remove(d, "Z"));
}

TEST(CorvaneDictionaryTest, LargeDictionariesStayConsistentThroughTheIndex) {
  CorvaneDictionary d;
  for (int i = 0; i < 200; ++i) d.set(fmt::format("K{}", i), O::integer(i));
  for (int i = 0; i < 200; i += 3) d.remove(fmt::format("K{}", i));
  CorvaneDictionary copy = d;
  for (int i = 0; i < 200; ++i) {
    const std::string key = fmt::format("K{}", i);
    const O* v = copy.find(key);
    if (i % 3 == 0) {
      EXPECT_EQ(v, nullptr) << key;
    } else {
      ASSERT_NE(v, nullptr) << key;
      EXPECT_EQ(*v, O::integer(i));
    }
  }
  EXPECT_EQ(copy, d);
}

TEST(CorvaneObjectTest, AccessorsNameTheKindFound) {
  EXPECT_EQ(corvane_object_into_integer(O::real(1.0f)).error(), CorvaneError::object_type("Integer", "Real"));
  EXPECT_EQ(corvane_object_as_string(O::name("x")).error(), CorvaneError::object_type("String", "Name"));
  EXPECT_EQ(corvane_object_as_reference(O::null()).error(), CorvaneError::object_type("Reference", "Null"));
  EXPECT_EQ(*corvane_object_into_integer(O::integer(-4)), -4);
  EXPECT_EQ(corvane_dict_get(CorvaneDictionary{}, "K\xFF").error(), CorvaneError::dict_key("K\xEF\xBF\xBD"));
}

TEST(CorvaneObjectTest, TypeNameFallsBackToLinearized) {
  CorvaneDictionary d = dict({{"Type", O::integer(1)}, {"Linearized", O::integer(1)}});
  EXPECT_EQ(*corvane_dict_type_name(d), "Linearized");
  EXPECT_FALSE(corvane_dict_has_type(d, "Linearized"));
  d.remove("Linearized");
  EXPECT_EQ(corvane_dict_type_name(d).error(), CorvaneError::dict_key("Linearized"));
  EXPECT_TRUE(corvane_dict_has_type(dict({{"Type", O::name("Page")}}), "Page"));
}

TEST(CorvaneObjectTest, StreamNewReplacesLengthInPlace) {
  CorvaneStream s = corvane_stream_new(dict({{"Length", O::integer(99)}, {"Filter", O::name("X")}}), Bytes(10, 'a'));
  EXPECT_EQ(keys(s.dict), (std::vector<std::string>{"Length", "Filter"}));
  EXPECT_EQ(*s.dict.find("Length"), O::integer(10));
  EXPECT_FALSE(s.start_position);
}

TEST(CorvaneDocumentTest, NewDocumentDefaults) {
  CorvaneDocument doc = corvane_document_new();
  EXPECT_EQ(doc.version, "1.4");
  EXPECT_EQ(doc.header_marker, "\xBB\xAD\xC0\xDE");
  EXPECT_TRUE(doc.objects.empty());
  EXPECT_TRUE(doc.trailer.empty());
  EXPECT_EQ(corvane_encrypt_dict(doc).error(), CorvaneError::dict_key("Encrypt"));
  doc.trailer.set("Encrypt", O::integer(3));
  EXPECT_EQ(corvane_encrypt_dict(doc).error(), CorvaneError::object_type("Reference", "Integer"));
  // A dictionary written directly in the trailer is the encryption dictionary.
  doc.trailer.set("Encrypt", O::dictionary({}));
  ASSERT_TRUE(corvane_encrypt_dict(doc));
  EXPECT_EQ(*corvane_encrypt_dict(doc), doc.trailer.find("Encrypt")->as_dict());
}

TEST(CorvaneDocumentTest, DereferenceFollowsChainsUpTo128) {
  CorvaneDocument doc;
  // 1 -> 2 -> ... -> 130 -> Integer 7
  for (std::uint32_t i = 1; i <= 130; ++i) doc.objects[{i, 0}] = O::reference({i + 1, 0});
  doc.objects[{131, 0}] = O::integer(7);
  auto direct = corvane_dereference(doc, O::integer(3));
  EXPECT_FALSE(direct->id);
  // 128 references in all: the value given (to 4) and 127 more up to 131.
  auto ok = corvane_dereference(doc, O::reference({4, 0}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->id, (CorvaneObjectId{131, 0}));
  EXPECT_EQ(*ok->object, O::integer(7));
  EXPECT_EQ(corvane_dereference(doc, O::reference({3, 0})).error(), CorvaneError(CorvaneError::Kind::ReferenceLimit));
  doc.objects[{200, 0}] = O::reference({200, 0});
  EXPECT_EQ(corvane_dereference(doc, O::reference({200, 0})).error(), CorvaneError(CorvaneError::Kind::ReferenceLimit));
  EXPECT_EQ(corvane_dereference(doc, O::reference({9, 9})).error(), CorvaneError::object_not_found({9, 9}));
}

// A page tree: page 10 with Parent 11, which has Parent 12, ...
CorvaneDocument page_tree(std::uint32_t parents, std::optional<std::uint32_t> loop_to = std::nullopt) {
  CorvaneDocument doc;
  doc.objects[{10, 0}] = O::dictionary(dict({{"Parent", O::reference({11, 0})},
                                             {"Resources", O::dictionary(dict({{"Font", O::dictionary(dict({
                                                                                    {"F1", O::reference({5000, 0})},
                                                                                    {"F9", O::integer(1)}}))}}))}}));
  for (std::uint32_t i = 0; i < parents; ++i) {
    CorvaneDictionary node;
    const bool last = i + 1 == parents;
    if (!last) node.set("Parent", O::reference({12 + i, 0}));
    if (last && loop_to) node.set("Parent", O::reference({*loop_to, 0}));
    if (i == 0) node.set("Resources", O::reference({6000, 0}));
    doc.objects[{11 + i, 0}] = O::dictionary(std::move(node));
  }
  doc.objects[{5000, 0}] = O::dictionary(dict({{"BaseFont", O::name("Own")}}));
  doc.objects[{5001, 0}] = O::dictionary(dict({{"BaseFont", O::name("Inherited")}}));
  doc.objects[{6000, 0}] = O::dictionary(dict({{"Font", O::dictionary(dict({{"F1", O::reference({5001, 0})},
                                                                          {"F2", O::reference({5001, 0})},
                                                                          {"F3", O::reference({9900, 0})}}))}}));
  return doc;
}

TEST(CorvanePageTest, OwnFontsShadowInheritedOnes) {
  CorvaneDocument doc = page_tree(2);
  auto fonts = corvane_page_fonts(doc, {10, 0});
  ASSERT_TRUE(fonts);
  ASSERT_EQ(fonts->size(), 2u);
  EXPECT_EQ(*fonts->at("F1")->find("BaseFont"), O::name("Own"));
  EXPECT_EQ(*fonts->at("F2")->find("BaseFont"), O::name("Inherited"));
  auto res = corvane_page_resources(doc, {10, 0});
  ASSERT_TRUE(res);
  EXPECT_NE(res->own, nullptr);
  EXPECT_EQ(res->ids, (std::vector<CorvaneObjectId>{{6000, 0}}));
}

TEST(CorvanePageTest, BrokenParentChains) {
  EXPECT_EQ(corvane_page_fonts(page_tree(3, 11), {10, 0}).error(), CorvaneError::reference_cycle({11, 0}));
  EXPECT_EQ(corvane_page_resources(page_tree(3, 11), {10, 0}).error(), CorvaneError::reference_cycle({11, 0}));
  EXPECT_TRUE(corvane_page_fonts(page_tree(100), {10, 0}));
  EXPECT_EQ(corvane_page_fonts(page_tree(101), {10, 0}).error(), CorvaneError(CorvaneError::Kind::RecursionLimit));
  auto none = corvane_page_fonts(page_tree(1), {77, 0});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace sarnitex::corvane
