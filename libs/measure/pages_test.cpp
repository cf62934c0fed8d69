#include "measure/pages.hpp"

#include <gtest/gtest.h>

#include "testsupport/pdf_builder.hpp"

namespace sarnitex::measure {
namespace {

cos::Document open_objects(const std::vector<std::pair<int, std::string>>& objects) {
  testsupport::PdfBuilder b;
  for (const auto& [n, body] : objects) b.object(static_cast<std::uint64_t>(n), body);
  b.xref_table("/Root 1 0 R");
  auto d = cos::Document::open(std::make_shared<const support::Bytes>(b.bytes()), std::nullopt,
                               cos::Document::kMaxDecodeLimit);
  EXPECT_TRUE(d.has_value());
  return d ? std::move(*d) : cos::Document::new_empty();
}

TEST(ListPages, FillsInheritedAttributesAndKeepsOwn) {
  cos::Document d = open_objects({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 100 200] /Resources << >> >>"},
      {3, "<< /Type /Pages /Kids [4 0 R] /Count 1 /Rotate 90 >>"},
      {4, "<< /Type /Page /Rotate 180 >>"},
      {5, "<< /Type /Page /MediaBox [0 0 5 5] >>"},
  });
  std::vector<PageRecord> pages = list_pages(d);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].id, (cos::ObjectId{4, 0}));
  EXPECT_EQ(pages[0].dictionary.get_integer("Rotate"), 180);
  ASSERT_TRUE(pages[0].dictionary.get("MediaBox"));
  EXPECT_EQ(pages[0].dictionary.get("MediaBox")->as_array()->at(3).as_integer(), 200);
  EXPECT_TRUE(pages[0].dictionary.get("Resources"));
  EXPECT_EQ(pages[1].dictionary.get("MediaBox")->as_array()->at(3).as_integer(), 5);
  EXPECT_FALSE(pages[1].dictionary.get("Rotate"));
}

TEST(ListPages, DamagedTreesGiveWhatCanBeRead) {
  // A Kids loop back to the root, a page listed twice, a direct kid and a
  // missing Pages all end quietly.
  cos::Document looped = open_objects({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 2 0 R 3 0 R << /Type /Page >> 9 0 R] >>"},
      {3, "<< /Type /Page >>"},
  });
  EXPECT_EQ(list_pages(looped).size(), 1u);
  cos::Document none = open_objects({{1, "<< /Type /Catalog >>"}, {3, "<< /Type /Page >>"}});
  EXPECT_TRUE(list_pages(none).empty());
}

}  // namespace
}  // namespace sarnitex::measure
