#include "engine/edit_utils.hpp"

#include <gtest/gtest.h>

#include <set>

#include "cos/document.hpp"
#include "testsupport/pdf_builder.hpp"

namespace sarnitex::engine {
namespace {

using K = SelectionKind;

TEST(EditUtilsTest, DeleteSelectionOrder) {
  struct Case {
    const char* what;
    std::vector<SelectionItem> items;
    std::vector<SelectionItem> order;
  };
  const std::vector<Case> cases = {
      {"images and paragraphs first, duplicates once",
       {{3, K::Image}, {5, K::Content}, {2, K::Paragraph}, {5, K::Content}},
       {{3, K::Image}, {2, K::Paragraph}, {5, K::Content}}},
      {"descending index in each group",
       {{1, K::Content}, {7, K::Content}, {0, K::Paragraph}, {4, K::Paragraph}, {2, K::Content}},
       {{4, K::Paragraph}, {0, K::Paragraph}, {7, K::Content}, {2, K::Content}, {1, K::Content}}},
      {"equal items apart in the input are still removed",
       {{3, K::Paragraph}, {3, K::Image}, {3, K::Paragraph}},
       {{3, K::Paragraph}, {3, K::Image}}},
      {"one item", {{9, K::Content}}, {{9, K::Content}}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(delete_selection_order(c.items), c.order);
  }
}

TEST(EditUtilsTest, MarkupIdentitiesFromOneSeed) {
  EditContext context{.now_text = "D:20240102030405Z", .identity_seed = 42};
  const MarkupIdentity first = new_markup_identity(context);
  EXPECT_EQ(context.identity_counter, 2u);
  const MarkupIdentity second = new_markup_identity(context);
  EXPECT_EQ(context.identity_counter, 4u);
  EXPECT_NE(first.name, second.name);
  EXPECT_EQ(first.date, "D:20240102030405Z");

  // The same seed and counter give the same name again.
  EditContext again{.identity_seed = 42};
  EXPECT_EQ(new_markup_identity(again).name, first.name);
  EXPECT_FALSE(again.now_text.has_value());
  EXPECT_EQ(new_markup_identity(again).name, second.name);

  // Worked out apart from this code from the SplitMix64 finaliser: seed 0,
  // counter 0 mixes γ and 2γ; seed 42 shifts both.
  EditContext zero{};
  EXPECT_EQ(new_markup_identity(zero).name, "e220a839-7b1d-4daf-ae78-9e6aa1b965f4");
  EXPECT_EQ(first.name, "bdd73226-2feb-4e95-a8ef-e333b266f103");

  for (std::uint64_t seed : {0ull, 1ull, 0xFFFFFFFFFFFFFFFFull}) {
    EditContext ctx{.identity_seed = seed, .identity_counter = 0xFFFFFFFFFFFFFFF0ull};
    for (int i = 0; i < 50; ++i) {
      const std::string name = new_markup_identity(ctx).name;
      ASSERT_EQ(name.size(), 36u);
      EXPECT_EQ(name[8], '-');
      EXPECT_EQ(name[13], '-');
      EXPECT_EQ(name[14], '4');
      EXPECT_EQ(name[18], '-');
      EXPECT_NE(std::string("89ab").find(name[19]), std::string::npos) << name;
      EXPECT_EQ(name[23], '-');
      EXPECT_EQ(name.find_first_not_of("0123456789abcdef-"), std::string::npos) << name;
    }
  }
}

TEST(EditUtilsTest, RandomBytes) {
  EditContext context;
  auto bytes = random_bytes_32(context);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 32u);
  EXPECT_EQ(hex_lower(bytes->view()).size(), 64u);

  struct Case {
    RandomSource source;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[](std::span<std::uint8_t> out) -> std::expected<void, std::string> {
         std::fill(out.begin(), out.end(), 0);
         return {};
       },
       "no secure randomness available"},
      {[](std::span<std::uint8_t>) -> std::expected<void, std::string> {
         return std::unexpected(std::string("Function not implemented"));
       },
       "no secure randomness available: Function not implemented"},
      {nullptr, "no secure randomness available"},
  };
  for (const Case& c : cases) {
    context.random_source = c.source;
    auto refused = random_bytes_32(context);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), c.message);
  }

  // One non-zero byte is enough.
  context.random_source = [](std::span<std::uint8_t> out) -> std::expected<void, std::string> {
    std::fill(out.begin(), out.end(), 0);
    out[31] = 1;
    return {};
  };
  ASSERT_TRUE(random_bytes_32(context).has_value());
  EXPECT_EQ(hex_lower(random_bytes_32(context)->view()), std::string(62, '0') + "01");
}

