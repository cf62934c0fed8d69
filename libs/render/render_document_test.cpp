// Render documents and page jobs: parse failures, page checks, the scale
// and size rules with their messages, warning codes, a crash followed by a
// fresh parse, annotation selection and order, and renders on two threads.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "maldrin_interpret/font/font.hpp"
#include "maldrin_interpret/interpreter_context.hpp"
#include "render/render_document.hpp"
#include "testsupport/pdf_builder.hpp"

// Memory exhaustion on demand: with the calling thread's threshold set,
// every allocation of at least that many bytes fails. (Not under the
// thread sanitizer, whose allocator does not mix with a replaced one.)
namespace {
thread_local std::size_t fail_allocations_from = 0;
}

// The replaced new and delete below pair malloc with free; the compiler
// sees free called on what operator new returned and warns.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#if defined(__SANITIZE_THREAD__)
constexpr bool kAllocationsFail = false;
#else
constexpr bool kAllocationsFail = true;
void* operator new(std::size_t size) {
  if (fail_allocations_from != 0 && size >= fail_allocations_from) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Temporary buffers (stable sorts) come from the nothrow form.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (fail_allocations_from != 0 && size >= fail_allocations_from) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace sarnitex::render {
namespace {

using testsupport::PdfBuilder;

support::SharedBytes shared(const PdfBuilder& b) { return support::SharedBytes(b.bytes()); }

// One page of the given size with the given content and page entries.
PdfBuilder one_page(std::string_view media, std::string_view content, std::string_view page_entries = "",
                    const std::map<int, std::string>& objects = {}) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [{}] /Contents 4 0 R {} >>", media, page_entries));
  b.stream(4, "", content);
  for (const auto& [num, body] : objects) {
    if (body.starts_with("stream:")) {
      const std::size_t bar = body.find('|');
      b.stream(num, body.substr(7, bar - 7), body.substr(bar + 1));
    } else {
      b.object(num, body);
    }
  }
  b.xref_table("/Root 1 0 R");
  return b;
}

std::array<std::uint8_t, 4> pixel(const PageRenderResult& r, std::uint32_t x, std::uint32_t y) {
  const std::uint32_t p = r.pixels.at(std::size_t{y} * r.width + x);
  const auto* b = reinterpret_cast<const std::uint8_t*>(&p);
  return {b[0], b[1], b[2], b[3]};
}

using Rgba = std::array<std::uint8_t, 4>;
constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kGreen{0, 255, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};

TEST(RenderDocument, BytesThatAreNotAPdf) {
  RenderDocument doc(support::SharedBytes(support::to_bytes("not a pdf at all")), {});
  EXPECT_FALSE(doc.parsed());
  const PageRenderResult r = doc.render_page({});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "the document could not be parsed");
  EXPECT_TRUE(r.pixels.empty());
  EXPECT_EQ(r.width, 0u);
  EXPECT_EQ(r.height, 0u);
  const auto text = doc.page_text(0);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "the document could not be parsed");
}

TEST(RenderDocument, PageChecksAndMessages) {
  RenderDocumentSettings strict;
  strict.strict_scale = true;
  RenderDocument doc(shared(PdfBuilder::minimal(2)), strict);
  ASSERT_EQ(doc.page_count(), 2u);
  PageRenderOptions o;
  o.page_index = 2;
  PageRenderResult r = doc.render_page(o);
  EXPECT_EQ(r.error, "page 3 does not exist");
  EXPECT_EQ(r.options, o);
  o.page_index = 0;
  o.scale = 100;
  r = doc.render_page(o);
  EXPECT_EQ(r.error, "requested page 1 raster scale 100 exceeds renderer limits (maximum scale 10.343434)");
  for (const float bad : {0.0f, -1.0f, std::numeric_limits<float>::infinity()}) {
    o.scale = bad;
    EXPECT_TRUE(doc.render_page(o).error.value_or("").starts_with("requested page 1 raster scale")) << bad;
  }
  o.extract_text = true;
  o.page_index = 5;
  EXPECT_EQ(doc.render_page(o).error, "page 6 does not exist");
}

