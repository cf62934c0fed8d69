// The document-access interface over both readers: every case runs through
// the object-layer source and the secondary reader's source made from the
// same bytes, and they must agree except where their reference limits
// differ by one lookup.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "corvane/reader.hpp"
#include "render/convert_object.hpp"
#include "render/doc_source.hpp"
#include "render/object_layer_source.hpp"
#include "testsupport/pdf_builder.hpp"

namespace sarnitex::render {
namespace {

using testsupport::PdfBuilder;

// A file of the given objects, its trailer /Root 1 0 R unless told otherwise.
std::string file_of(const std::vector<std::pair<std::uint64_t, std::string>>& objects,
                    std::string trailer = "/Root 1 0 R") {
  PdfBuilder b;
  for (const auto& [n, body] : objects) b.object(n, body);
  b.xref_table(trailer);
  return b.str();
}

struct Sources {
  std::unique_ptr<ObjectLayerSource> object_layer;
  std::unique_ptr<SecondaryReaderSource> secondary;
};

Sources sources_of(const std::string& text) {
  auto bytes = std::make_shared<const support::Bytes>(support::to_bytes(text));
  Sources s;
  auto opened = ObjectLayerSource::open(bytes, std::nullopt);
  if (!opened) ADD_FAILURE() << "object layer: " << opened.error();
  else s.object_layer = std::move(*opened);
  auto read = corvane::corvane_read_document(support::ByteView(*bytes));
  if (!read) ADD_FAILURE() << "secondary reader: " << read.error().message();
  else s.secondary = std::make_unique<SecondaryReaderSource>(std::move(*read));
  return s;
}

std::vector<const DocSource*> both(const Sources& s) { return {s.object_layer.get(), s.secondary.get()}; }

std::vector<std::uint32_t> page_numbers(const DocSource& source) {
  std::vector<std::uint32_t> out;
  for (const CorvaneObjectId& id : source.pages()) out.push_back(id.number);
  return out;
}

TEST(DocSource, PageTreeWalkKeepsOrderAndSkipsRepeatsLoopsAndDirectKids) {
  // Page 5 twice, the /Pages node 2 listed as its own kid, a direct
  // dictionary kid, a nested node 6 between the pages.
  const std::string text = file_of({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 2 0 R << /Type /Page >> 6 0 R 5 0 R 5 0 R] /Count 4 >>"},
      {3, "<< /Type /Page /Parent 2 0 R >>"},
      {4, "<< /Type /Page /Parent 6 0 R >>"},
      {5, "<< /Type /Page /Parent 2 0 R >>"},
      {6, "<< /Type /Pages /Parent 2 0 R /Kids 7 0 R >>"},
      {7, "[4 0 R]"},
  });
  const Sources s = sources_of(text);
  for (const DocSource* source : both(s)) {
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(page_numbers(*source), (std::vector<std::uint32_t>{3, 4, 5}));
  }
  EXPECT_FALSE(s.object_layer->incomplete());
}

TEST(DocSource, DirectRootIsNotACatalog) {
  PdfBuilder b;
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R >>");
  b.xref_table("/Root << /Type /Catalog /Pages 2 0 R >>");
  // The object layer refuses such a file; the secondary reader reads it.
  auto bytes = std::make_shared<const support::Bytes>(b.bytes());
  EXPECT_FALSE(ObjectLayerSource::open(bytes, std::nullopt));
  auto read = corvane::corvane_read_document(support::ByteView(*bytes));
  ASSERT_TRUE(read) << read.error().message();
  const SecondaryReaderSource source(std::move(*read));
  auto catalog = source.catalog();
  ASSERT_FALSE(catalog);
  EXPECT_EQ(catalog.error().message(), "object has wrong type; expected type Reference but found type Dictionary");
  EXPECT_TRUE(source.pages().empty());
}

TEST(DocSource, PagesBelowDepth256AreLost) {
  // Pages nodes 2 .. 301 nested one in the next; each holds one page of its
  // own (numbers from 1002), so node k at depth k - 2 holds page 1000 + k.
  std::vector<std::pair<std::uint64_t, std::string>> objects{{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
  for (int k = 2; k <= 301; ++k) {
    const std::string next = k < 301 ? fmt::format(" {} 0 R", k + 1) : "";
    objects.emplace_back(k, fmt::format("<< /Type /Pages /Kids [{} 0 R{}] >>", 1000 + k, next));
    objects.emplace_back(1000 + k, "<< /Type /Page >>");
  }
  const Sources s = sources_of(file_of(objects));
  for (const DocSource* source : both(s)) {
    ASSERT_NE(source, nullptr);
    const std::vector<std::uint32_t> pages = page_numbers(*source);
    // Nodes at depth 0 .. 256 are walked, and their pages (one level
    // deeper) are kept up to depth 256: nodes 2 .. 257.
    ASSERT_EQ(pages.size(), 256u);
    EXPECT_EQ(pages.front(), 1002u);
    EXPECT_EQ(pages.back(), 1257u);
  }
}

TEST(DocSource, ReferenceChainOf128ResolvesOnlyThroughTheSecondaryReader) {
  // Objects 10 .. 136 each refer to the next; 137 is the dictionary, so the
  // value "10 0 R" reaches it through 128 lookups.
  std::vector<std::pair<std::uint64_t, std::string>> objects{{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                                             {2, "<< /Type /Pages /Kids [] >>"}};
  for (int n = 10; n <= 136; ++n) objects.emplace_back(n, fmt::format("{} 0 R", n + 1));
  objects.emplace_back(137, "<< /Found true >>");
  const Sources s = sources_of(file_of(objects));
  ASSERT_TRUE(s.object_layer && s.secondary);
  const CorvaneObject value = CorvaneObject::reference({10, 0});
  auto through_secondary = s.secondary->dereference(value);
  ASSERT_TRUE(through_secondary) << through_secondary.error().message();
  EXPECT_TRUE(through_secondary->was_reference);
  EXPECT_EQ(through_secondary->id, (CorvaneObjectId{137, 0}));
  ASSERT_NE(through_secondary->object->as_dict(), nullptr);

  auto through_layer = s.object_layer->dereference(value);
  ASSERT_FALSE(through_layer);
  EXPECT_EQ(through_layer.error().message(), "dereferencing object reached limit, may indicate a reference cycle");
  // One link shorter resolves through both.
  const CorvaneObject from_11 = CorvaneObject::reference({11, 0});
  auto shorter = s.object_layer->dereference(from_11);
  ASSERT_TRUE(shorter);
  EXPECT_EQ(shorter->id, (CorvaneObjectId{137, 0}));
  // A plain value comes back unchanged.
  const CorvaneObject seven = CorvaneObject::integer(7);
  auto plain = s.object_layer->dereference(seven);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->was_reference);
  EXPECT_EQ(*plain->object->as_integer(), 7);
}

TEST(DocSource, LookupsByIdCheckTheGenerationAndTheKind) {
  const std::string text = file_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                    {2, "<< /Type /Pages /Kids [] >>"},
                                    {3, "[1 2]"},
                                    {4, "<< /Length 0 >>\nstream\n\nendstream"}});
  const Sources s = sources_of(text);
  for (const DocSource* source : both(s)) {
    ASSERT_NE(source, nullptr);
    auto wrong_generation = source->object(2, 1);
    ASSERT_FALSE(wrong_generation);
    EXPECT_EQ(wrong_generation.error().message(), "object ID 2 1 not found");
    EXPECT_EQ(source->object(99, 0).error().message(), "object ID 99 0 not found");
    EXPECT_EQ(source->dictionary(3, 0).error().message(),
              "object has wrong type; expected type Dictionary but found type Array");
    EXPECT_EQ(source->dictionary(4, 0).error().message(),
              "object has wrong type; expected type Dictionary but found type Stream");
    ASSERT_TRUE(source->catalog());
    EXPECT_FALSE(source->is_encrypted());
  }
  EXPECT_FALSE(s.object_layer->incomplete());
}

TEST(DocSource, PageFontsLetThePageWinAndIgnoreInlineResourcesAbove) {
  const std::string text = file_of({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources 8 0 R >>"},
      {3, "<< /Type /Page /Parent 4 0 R /Resources << /Font << /F1 5 0 R /F2 << /Type /Font /Own true >> >> >> >>"},
      {4, "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] /Resources << /Font << /F9 6 0 R >> >> >>"},
      {5, "<< /Type /Font /Name /PageF1 >>"},
      {6, "<< /Type /Font /Name /InlineAbove >>"},
      {7, "<< /Type /Font /Name /RootF1 >>"},
      {8, "<< /Font << /F1 7 0 R /F3 7 0 R >> >>"},
  });
  const Sources s = sources_of(text);
  for (const DocSource* source : both(s)) {
    ASSERT_NE(source, nullptr);
    auto fonts = source->page_fonts(3, 0);
    ASSERT_TRUE(fonts) << fonts.error().message();
    std::vector<std::string> names;
    for (const auto& [name, dict] : *fonts) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"F1", "F2", "F3"}));
    EXPECT_EQ(fonts->at("F1")->find("Name")->as_name()->bytes, "PageF1");
  }
}

