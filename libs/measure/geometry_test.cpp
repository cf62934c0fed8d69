#include "measure/geometry.hpp"

#include <gtest/gtest.h>

#include "measure/pages.hpp"
#include "testsupport/pdf_builder.hpp"

namespace sarnitex::measure {
namespace {

// A one-page document whose page dictionary holds `entries`; object 4 is
// free for indirect values.
struct OnePage {
  cos::Document document = cos::Document::new_empty();
  cos::Dictionary page;

  explicit OnePage(const std::string& entries, const std::string& object4 = "0") {
    testsupport::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R " + entries + " >>");
    b.object(4, object4);
    b.xref_table("/Root 1 0 R");
    auto d = cos::Document::open(std::make_shared<const support::Bytes>(b.bytes()), std::nullopt,
                                 cos::Document::kMaxDecodeLimit);
    EXPECT_TRUE(d.has_value());
    if (!d) return;
    document = std::move(*d);
    auto pages = list_pages(document);
    EXPECT_EQ(pages.size(), 1u);
    if (!pages.empty()) page = pages[0].dictionary;
  }
};

TEST(PageGeometry, BoxIsMediaClippedByCrop) {
  struct Case {
    const char* entries;
    std::array<double, 4> box;
  };
  const Case cases[] = {
      {"", {0, 0, 612, 792}},
      {"/MediaBox [0 0 200 100]", {0, 0, 200, 100}},
      {"/MediaBox [200 100 0 0]", {0, 0, 200, 100}},  // corners put in order
      {"/MediaBox [0 0 200 100] /CropBox [10 20 300 90]", {10, 20, 200, 90}},
      {"/MediaBox [0 0 200 100] /CropBox [300 300 400 400]", {0, 0, 200, 100}},  // clipped to nothing
      {"/MediaBox [0 0 200 100] /CropBox [1 2 3]", {0, 0, 200, 100}},
      {"/MediaBox [0 0 0 100]", {0, 0, 612, 792}},
      {"/MediaBox [0 0 /a 100]", {0, 0, 612, 792}},
      {"/MediaBox 4 0 R", {0, 0, 612, 792}},  // object 4 is no array
  };
  for (const auto& c : cases) {
    OnePage p(c.entries);
    EXPECT_EQ(page_box(p.page, p.document), c.box) << c.entries;
  }
  OnePage indirect("/MediaBox 4 0 R", "[0 0 50 60]");
  EXPECT_EQ(page_box(indirect.page, indirect.document), (std::array<double, 4>{0, 0, 50, 60}));
}

TEST(PageGeometry, RotationIsAQuarterTurnOrZero) {
  struct Case {
    const char* entries;
    int rotation;
  };
  const Case cases[] = {
      {"", 0},           {"/Rotate 90", 90},     {"/Rotate -90", 270},   {"/Rotate 450", 90},
      {"/Rotate 180.0", 180}, {"/Rotate 90.5", 0}, {"/Rotate 45", 0},    {"/Rotate /R", 0},
      {"/Rotate 1e400", 0},   {"/Rotate 4 0 R", 270},
  };
  for (const auto& c : cases) {
    OnePage p(c.entries, "-90");
    EXPECT_EQ(page_rotation(p.page, p.document), c.rotation) << c.entries;
  }
}

TEST(PageGeometry, DisplaySizeAndTransformFollowRotationAndUserUnit) {
  struct Case {
    const char* entries;
    std::array<double, 2> size;
    content::Matrix matrix;
  };
  const Case cases[] = {
      {"/MediaBox [10 20 110 220]", {100, 200}, {1, 0, 0, 1, 10, 20}},
      {"/MediaBox [10 20 110 220] /Rotate 90", {200, 100}, {0, 1, -1, 0, 110, 20}},
      {"/MediaBox [10 20 110 220] /Rotate 180", {100, 200}, {-1, 0, 0, -1, 110, 220}},
      {"/MediaBox [10 20 110 220] /Rotate 270", {200, 100}, {0, -1, 1, 0, 10, 220}},
      {"/MediaBox [0 0 100 200] /UserUnit 2", {200, 400}, {0.5, 0, 0, 0.5, 0, 0}},
      {"/MediaBox [0 0 100 200] /UserUnit 0.5", {100, 200}, {1, 0, 0, 1, 0, 0}},  // clamped to 1
  };
  for (const auto& c : cases) {
    OnePage p(c.entries);
    EXPECT_EQ(page_display_size(p.page, p.document), c.size) << c.entries;
    const content::Matrix m = page_transform(p.page, p.document);
    EXPECT_EQ(m, c.matrix) << c.entries;
    // The displayed page's corners land on the box's corners.
    const auto mapped = m.transform_rect({0, 0, c.size[0], c.size[1]});
    EXPECT_EQ(mapped, page_box(p.page, p.document)) << c.entries;
  }
  OnePage p("/UserUnit 3.5");
  EXPECT_EQ(page_user_unit(p.page, p.document), 3.5);
  OnePage none("");
  EXPECT_EQ(page_user_unit(none.page, none.document), 1);
}

}  // namespace
}  // namespace sarnitex::measure