TEST(RenderDocument, ScaleAndSizeRules) {
  struct Case {
    const char* name;
    const char* media;
    PageRenderOptions options;
    std::uint32_t width;
    std::uint32_t height;
  };
  PageRenderOptions letter;
  PageRenderOptions half;
  half.scale = 0.5f;
  PageRenderOptions too_big;
  too_big.scale = 2;
  PageRenderOptions zero;
  zero.scale = 0;
  PageRenderOptions narrow_region;
  narrow_region.region = 1;
  narrow_region.region_height = 20;
  PageRenderOptions wide_region;
  wide_region.region = 1;
  wide_region.region_width = 5000;
  wide_region.region_height = 3;
  const Case cases[] = {
      {"letter at 1", "0 0 612 792", letter, 612, 792},
      {"letter at 0.5", "0 0 612 792", half, 306, 396},
      {"long page lowered to 8192 pixels", "0 0 8192 10", too_big, 8192, 10},
      {"zero scale takes the limit", "0 0 8192 10", zero, 8192, 10},
      {"region of width 0", "0 0 612 792", narrow_region, 1, 20},
      {"region wider than 4096", "0 0 612 792", wide_region, 4096, 3},
  };
  for (const Case& c : cases) {
    RenderDocument doc(shared(one_page(c.media, "")), {});
    const PageRenderResult r = doc.render_page(c.options);
    ASSERT_FALSE(r.error) << c.name << ": " << *r.error;
    EXPECT_EQ(r.width, c.width) << c.name;
    EXPECT_EQ(r.height, c.height) << c.name;
    EXPECT_EQ(r.pixels.size(), std::size_t{c.width} * c.height) << c.name;
    EXPECT_EQ(pixel(r, 0, 0), kWhite) << c.name;
  }
}

