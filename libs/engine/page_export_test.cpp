#include "engine/page_export.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace sarnitex::engine {
namespace {

TEST(PageExportTest, ExportImageFileName) {
  struct Case {
    std::uint64_t page_index;
    const char* extension;
    std::uint64_t image;
    std::uint64_t count;
    const char* name;
  };
  for (const Case& c : {
           Case{4, "png", 2, 120, "scan_Page_005_Image_0002.png"}, Case{0, "jpg", 0, 1, "scan_Page_1_Image_0000.jpg"},
           Case{0, "jpg", 0, 0, "scan_Page_1_Image_0000.jpg"},  // a count of 0 counts as 1
           Case{9, "png", 12345, 10, "scan_Page_10_Image_12345.png"},
           Case{99, "png", 7, 9, "scan_Page_100_Image_0007.png"},  // never cut to the count's width
       }) {
    EXPECT_EQ(export_image_file_name("scan", c.page_index, c.extension, c.image, c.count), c.name);
  }
}

TEST(PageExportTest, RenderWorkerCount) {
  const PageGeometry a4{595.0f, 842.0f};
  const std::vector<PageGeometry> many_a4(40, a4);
  std::vector<std::uint32_t> all(40);
  std::iota(all.begin(), all.end(), 0u);
  const std::vector<std::uint32_t> one = {0};
  const std::vector<std::uint32_t> three = {0, 1, 2};

  struct Case {
    const char* what;
    std::vector<PageGeometry> pages;
    std::vector<std::uint32_t> requested;
    float dpi;
    unsigned parallelism;
    std::size_t workers;
  };
  const std::vector<PageGeometry> huge = {{14400.0f, 14400.0f}, {14400.0f, 14400.0f}};
  const std::vector<Case> cases = {
      {"one page", many_a4, one, 96.0f, 64, 1},
      {"A4 at 96 dpi on 8 processors", many_a4, all, 96.0f, 8, 7},
      {"at most 8 workers", many_a4, all, 96.0f, 64, 8},
      {"no more workers than pages", many_a4, three, 96.0f, 64, 3},
      {"one processor", many_a4, all, 96.0f, 1, 1},
      // 1200 dpi A4 would be 9917 x 14034 pixels; the side cap makes it
      // 5789 x 8192, 379 MB a page: 1 GiB holds 2.
      {"the memory cap", many_a4, all, 1200.0f, 64, 2},
      {"resolution above 1200 is clamped", many_a4, all, 100000.0f, 64, 2},
      // The area cap keeps a huge page at 8000 x 8000 pixels, 512 MB.
      {"huge pages", huge, {0, 1}, 300.0f, 64, 2},
      {"pages that don't exist are skipped", many_a4, {0, 500, 900}, 1200.0f, 64, 2},
      {"only pages that don't exist", {}, {3, 4, 5}, 300.0f, 64, 3},
      {"NaN sizes and resolution", {{NAN, NAN}, {NAN, 1.0f}}, {0, 1}, NAN, 8, 2},
      {"infinite page", {{INFINITY, INFINITY}, a4}, {0, 1}, 72.0f, 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(render_worker_count(c.pages, c.requested, c.dpi, c.parallelism), c.workers);
  }
  EXPECT_EQ(render_worker_count(many_a4, one, 96.0f), 1u);
  EXPECT_GE(render_worker_count(many_a4, all, 96.0f), 1u);
}

TEST(PageExportTest, ExportFormatFromName) {
  struct Case {
    std::string_view name;
    std::optional<ExportFormat> format;
  };
  for (const Case& c :
       {Case{"docx", ExportFormat::Docx}, Case{"PPTX", ExportFormat::Pptx}, Case{"HTM", ExportFormat::Html},
        Case{"html", ExportFormat::Html}, Case{"Rtf", ExportFormat::Rtf}, Case{"md", ExportFormat::Markdown},
        Case{"Markdown", ExportFormat::Markdown}, Case{"txt", std::nullopt}, Case{"", std::nullopt},
        Case{" md", std::nullopt}, Case{std::string_view("docx\0", 5), std::nullopt}}) {
    EXPECT_EQ(export_format_from_name(c.name), c.format) << c.name.size();
  }
}

}  // namespace
}  // namespace sarnitex::engine