TEST(DocSource, ParentChainsAreBounded) {
  // A loop 3 -> 4 -> 3, and a chain of 150 nodes above page 20.
  std::vector<std::pair<std::uint64_t, std::string>> objects{
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] >>"},
      {3, "<< /Type /Page /Parent 4 0 R >>"},
      {4, "<< /Type /Pages /Parent 3 0 R >>"},
      {20, "<< /Type /Page /Parent 21 0 R >>"},
  };
  for (int n = 21; n < 171; ++n) objects.emplace_back(n, fmt::format("<< /Type /Pages /Parent {} 0 R >>", n + 1));
  objects.emplace_back(171, "<< /Type /Pages >>");
  const Sources s = sources_of(file_of(objects));
  ASSERT_TRUE(s.object_layer);
  EXPECT_EQ(s.object_layer->page_fonts(3, 0).error().message(), "reference cycle with object ID 3 0");
  EXPECT_EQ(s.object_layer->page_fonts(20, 0).error().message(),
            "object graph traversal reached the nesting-depth limit, may indicate a reference cycle");
}

TEST(DocSource, DeepestNestingTheParserKeepsConverts) {
  // 129 levels (0 to 128) convert; the object layer's parser keeps no
  // deeper level, so a 130-level object reaches the conversion cut short.
  const std::string text = file_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                    {2, "<< /Type /Pages /Kids [] >>"},
                                    {3, std::string(130, '[') + std::string(130, ']')},
                                    {4, std::string(129, '[') + std::string(129, ']')}});
  const Sources s = sources_of(text);
  ASSERT_TRUE(s.object_layer);
  auto deepest = s.object_layer->object(4, 0);
  ASSERT_TRUE(deepest);
  EXPECT_TRUE((*deepest)->as_array());
  EXPECT_FALSE(s.object_layer->incomplete());
  auto too_deep = s.object_layer->object(3, 0);
  int levels = 0;
  if (too_deep) {
    for (const CorvaneObject* o = *too_deep; o && o->as_array(); o = o->as_array()->empty() ? nullptr : &o->as_array()->front()) ++levels;
  }
  EXPECT_LE(levels, 129);
}