TEST(RenderDocument, BackgroundIsWhiteOrTransparent) {
  const PdfBuilder b = one_page("0 0 20 20", "1 0 0 rg 0 0 10 10 re f");
  RenderDocumentSettings transparent;
  transparent.transparent_background = true;
  RenderDocument doc(shared(b), transparent);
  const PageRenderResult r = doc.render_page({});
  ASSERT_FALSE(r.error);
  EXPECT_EQ(pixel(r, 15, 5), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(pixel(r, 5, 15), kRed);
  RenderDocument white(shared(b), {});
  EXPECT_EQ(pixel(white.render_page({}), 15, 5), kWhite);
}

TEST(WarningCollector, KeepsEachCodeOnceInTheOrderFirstRaised) {
  WarningCollector collector;
  const auto sink = collector.sink();
  for (const int kind : {3, 2, 3, 7, 0, 1}) (*sink)(static_cast<maldrin_interpret::InterpreterWarning>(kind));
  EXPECT_EQ(collector.take(), (std::vector<std::uint8_t>{1, 0}));
  EXPECT_TRUE(collector.take().empty());
  for (const int kind : {5, 4, 4}) (*sink)(static_cast<maldrin_interpret::InterpreterWarning>(kind));
  EXPECT_EQ(collector.take(), (std::vector<std::uint8_t>{3, 2}));
}

TEST(RenderDocument, CrashIsReportedAndTheNextJobRunsOnAFreshParse) {
  if (!kAllocationsFail) GTEST_SKIP() << "allocations cannot be made to fail in this build";
  RenderDocument doc(shared(PdfBuilder::minimal(1)), {});
  EXPECT_EQ(doc.parse_count(), 1u);
  fail_allocations_from = 1 << 20;  // the page buffer is 1.9 MB
  const PageRenderResult crashed = doc.render_page({});
  fail_allocations_from = 0;
  ASSERT_TRUE(crashed.error);
  EXPECT_EQ(*crashed.error, "renderer crashed on page 1: out of memory");
  EXPECT_TRUE(crashed.pixels.empty());
  EXPECT_EQ(doc.parse_count(), 2u);
  ASSERT_TRUE(doc.parsed());
  const PageRenderResult next = doc.render_page({});
  ASSERT_FALSE(next.error) << *next.error;
  EXPECT_EQ(next.width, 612u);
  // The minimal page's grey square.
  EXPECT_EQ(pixel(next, 100, 792 - 100), (Rgba{128, 128, 128, 255}));
}

// Fonts loaded on this thread through a render cache.
std::uint64_t font_loads(const maldrin::RenderCache& cache) {
  auto& fonts = *cache.interpreter_cache.fonts();
  std::lock_guard lock(fonts.mutex);
  const auto it = fonts.by_thread.find(std::this_thread::get_id());
  return it == fonts.by_thread.end() ? 0 : it->second->loads;
}

TEST(RenderDocument, JobsOfOneParseShareWhatTheyLoadUntilACrash) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 200 100] "
              "/Resources << /Font << /F1 6 0 R >> >> >>");
  for (int page = 3; page <= 5; ++page)
    b.object(page, fmt::format("<< /Type /Page /Parent 2 0 R /Contents {} 0 R >>", page + 4));
  b.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int page = 1; page <= 3; ++page) b.stream(page + 6, "", fmt::format("BT /F1 20 Tf 10 40 Td (Page {}) Tj ET", page));
  b.xref_table("/Root 1 0 R");
  RenderDocument doc(shared(b), {});
  PageRenderOptions job;
  ASSERT_FALSE(doc.render_page(job).error);
  job.page_index = 1;
  job.extract_text = true;
  const PageRenderResult text = doc.render_page(job);
  ASSERT_TRUE(text.text);
  EXPECT_EQ(text.text->text_range(0, text.text->chars.size()), "Page 2");
  ASSERT_TRUE(doc.page_text(2));
  // Three pages, one font loaded.
  EXPECT_EQ(font_loads(doc.render_cache()), 1u);

  if (!kAllocationsFail) return;
  const auto before = doc.render_cache().interpreter_cache.fonts();
  fail_allocations_from = 1 << 16;  // the page buffer is 80,000 bytes
  job = {};
  EXPECT_EQ(doc.render_page(job).error, "renderer crashed on page 1: out of memory");
  fail_allocations_from = 0;
  // Nothing loaded on the crashed parse is used again.
  EXPECT_NE(doc.render_cache().interpreter_cache.fonts(), before);
  EXPECT_EQ(font_loads(doc.render_cache()), 0u);
  ASSERT_FALSE(doc.render_page(job).error);
  EXPECT_EQ(font_loads(doc.render_cache()), 1u);
}

TEST(RenderDocument, CancelFlagStopsTheDocumentsJobs) {
  RenderDocumentSettings settings;
  settings.cancel_flag = std::make_shared<std::atomic<bool>>(false);
  RenderDocument doc(shared(one_page("0 0 20 20", "1 0 0 rg 0 0 20 20 re f")), settings);
  EXPECT_EQ(pixel(doc.render_page({}), 5, 5), kRed);
  settings.cancel_flag->store(true);
  // The content stops before its first operation; the page is still there.
  const PageRenderResult stopped = doc.render_page({});
  ASSERT_FALSE(stopped.error);
  EXPECT_EQ(pixel(stopped, 5, 5), kWhite);
}

TEST(CrashMessage, TextOfTheFailure) {
  EXPECT_EQ(crash_message(std::make_exception_ptr(std::runtime_error("clip stack underflowed"))),
            "clip stack underflowed");
  EXPECT_EQ(crash_message(std::make_exception_ptr(std::bad_alloc())), "out of memory");
  EXPECT_EQ(crash_message(std::make_exception_ptr(42)), "unknown panic");
  EXPECT_EQ(crash_message(nullptr), "unknown panic");
}

// An annotation over a 10 x 10 cell at (x, y) whose appearance fills the
// cell in a colour.
std::string annotation(int x, int y, std::string_view subtype, int appearance, std::string_view extra = "") {
  return fmt::format("<< /Type /Annot {} /Rect [{} {} {} {}] /AP << /N {} 0 R >> {} >>",
                     subtype.empty() ? std::string() : fmt::format("/Subtype /{}", subtype), x, y, x + 10, y + 10,
                     appearance, extra);
}

