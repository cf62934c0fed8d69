// Page jobs: the displayed page size from the media and crop boxes,
// UserUnit and rotation; the raster size for page and region jobs at the
// renderer's limits; text jobs next to render jobs of the same page.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "render/render_document.hpp"
#include "testsupport/pdf_builder.hpp"

namespace sarnitex::render {
namespace {

support::SharedBytes one_page(std::string_view page_entries, std::string_view content = "") {
  testsupport::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R {} /Contents 4 0 R /Resources << /Font << /F1 << /Type /Font "
                          "/Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
                          page_entries));
  b.stream(4, "", content);
  b.xref_table("/Root 1 0 R");
  return support::SharedBytes(b.bytes());
}

TEST(PageJob, DisplayedSizeAndRasterSize) {
  struct Case {
    const char* name;
    const char* entries;
    float scale;
    bool strict;
    std::uint32_t width, height;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"A4 at 300 dpi", "/MediaBox [0 0 595 842]", 300.0f / 72.0f, true, 2480, 3509},
      {"quarter turn swaps", "/MediaBox [0 0 200 100] /Rotate 90", 1, true, 100, 200},
      {"three quarters swap", "/MediaBox [0 0 200 100] /Rotate 270", 1, true, 100, 200},
      {"half turn keeps", "/MediaBox [0 0 200 100] /Rotate 180", 1, true, 200, 100},
      {"crop box inside the media box", "/MediaBox [0 0 200 100] /CropBox [50 10 150 60]", 1, true, 100, 50},
      // The page list keeps the media box when the crop box misses it, and
      // a UserUnit below 1 as 1.
      {"boxes that do not meet give the media box", "/MediaBox [0 0 100 100] /CropBox [200 200 300 300]", 1, true, 100,
       100},
      {"user unit", "/MediaBox [0 0 100 50] /UserUnit 2", 1, true, 200, 100},
      {"user unit 0", "/MediaBox [0 0 100 50] /UserUnit 0", 1, true, 100, 50},
      {"negative user unit", "/MediaBox [0 0 100 50] /UserUnit -1", 1, true, 100, 50},
      {"0.3 points wide becomes 1", "/MediaBox [0 0 0.3 100]", 1, true, 1, 100},
      {"14400 points: area limit", "/MediaBox [0 0 14400 14400]", 1, false, 8000, 8000},
      {"zero scale takes the limit", "/MediaBox [0 0 16384 20]", 0, false, 8192, 10},
      {"negative scale takes the limit", "/MediaBox [0 0 16384 20]", -2, false, 8192, 10},
      {"NaN scale takes the limit", "/MediaBox [0 0 16384 20]", nan, false, 8192, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderDocumentSettings settings;
    settings.strict_scale = c.strict;
    RenderDocument doc(one_page(c.entries), settings);
    ASSERT_TRUE(doc.parsed());
    PageRenderOptions job;
    job.scale = c.scale;
    const PageRenderResult r = doc.render_page(job);
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
  }
}

TEST(PageJob, Refusals) {
  struct Case {
    const char* entries;
    float scale;
    std::string message;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"/MediaBox [0 0 14400 14400]", 1, "requested page 1 raster scale 1 exceeds renderer limits (maximum scale 0.5555555)"},
      {"/MediaBox [0 0 14400 14400]", 0, "requested page 1 raster scale 0 exceeds renderer limits (maximum scale 0.5555555)"},
      {"/MediaBox [0 0 14400 14400]", nan,
       "requested page 1 raster scale NaN exceeds renderer limits (maximum scale 0.5555555)"},
      {"/MediaBox [0 0 16384 20]", 1, "requested page 1 raster scale 1 exceeds renderer limits (maximum scale 0.5)"},
      {"/MediaBox [0 0 612 792]", -0.5f,
       "requested page 1 raster scale -0.5 exceeds renderer limits (maximum scale 10.343434)"},
      {"/MediaBox [0 0 612 792]", -std::numeric_limits<float>::infinity(),
       "requested page 1 raster scale -inf exceeds renderer limits (maximum scale 10.343434)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    RenderDocumentSettings strict;
    strict.strict_scale = true;
    RenderDocument doc(one_page(c.entries), strict);
    PageRenderOptions job;
    job.scale = c.scale;
    const PageRenderResult r = doc.render_page(job);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, c.message);
    EXPECT_EQ(r.width, 0u);
    EXPECT_TRUE(r.pixels.empty());
  }
}

TEST(PageJob, TextJobGivesTextAndNoPixels) {
  RenderDocument doc(one_page("/MediaBox [0 0 300 100]", "BT /F1 12 Tf 10 50 Td (Hello pages) Tj ET"), {});
  PageRenderOptions job;
  job.extract_text = true;
  job.scale = 5;  // not read by a text job
  const PageRenderResult r = doc.render_page(job);
  ASSERT_FALSE(r.error) << *r.error;
  ASSERT_TRUE(r.text);
  EXPECT_EQ(r.text->text_range(0, r.text->chars.size()), "Hello pages");
  EXPECT_TRUE(r.pixels.empty());
  EXPECT_EQ(r.width, 0u);
  EXPECT_EQ(r.height, 0u);
  job.page_index = 1;
  EXPECT_EQ(doc.render_page(job).error, "page 2 does not exist");
  const RenderDocumentCounters& counts = doc.counters();
  EXPECT_EQ(counts.jobs, 2u);
  EXPECT_EQ(counts.text_jobs, 2u);
  EXPECT_EQ(counts.render_jobs, 0u);
}

}  // namespace
}  // namespace sarnitex::render
