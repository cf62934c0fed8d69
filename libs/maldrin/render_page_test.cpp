// The page render entry: the extent and pixmap size rules, and a buffer of
// the wrong length left untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "maldrin/render_page.hpp"
#include "maldrin_syntax/xref.hpp"
#include "testsupport/pdf_builder.hpp"

namespace sarnitex::maldrin {
namespace {

namespace ms = maldrin_syntax;

ms::SyntaxPage page_of(ms::SyntaxRect media, ms::SyntaxRect crop, ms::PageRotation rotation = ms::PageRotation::None,
                       float user_unit = 1) {
  ms::SyntaxPage page;
  page.media_box = media;
  page.crop_box = crop;
  page.rotation = rotation;
  page.user_unit = user_unit;
  return page;
}

struct SizeCase {
  const char* name;
  ms::SyntaxPage page;
  float scale;
  std::uint16_t width;
  std::uint16_t height;
};

TEST(PagePixmapSize, FollowsTheVisibleBoxRotationAndUserUnit) {
  const ms::SyntaxRect letter{0, 0, 612, 792};
  const SizeCase cases[] = {
      {"letter", page_of(letter, letter), 1.0f, 612, 792},
      {"zero-width crop box", page_of(letter, {100, 0, 100, 792}), 1.0f, 612, 792},
      {"zero-width crop box, UserUnit 2", page_of(letter, {100, 0, 100, 792}, ms::PageRotation::None, 2), 1.0f, 1224,
       1584},
      {"quarter turn", page_of({0, 0, 200, 100}, {0, 0, 200, 100}, ms::PageRotation::Rotate90), 2.0f, 200, 400},
      {"three-quarter turn", page_of({0, 0, 200, 100}, {0, 0, 200, 100}, ms::PageRotation::Rotate270), 1.0f, 100, 200},
      {"fraction floors", page_of({0, 0, 595.5, 842}, {0, 0, 595.5, 842}), 1.0f, 595, 842},
      {"crop box clipped to the media box", page_of({0, 0, 300, 300}, {-50, -50, 200, 400}), 1.0f, 200, 300},
      {"tiny box raised to one unit", page_of({0, 0, 0.01, 0.5}, {0, 0, 0.01, 0.5}), 10.0f, 10, 10},
      {"UserUnit scales", page_of({0, 0, 100, 50}, {0, 0, 100, 50}, ms::PageRotation::None, 3), 1.0f, 300, 150},
      {"huge scale saturates", page_of(letter, letter), 1e6f, 65535, 65535},
      {"negative scale gives 0", page_of(letter, letter), -1.0f, 0, 0},
      {"NaN scale gives 0", page_of(letter, letter), std::numeric_limits<float>::quiet_NaN(), 0, 0},
  };
  for (const SizeCase& c : cases) {
    PageRasterSettings s;
    s.scale_x = s.scale_y = c.scale;
    const auto [w, h] = page_pixmap_size(c.page, s);
    EXPECT_EQ(w, c.width) << c.name;
    EXPECT_EQ(h, c.height) << c.name;
  }
}

TEST(PagePixmapSize, ExplicitSizesOverrideTheComputedOnes) {
  const ms::SyntaxPage page = page_of({0, 0, 612, 792}, {0, 0, 612, 792});
  PageRasterSettings s;
  s.width = 10;
  const auto [w, h] = page_pixmap_size(page, s);
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 792);
  s.height = 7;
  EXPECT_EQ(page_pixmap_size(page, s), std::make_pair(std::uint16_t{10}, std::uint16_t{7}));
}

TEST(PageExtent, DegenerateAndRotatedBoxes) {
  const PageExtent e = page_extent(page_of({0, 0, 612, 792}, {0, 0, 612, 0}, ms::PageRotation::Rotate90));
  EXPECT_EQ(e.width, 792.0f);
  EXPECT_EQ(e.height, 612.0f);
}

TEST(RenderPage, BufferOfTheWrongLengthIsLeftUntouched) {
  const ms::SyntaxPage page = page_of({0, 0, 4, 4}, {0, 0, 4, 4});
  PageRasterSettings s;
  std::vector<std::uint8_t> buffer(4 * 4 * 4 - 1, 0xAB);
  render_page(ms::SyntaxDocument(), page, new_render_cache(), PageInterpreterSettings{}, s, buffer);
  for (std::uint8_t b : buffer) ASSERT_EQ(b, 0xAB);
}

// A one-page file loaded by the syntax layer.
struct Loaded {
  ms::SyntaxDocument document;
  ms::SyntaxPage page;
};

Loaded load(const testsupport::PdfBuilder& b) {
  const support::SharedBytes file(b.bytes());
  auto loaded = ms::maldrin_load_document(file, {}, std::make_shared<ms::SyntaxFileState>(file));
  EXPECT_TRUE(loaded.has_value());
  std::optional<ms::SyntaxPageList> pages = ms::maldrin_page_list(loaded->document);
  EXPECT_TRUE(pages && !pages->pages.empty());
  return {pages->document, pages->pages[0]};
}

TEST(RenderPage, CancelledBeforeTheCallStillDrawsBackgroundAndAnnotations) {
  testsupport::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20 10] /Contents 4 0 R /Annots [5 0 R] >>");
  b.stream(4, "", "0 0 1 rg 0 0 10 10 re f");
  b.object(5, "<< /Type /Annot /Subtype /Square /Rect [10 0 20 10] /AP << /N 6 0 R >> >>");
  b.stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "1 0 0 rg 0 0 1 1 re f");
  b.xref_table("/Root 1 0 R");
  const Loaded doc = load(b);
  PageInterpreterSettings settings;
  settings.interpreter.cancelled = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::uint8_t> drawn(20 * 10 * 4, 0);
  render_page(doc.document, doc.page, new_render_cache(), settings, {}, drawn);
  EXPECT_EQ(drawn[(5 * 20 + 5) * 4 + 2], 255) << "the content's blue square";
  EXPECT_EQ(drawn[(5 * 20 + 5) * 4 + 0], 0);
  settings.interpreter.cancelled->store(true);
  std::vector<std::uint8_t> cancelled(20 * 10 * 4, 0);
  render_page(doc.document, doc.page, new_render_cache(), settings, {}, cancelled);
  const std::uint8_t* left = &cancelled[(5 * 20 + 5) * 4];
  const std::uint8_t* right = &cancelled[(5 * 20 + 15) * 4];
  EXPECT_EQ(std::vector<std::uint8_t>(left, left + 4), (std::vector<std::uint8_t>{255, 255, 255, 255}));
  EXPECT_EQ(std::vector<std::uint8_t>(right, right + 4), (std::vector<std::uint8_t>{255, 0, 0, 255}));
}

}  // namespace
}  // namespace sarnitex::maldrin