std::string fill_form(std::string_view colour) {
  return fmt::format("stream:/Type /XObject /Subtype /Form /BBox [0 0 10 10]|{} rg 0 0 10 10 re f", colour);
}

TEST(RenderDocument, AnnotationSelectionAndOrder) {
  // Appearances: 20 red, 21 green, 22 blue; 23 a state dictionary.
  std::map<int, std::string> objects{
      {20, fill_form("1 0 0")},
      {21, fill_form("0 1 0")},
      {22, fill_form("0 0 1")},
      {23, "<< /On 20 0 R /Off 22 0 R >>"},
  };
  // A widget and a square overlapping by half, widget first in the array;
  // the square's part outside the widget stays red.
  objects[30] = "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /AP << /N 21 0 R >> >>";
  objects[31] = "<< /Type /Annot /Subtype /Square /Rect [5 0 15 10] /AP << /N 20 0 R >> >>";
  objects[32] = annotation(20, 0, "Popup", 22);
  objects[33] = annotation(40, 0, "Square", 20, "/F 2");
  objects[34] = annotation(60, 0, "Square", 20, "/F 32");
  objects[35] = annotation(80, 0, "Square", 20, "/F 1");
  objects[36] = annotation(100, 0, "Private", 20, "/F 1");
  objects[37] = annotation(120, 0, "Square", 20, "/IRT 31 0 R");
  objects[38] = annotation(140, 0, "Square", 20, "/IRT 31 0 R /RT /Group");
  objects[39] = fmt::format("<< /Type /Annot /Subtype /Square /Rect [160 0 170 10] /AP << /N 23 0 R >> /AS /Off >>");
  objects[40] = fmt::format("<< /Type /Annot /Subtype /Square /Rect [180 0 190 10] /AP << /N 23 0 R >> >>");
  objects[41] = "<< /Type /Annot /Subtype /Highlight /Rect [0 20 10 30] /QuadPoints [0 30 10 30 0 20 10 20] "
                "/C [1 1 0] /CA 0.5 >>";
  objects[42] = "<< /Type /Annot /Subtype /Highlight /Rect [20 20 30 30] /QuadPoints [20 30 30 30 20 20] /C [1 1 0] >>";
  objects[43] = "<< /Type /Annot /Subtype /Highlight /Rect [40 20 50 30] /QuadPoints [40 30 50 30 40 20 50 20] "
                "/C [1 1] >>";
  const std::string annots = "/Annots [30 0 R 31 0 R 32 0 R 33 0 R 34 0 R 35 0 R 36 0 R 37 0 R 38 0 R 39 0 R 40 0 R "
                             "41 0 R 42 0 R 43 0 R]";
  RenderDocument doc(shared(one_page("0 0 200 40", "", annots, objects)), {});
  const PageRenderResult r = doc.render_page({});
  ASSERT_FALSE(r.error) << *r.error;
  ASSERT_EQ(r.width, 200u);
  auto at = [&](int x, int y) { return pixel(r, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(39 - y)); };
  EXPECT_EQ(at(7, 5), kGreen) << "widgets are drawn over other annotations";
  EXPECT_EQ(at(12, 5), kRed);
  EXPECT_EQ(at(25, 5), kWhite) << "popup";
  EXPECT_EQ(at(45, 5), kWhite) << "hidden";
  EXPECT_EQ(at(65, 5), kWhite) << "no view";
  EXPECT_EQ(at(85, 5), kRed) << "invisible flag on a standard subtype";
  EXPECT_EQ(at(105, 5), kWhite) << "invisible flag on a private subtype";
  EXPECT_EQ(at(125, 5), kWhite) << "a reply";
  EXPECT_EQ(at(145, 5), kRed) << "a grouped reply";
  EXPECT_EQ(at(165, 5), kBlue) << "state /Off";
  EXPECT_EQ(at(185, 5), kWhite) << "state dictionary without /AS";
  const Rgba highlight = at(5, 25);
  EXPECT_EQ(highlight[0], 255);
  EXPECT_EQ(highlight[1], 255);
  EXPECT_NEAR(highlight[2], 128, 2) << "yellow at half opacity, multiplied";
  EXPECT_EQ(at(25, 25), kWhite) << "six quad numbers";
  EXPECT_EQ(at(45, 25), kWhite) << "two colour components";

  RenderDocumentSettings forms;
  forms.forms_only = true;
  RenderDocument forms_only(shared(one_page("0 0 200 40", "", annots, objects)), forms);
  const PageRenderResult f = forms_only.render_page({});
  EXPECT_EQ(pixel(f, 7, 34), kGreen);
  EXPECT_EQ(pixel(f, 12, 34), kWhite);
}