TEST(EditUtilsTest, TextHelpers) {
  EXPECT_EQ(hex_lower(support::Bytes{0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
  EXPECT_EQ(hex_lower(support::Bytes{}), "");

  struct TakeCase {
    std::string text;
    std::size_t n;
    std::string taken;
  };
  const std::vector<TakeCase> takes = {
      {"a\xC3\xA9z", 2, "a\xC3\xA9"},                // the second character takes two bytes
      {"\xF0\x9F\x98\x80x", 1, "\xF0\x9F\x98\x80"},  // four bytes
      {"\xE2\x82\xAC", 0, ""},
      {"short", 10, "short"},
      {"\xFF\xC3\xA9", 1, "\xFF"},  // a stray byte is one character
      {"\xE2\x82", 1, "\xE2"},      // a cut sequence is not joined
  };
  for (const TakeCase& t : takes) EXPECT_EQ(take_chars(t.text, t.n), t.taken);

  const std::vector<std::pair<std::string_view, std::string_view>> pairs = {{"Helvetica", "Arial"},
                                                                            {"Courier", "CourierNew"}};
  EXPECT_EQ(canonical_alias(pairs, "Arial"), "Helvetica");
  EXPECT_EQ(canonical_alias(pairs, "Courier"), "Courier");
  EXPECT_EQ(canonical_alias(pairs, "Times"), "Times");
  EXPECT_EQ(canonical_alias(pairs, "arial"), "arial");
}

std::shared_ptr<const support::Bytes> marked_file() {
  testsupport::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>");
  b.stream(4, "/SXAdded true /SXMark /Watermark", "q Q");
  b.object(5, "<< /SXAdded true /Keep 1 >>");
  b.object(6, "[1 2 3]");
  b.object(7, "<< /Plain 1 >>");
  b.xref_table("/Root 1 0 R /Size 8");
  return std::make_shared<const support::Bytes>(b.bytes());
}

TEST(EditUtilsTest, StripAddedItemMarks) {
  auto opened = cos::Document::open(marked_file(), std::nullopt, cos::Document::kMaxDecodeLimit);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  cos::Document& doc = *opened;

  ASSERT_TRUE(strip_added_item_marks(doc, {4, 0}).has_value());
  const cos::SharedObject stream = doc.object_or_null(4, 0);
  ASSERT_NE(stream->as_stream(), nullptr);
  EXPECT_EQ(stream->as_stream()->dictionary.get("SXAdded"), nullptr);
  EXPECT_EQ(stream->as_stream()->dictionary.get("SXMark"), nullptr);
  EXPECT_EQ(std::string(support::as_chars(stream->as_stream()->data())), "q Q");

  ASSERT_TRUE(strip_added_item_marks(doc, {5, 0}).has_value());
  const cos::Dictionary* five = doc.object_or_null(5, 0)->as_dictionary();
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(five->get("SXAdded"), nullptr);
  EXPECT_EQ(five->get_integer("Keep"), 1);

  // Nothing to remove: the object is not rewritten.
  ASSERT_TRUE(strip_added_item_marks(doc, {7, 0}).has_value());
  EXPECT_FALSE(doc.is_edited(7));

  for (cos::ObjectId id : {cos::ObjectId{6, 0}, cos::ObjectId{40, 0}, cos::ObjectId{5, 3}}) {
    auto refused = strip_added_item_marks(doc, id);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "object " + id.to_string() + " is not a dictionary");
  }
}

}  // namespace
}  // namespace sarnitex::engine