// Repaired files: only the rebuild after a last update without /Prev is
// accepted by the object-layer source.
TEST(DocSource, ObjectLayerSourceRefusesRepairsButTheMissingPrevRebuild) {
  // The missing-/Prev rebuild (two startxref, one table, a catalog whose
  // page tree that table cannot reach) is accepted whatever else was noted.
  PdfBuilder prev;
  prev.object(1, "<< /Type /Catalog >>");
  prev.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  prev.raw("startxref\n0\n%%EOF\n");
  prev.xref_table("/Root 1 0 R");
  auto opened =
      ObjectLayerSource::open(std::make_shared<const support::Bytes>(support::to_bytes(prev.str())), std::nullopt);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE((*opened)->catalog());

  // Any other repair is refused: here a missing header.
  PdfBuilder broken("");
  broken.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  broken.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  broken.xref_table("/Root 1 0 R");
  auto refused = ObjectLayerSource::open(std::make_shared<const support::Bytes>(support::to_bytes(broken.str())),
                                         std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the structure requires compatibility repair");
}

// What was read before a mark stays where it is; what was read after it is
// let go at the end of the scope (or by a trim once past the bytes kept) and
// read again, equal, when asked for. The secondary reader lets nothing go.
TEST(DocSource, ObjectLayerSourceLetsGoOfWhatItReadAfterAMark) {
  std::vector<std::pair<std::uint64_t, std::string>> objects{{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                                             {2, "<< /Type /Pages /Kids [] /Count 0 >>"}};
  for (int n = 10; n < 20; ++n) objects.emplace_back(n, fmt::format("[{} (text number {}) /Name{}]", n, n, n));
  const Sources s = sources_of(file_of(objects));
  ASSERT_TRUE(s.object_layer);
  const ObjectLayerSource& source = *s.object_layer;
  auto kept = source.object(10, 0);
  ASSERT_TRUE(kept);
  const CorvaneObject* kept_pointer = *kept;
  const CorvaneObject kept_value = **kept;
  ASSERT_EQ(source.held_objects(), 1u);
  const std::uint64_t one = source.held_bytes();
  EXPECT_GT(one, sizeof(CorvaneObject) * 3);

  {
    const TransientObjects scope(source, std::uint64_t{1} << 20);
    for (std::uint32_t n = 11; n < 20; ++n) ASSERT_TRUE(source.object(n, 0));
    EXPECT_EQ(source.held_objects(), 10u);
    scope.trim();  // under the bytes kept
    EXPECT_EQ(source.held_objects(), 10u);
  }
  EXPECT_EQ(source.held_objects(), 10u);  // still under them at the end
  source.release_to(1, 0);
  EXPECT_EQ(source.held_objects(), 1u);
  EXPECT_EQ(source.held_bytes(), one);
  EXPECT_EQ(*source.object(10, 0), kept_pointer);
  EXPECT_EQ(*kept_pointer, kept_value);
  EXPECT_GE(source.held_bytes_peak(), 10 * one);

  {
    const TransientObjects loop(source, 0);
    for (std::uint32_t n = 11; n < 20; ++n) {
      loop.trim();
      auto value = source.object(n, 0);
      ASSERT_TRUE(value);
      EXPECT_EQ(**value, **s.secondary->object(n, 0)) << n;
      EXPECT_EQ(source.held_objects(), 2u);
    }
  }
  EXPECT_EQ(source.held_objects(), 1u);
  EXPECT_FALSE(source.incomplete());

  const auto secondary_pointer = *s.secondary->object(12, 0);
  {
    const TransientObjects scope(*s.secondary);
    scope.trim();
  }
  EXPECT_EQ(*s.secondary->object(12, 0), secondary_pointer);
}

TEST(DocSource, ArrayNumbersResolveElementsAndRefuseOtherKinds) {
  const std::string text = file_of({{1, "<< /Type /Catalog /Pages 2 0 R /A [10 20 30.5 3 0 R] /B [10 /A] >>"},
                                    {2, "<< /Type /Pages /Kids [] >>"},
                                    {3, "4"}});
  const Sources s = sources_of(text);
  for (const DocSource* source : both(s)) {
    ASSERT_NE(source, nullptr);
    const CorvaneDictionary& catalog = **source->catalog();
    auto numbers = array_numbers(*catalog.find("A")->as_array(), *source);
    ASSERT_TRUE(numbers);
    EXPECT_EQ(*numbers, (std::vector<float>{10, 20, 30.5f, 4}));
    auto refused = array_numbers(*catalog.find("B")->as_array(), *source);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "object has wrong type; expected type Integer or Real but found type Name");
    EXPECT_EQ(array_numbers({}, *source)->size(), 0u);
  }
}

TEST(ConvertObject, KindsMapOneToOne) {
  cos::Dictionary dict;
  dict.set("N", cos::Object::name("Name"));
  dict.set("S", cos::Object::string("lit"));
  dict.set("H", cos::Object::string("\x01\x02", true));
  dict.set("R", cos::Object(1e300));
  dict.set("F", cos::Object(0.1));
  dict.set("A", cos::Object(cos::Array{cos::Object(true), cos::Object(), cos::Object::reference(5, 2)}));
  cos::Dictionary stream_dict;
  stream_dict.set("Length", cos::Object(3));
  dict.set("T", cos::Object(cos::Stream::make(stream_dict, support::to_bytes("abc"))));

  auto converted = convert_object(cos::Object(dict));
  ASSERT_TRUE(converted);
  const CorvaneDictionary& d = *converted->as_dict();
  std::vector<std::string> keys;
  for (const auto& [k, v] : d) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"N", "S", "H", "R", "F", "A", "T"}));
  EXPECT_EQ(d.find("N")->as_name()->bytes, "Name");
  EXPECT_EQ(d.find("S")->as_string()->format, corvane::CorvaneStringFormat::Literal);
  EXPECT_EQ(d.find("H")->as_string()->format, corvane::CorvaneStringFormat::Hexadecimal);
  EXPECT_EQ(d.find("H")->as_string()->bytes, "\x01\x02");
  EXPECT_TRUE(std::isinf(*d.find("R")->as_real()));
  EXPECT_EQ(*d.find("F")->as_real(), 0.1f);
  const CorvaneArray& a = *d.find("A")->as_array();
  ASSERT_EQ(a.size(), 3u);
  EXPECT_TRUE(*a[0].as_bool());
  EXPECT_TRUE(a[1].is_null());
  EXPECT_EQ(*a[2].as_reference(), (CorvaneObjectId{5, 2}));
  const corvane::CorvaneStream& st = *d.find("T")->as_stream();
  EXPECT_EQ(support::as_chars(support::ByteView(st.content)), "abc");
  EXPECT_EQ(*st.dict.find("Length")->as_integer(), 3);
}