TEST(RenderDocument, ClipsLeftOpenByTheContentEndWithIt) {
  // The content clips at its base level without q and never restores;
  // the annotation outside that clip is still drawn.
  std::map<int, std::string> objects{{20, fill_form("1 0 0")}, {30, annotation(20, 0, "Square", 20)}};
  RenderDocument doc(shared(one_page("0 0 40 20", "0 0 10 10 re W n 0 0 1 rg 0 0 40 20 re f", "/Annots [30 0 R]",
                                     objects)),
                     {});
  const PageRenderResult r = doc.render_page({});
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(pixel(r, 5, 15), kBlue);
  EXPECT_EQ(pixel(r, 15, 15), kWhite);
  EXPECT_EQ(pixel(r, 25, 15), kRed);
}

TEST(RenderDocument, NoRotateAppearanceStaysUpright) {
  // On a page turned a quarter, a NoRotate text note keeps its appearance
  // upright: the form's left half (red) stays on the left on screen.
  std::map<int, std::string> objects{
      {20, "stream:/Type /XObject /Subtype /Form /BBox [0 0 10 10]|1 0 0 rg 0 0 5 10 re f 0 0 1 rg 5 0 5 10 re f"},
      {30, annotation(20, 20, "Text", 20, "/F 16")},
  };
  RenderDocument doc(shared(one_page("0 0 40 40", "", "/Rotate 90 /Annots [30 0 R]", objects)), {});
  const PageRenderResult r = doc.render_page({});
  ASSERT_FALSE(r.error) << *r.error;
  // Find the drawn area and compare its left and right columns.
  std::uint32_t x0 = r.width, x1 = 0, y0 = r.height, y1 = 0;
  for (std::uint32_t y = 0; y < r.height; ++y)
    for (std::uint32_t x = 0; x < r.width; ++x)
      if (pixel(r, x, y) != kWhite) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  ASSERT_LT(x0, x1);
  const std::uint32_t mid = (y0 + y1) / 2;
  EXPECT_EQ(pixel(r, x0 + 1, mid), kRed);
  EXPECT_EQ(pixel(r, x1 - 1, mid), kBlue);
}

TEST(RenderDocument, TwoThreadsRenderingOneFileGiveOneThreadsBytes) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
              "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
  b.stream(4, "", "BT /F1 24 Tf 10 100 Td (Threads) Tj ET 0 0 1 RG 3 w 10 10 m 190 190 l S");
  b.object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R >>");
  b.stream(6, "", "q 0.2 0.6 0.3 rg 50 50 m 150 60 l 100 170 l h f Q 1 0 0 RG [4 2] 0 d 20 20 160 160 re S");
  b.xref_table("/Root 1 0 R");
  const support::SharedBytes bytes = shared(b);
  auto render_all = [&bytes] {
    RenderDocument doc(bytes, {});
    std::vector<std::vector<std::uint32_t>> out;
    for (int round = 0; round < 3; ++round)
      for (std::uint64_t page = 0; page < 2; ++page) {
        PageRenderOptions o;
        o.page_index = page;
        o.scale = 1.5f;
        out.push_back(doc.render_page(o).pixels);
      }
    return out;
  };
  const auto alone = render_all();
  std::vector<std::vector<std::uint32_t>> first, second;
  std::thread a([&] { first = render_all(); });
  std::thread c([&] { second = render_all(); });
  a.join();
  c.join();
  EXPECT_EQ(first, alone);
  EXPECT_EQ(second, alone);
}

}  // namespace
}  // namespace sarnitex::render