cos::Object nested_arrays(int levels) {
  cos::Object value = cos::Object(cos::Array{});
  for (int i = 1; i < levels; ++i) value = cos::Object(cos::Array{std::move(value)});
  return value;
}

TEST(ConvertObject, NestingIsLimitedTo128Levels) {
  // Levels 0 to 128 convert; anything on level 129, a scalar included, fails.
  EXPECT_TRUE(convert_object(nested_arrays(129)));
  auto too_deep = convert_object(nested_arrays(130));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message(),
            "object graph traversal reached the nesting-depth limit, may indicate a reference cycle");
  EXPECT_TRUE(convert_object(cos::Object(1), 128));
  EXPECT_FALSE(convert_object(cos::Object(1), 129));

  // In a dictionary at depth 0 a value is on level 1: 128 nested levels
  // convert, 129 do not.
  cos::Dictionary fits;
  fits.set("Deep", nested_arrays(128));
  EXPECT_TRUE(convert_dictionary(fits, 0));
  cos::Dictionary deep;
  deep.set("Deep", nested_arrays(129));
  auto failed = convert_dictionary(deep, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), CorvaneError::Kind::RecursionLimit);

  std::optional<CorvaneError> error;
  EXPECT_FALSE(convert_dictionary_entry(cos::DictEntry{"Deep", nested_arrays(129)}, 0, error));
  ASSERT_TRUE(error);
  error.reset();
  auto entry = convert_dictionary_entry(cos::DictEntry{"Deep", nested_arrays(128)}, 0, error);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->first, "Deep");
  EXPECT_FALSE(error);
}

TEST(ConvertObject, PieceInfoIsLeftOutAndOrderKept) {
  cos::Dictionary page;
  page.set("Type", cos::Object::name("Page"));
  page.set("PieceInfo", cos::Object(cos::Dictionary{}));
  page.set("MediaBox", cos::Object(cos::Array{cos::Object(0), cos::Object(0), cos::Object(10), cos::Object(10)}));
  page.set("PieceInfoX", cos::Object(1));
  auto converted = convert_dictionary(page);
  ASSERT_TRUE(converted);
  std::vector<std::string> keys;
  for (const auto& [k, v] : *converted) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Type", "MediaBox", "PieceInfoX"}));
}

}  // namespace
}  // namespace sarnitex::render
