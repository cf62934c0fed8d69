// Soft masks, blend modes and knockout groups drawn from small documents on
// the raster device: the rendered masks themselves (backdrop, alpha and
// luminosity, transfer functions, the cache and the off-screen budget), and
// whole pages next to mutool at 150 dpi.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "maldrin/device_test_util.hpp"
#include "maldrin/offscreen_budget.hpp"
#include "maldrin/soft_mask_render.hpp"
#include "maldrin_interpret/thread_state.hpp"
#include "maldrin_syntax/content.hpp"
#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/xref.hpp"
#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace sarnitex::maldrin {
namespace {

using namespace testing;
namespace ms = sarnitex::maldrin_syntax;

constexpr int kPageWidth = 100, kPageHeight = 80;
constexpr double kScale = 150.0 / 72.0;
constexpr int kWidth = 208, kHeight = 166;  // floor(100 x 150/72), floor(80 x 150/72)

// A one-page document: the page's content and resources, and further
// objects from number 5 on (stream objects as {dictionary entries, data}).
struct Doc {
  std::string content;
  std::string resources;
  std::vector<std::pair<std::string, std::string>> objects;  // dictionary, stream data ("" for no stream)
};

std::string pdf_of(const Doc& d) {
  testsupport::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(kPageWidth) + " " +
                  std::to_string(kPageHeight) + "] /Resources << " + d.resources + " >> /Contents 4 0 R >>");
  b.stream(4, "", d.content);
  std::uint64_t n = 5;
  for (const auto& [dict, data] : d.objects) {
    if (data.empty())
      b.object(n, dict);
    else
      b.stream(n, dict, data);
    ++n;
  }
  b.xref_table("/Root 1 0 R");
  return b.str();
}

// A soft mask's group: a form with a transparency group drawing `content`
// over the whole page.
std::pair<std::string, std::string> mask_group(const std::string& content, const std::string& resources = "") {
  return {"/Type /XObject /Subtype /Form /BBox [0 0 100 80] /Group << /S /Transparency /CS /DeviceRGB >> "
          "/Resources << " + resources + " >>",
          content.empty() ? " " : content};
}

struct Drawn {
  std::vector<std::uint8_t> premul;  // the canvas, premultiplied RGBA
  std::uint64_t mask_renders = 0;
  bool limit_reached = false;
  // RGB over white.
  std::vector<std::uint8_t> rgb() const {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < premul.size(); i += 4)
      for (int c = 0; c < 3; ++c) out.push_back(static_cast<std::uint8_t>(premul[i + c] + 255 - premul[i + 3]));
    return out;
  }
  std::array<std::uint8_t, 4> at(int x, int y) const {
    const std::size_t i = (std::size_t(y) * kWidth + x) * 4;
    return {premul[i], premul[i + 1], premul[i + 2], premul[i + 3]};
  }
};

Drawn draw_ours(const Doc& doc) {
  const support::SharedBytes file(support::to_bytes(pdf_of(doc)));
  auto loaded = ms::maldrin_load_document(file, {});
  EXPECT_TRUE(loaded.has_value());
  if (!loaded) return {};
  std::optional<ms::SyntaxPageList> pages = ms::maldrin_page_list(loaded->document);
  EXPECT_TRUE(pages && !pages->pages.empty());
  if (!pages || pages->pages.empty()) return {};
  const ms::SyntaxPage& page = pages->pages[0];
  RasterDevice device = make_device(kWidth, kHeight);
  mi::InterpreterContext context = mi::InterpreterContext::create(
      {kScale, 0, 0, -kScale, 0, kScale * kPageHeight}, {0, 0, double(kWidth), double(kHeight)},
      mi::new_interpreter_cache(), pages->document.data(), mi::InterpreterSettings{});
  ms::PageContentReader content = ms::maldrin_page_content_data(page.dict);
  device.push_group_layer(nullptr, 0, 1.0f);
  context.save_state();
  mi::interpret(content, page.resources, context, device);
  while (context.levels() > 1) context.restore_state(device);
  device.pop_transparency_group();
  Drawn out;
  out.premul = render(device).data;
  out.mask_renders = device.soft_mask_cache ? device.soft_mask_cache->renders : 0;
  out.limit_reached = mi::interpreter_thread_state().limit_reached;
  return out;
}

// A red page-filling rectangle under the soft mask of /GS1.
Doc masked_red(const std::string& smask, std::vector<std::pair<std::string, std::string>> objects) {
  Doc d;
  d.content = "/GS1 gs 1 0 0 rg 0 0 100 80 re f";
  d.resources = "/ExtGState << /GS1 << /SMask " + smask + " >> >>";
  d.objects = std::move(objects);
  return d;
}

// The red channel (the mask's value) at a device pixel.
int red_at(const Drawn& d, int x, int y) { return d.at(x, y)[0]; }

TEST(SoftMasks, BackdropKindAndTransfer) {
  const auto halves = mask_group("0.25 g 0 0 50 80 re f 0.75 g 50 0 50 80 re f");
  const auto empty = mask_group("");
  const std::string invert = "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>";
  const struct {
    const char* name;
    std::string smask;
    std::pair<std::string, std::string> group;
    int left, right;  // mask values at x 50 and x 150 (tolerance 1)
  } cases[] = {
      {"luminosity", "<< /S /Luminosity /G 5 0 R >>", halves, 64, 191},
      {"luminosity, empty group, default black backdrop", "<< /S /Luminosity /G 5 0 R >>", empty, 0, 0},
      {"luminosity, empty group, white backdrop", "<< /S /Luminosity /G 5 0 R /BC [1 1 1] >>", empty, 255, 255},
      {"luminosity, 1 - x", "<< /S /Luminosity /G 5 0 R /TR " + invert + " >>", halves, 191, 64},
      {"alpha: the group's coverage", "<< /S /Alpha /G 5 0 R >>", mask_group("0 g 0 0 50 80 re f"), 255, 0},
      {"alpha with a group opacity", "<< /S /Alpha /G 5 0 R >>",
       mask_group("/A gs 0 g 0 0 100 80 re f", "/ExtGState << /A << /ca 0.5 >> >>"), 128, 128},
      // A transfer function that gives no output counts as 0: nothing shows.
      {"failing transfer function", "<< /S /Luminosity /G 5 0 R /BC [1 1 1] /TR << /FunctionType 2 /Domain [0 1] "
       "/C0 [] /C1 [] /N 1 >> >>", empty, 0, 0},
  };
  for (const auto& c : cases) {
    const Drawn d = draw_ours(masked_red(c.smask, {c.group}));
    ASSERT_FALSE(d.premul.empty()) << c.name;
    EXPECT_NEAR(red_at(d, 50, 80), c.left, 1) << c.name;
    EXPECT_NEAR(red_at(d, 150, 80), c.right, 1) << c.name;
    EXPECT_EQ(d.at(50, 80)[1], 0) << c.name;
  }
}

// Objects under the same mask share one render; a mask evicted and rendered
// again gives the same bytes.
TEST(SoftMasks, RenderedOncePerDeviceAndAgainTheSame) {
  Doc d = masked_red("<< /S /Luminosity /G 5 0 R >>", {mask_group("0.5 g 20 20 60 40 re f")});
  d.content = "/GS1 gs 1 0 0 rg 0 0 50 80 re f 0 0 1 rg 50 0 50 80 re f 0 1 0 rg 40 30 20 20 re f";
  const Drawn drawn = draw_ours(d);
  EXPECT_EQ(drawn.mask_renders, 1u);

  const support::SharedBytes file(support::to_bytes(pdf_of(d)));
  auto loaded = ms::maldrin_load_document(file, {});
  ASSERT_TRUE(loaded);
  auto pages = ms::maldrin_page_list(loaded->document);
  ASSERT_TRUE(pages && !pages->pages.empty());
  // The mask as the interpreter sets it up, rendered twice.
  RasterDevice device = make_device(kWidth, kHeight);
  mi::InterpreterContext context = mi::InterpreterContext::create(
      {kScale, 0, 0, -kScale, 0, kScale * kPageHeight}, {0, 0, double(kWidth), double(kHeight)},
      mi::new_interpreter_cache(), pages->document.data(), mi::InterpreterSettings{});
  maldrin_syntax::ContentLexer lexer(support::as_bytes(std::string_view("/GS1 gs")), true);
  mi::interpret(lexer, pages->pages[0].resources, context, device);
  const mi::SharedSoftMask mask = context.state().soft_mask;
  ASSERT_TRUE(mask);
  const fennic_common::Mask first = render_soft_mask(*mask, test_settings(), kWidth, kHeight, false);
  const fennic_common::Mask again = render_soft_mask(*mask, test_settings(), kWidth, kHeight, false);
  EXPECT_EQ(first.data(), again.data());
  EXPECT_EQ(first.data()[std::size_t(80) * kWidth + 100], 128);
  EXPECT_EQ(first.data()[std::size_t(5) * kWidth + 5], 0);

  // Past the off-screen budget the render stays empty (a transfer function
  // still applies) and the page is marked incomplete.
  mi::interpreter_thread_state().limit_reached = false;
  {
    auto hog = OffscreenReservation::take(offscreen_bytes_left() - 1000);
    ASSERT_TRUE(hog);
    const fennic_common::Mask starved = render_soft_mask(*mask, test_settings(), kWidth, kHeight, false);
    EXPECT_EQ(starved.data(), std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight, 0));
    EXPECT_TRUE(mi::interpreter_thread_state().limit_reached);
  }
  mi::interpreter_thread_state().limit_reached = false;
}

// Pages with soft masks drawn on two threads at once give the bytes of one
// thread: masks, their caches and the off-screen budget are per device or
// per thread.
TEST(SoftMasks, TwoThreadsDrawTheSameBytes) {
  const Doc doc = masked_red("<< /S /Luminosity /G 5 0 R /BC [0.2 0.4 0.6] >>",
                             {mask_group("0.7 g 10 10 60 50 re f 1 0 0 rg 40 30 50 40 re f")});
  const std::vector<std::uint8_t> alone = draw_ours(doc).premul;
  std::vector<std::uint8_t> a, b;
  std::thread ta([&] { for (int i = 0; i < 3; ++i) a = draw_ours(doc).premul; });
  std::thread tb([&] { for (int i = 0; i < 3; ++i) b = draw_ours(doc).premul; });
  ta.join();
  tb.join();
  EXPECT_EQ(a, alone);
  EXPECT_EQ(b, alone);
}

// ---- next to mutool ----

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

Picture draw_peer(const std::string& peer, const Doc& doc, const testsupport::TempDir& dir) {
  testsupport::write_file(dir.file("in.pdf"), pdf_of(doc));
  const testsupport::ProcessResult r =
      peer == "mutool"
          ? testsupport::run_process({"mutool", "draw", "-q", "-r", "150", "-o", dir.file("out.ppm"), dir.file("in.pdf")})
          : testsupport::run_process({"pdftoppm", "-r", "150", "-singlefile", dir.file("in.pdf"), dir.file("out")});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string ppm = testsupport::read_file(dir.file("out.ppm"));
  // P6 header: magic, width, height, maximum, one white-space byte.
  Picture p;
  std::size_t pos = 0;
  for (int field = 0; field < 4 && pos < ppm.size(); ++field) {
    while (pos < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[pos]))) ++pos;
    const std::size_t start = pos;
    while (pos < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[pos]))) ++pos;
    if (field == 1) p.width = std::stoi(ppm.substr(start, pos - start));
    if (field == 2) p.height = std::stoi(ppm.substr(start, pos - start));
  }
  ++pos;
  p.rgb.assign(ppm.begin() + static_cast<std::ptrdiff_t>(std::min(pos, ppm.size())), ppm.end());
  return p;
}

struct Difference {
  double mae = 0;
  double d32 = 0;  // percent of pixels with a channel off by more than 32
};

// Over the area both pictures cover (the peer rounds the page size up, we
// round it down); sizes must agree within one pixel.
Difference compare(const Picture& ours, const Picture& theirs) {
  if (std::abs(ours.width - theirs.width) > 1 || std::abs(ours.height - theirs.height) > 1 ||
      theirs.rgb.size() != std::size_t(theirs.width) * theirs.height * 3)
    return {255, 100};
  const int w = std::min(ours.width, theirs.width), h = std::min(ours.height, theirs.height);
  double total = 0;
  std::size_t off = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int largest = 0;
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(int(ours.rgb[(std::size_t(y) * ours.width + x) * 3 + c]) -
                               int(theirs.rgb[(std::size_t(y) * theirs.width + x) * 3 + c]));
        total += d;
        largest = std::max(largest, d);
      }
      off += largest > 32;
    }
  return {total / (3.0 * w * h), 100.0 * off / (double(w) * h)};
}

const char* const kBlendModes[16] = {"Normal",    "Multiply",  "Screen",     "Overlay",    "Darken",     "Lighten",
                                     "ColorDodge", "ColorBurn", "HardLight", "SoftLight", "Difference", "Exclusion",
                                     "Hue",       "Saturation", "Color",     "Luminosity"};

// A 4 x 4 grid: in each cell a backdrop of three colour bands and over it
// a translucent-free rectangle of two colours in one blend mode.
Doc blend_grid() {
  Doc d;
  std::string gs;
  for (int i = 0; i < 16; ++i) {
    const int x = (i % 4) * 25, y = (i / 4) * 20;
    d.content += "q 0.9 0.2 0.1 rg " + std::to_string(x) + " " + std::to_string(y) + " 8 20 re f ";
    d.content += "0.2 0.7 0.3 rg " + std::to_string(x + 8) + " " + std::to_string(y) + " 8 20 re f ";
    d.content += "0.3 0.3 0.9 rg " + std::to_string(x + 16) + " " + std::to_string(y) + " 9 20 re f ";
    d.content += "/B" + std::to_string(i) + " gs 0.8 0.6 0.2 rg " + std::to_string(x + 3) + " " +
                 std::to_string(y + 3) + " 19 7 re f 0.3 0.5 0.8 rg " + std::to_string(x + 3) + " " +
                 std::to_string(y + 10) + " 19 7 re f Q ";
    gs += "/B" + std::to_string(i) + " << /BM /" + kBlendModes[i] + " >> ";
  }
  d.resources = "/ExtGState << " + gs + ">>";
  return d;
}

// A knockout group of two overlapping translucent rectangles over a blue
// page band: the second covers the first where they overlap.
Doc knockout_group(bool knockout, const std::string& second_blend = "") {
  Doc d;
  d.content = "0 0 1 rg 0 20 100 40 re f /X1 Do";
  d.resources = "/XObject << /X1 5 0 R >>";
  d.objects.push_back(
      {"/Type /XObject /Subtype /Form /BBox [0 0 100 80] /Group << /S /Transparency /K " +
           std::string(knockout ? "true" : "false") + " >> /Resources << /ExtGState << /H << /ca 0.6 >> "
           "/M << /ca 0.6 " + second_blend + " >> >> >>",
       "/H gs 1 0 0 rg 10 10 50 60 re f /M gs 0 1 0 rg 40 20 50 50 re f"});
  return d;
}

TEST(GroupsOracle, MatchMutoolAt150Dpi) {
  if (!testsupport::have_program("mutool")) GTEST_SKIP() << "mutool is not installed";
  const auto halves = mask_group("0.2 g 0 0 50 80 re f 0.9 g 50 0 50 80 re f 1 g 30 30 40 20 re f");
  const struct {
    const char* name;
    Doc doc;
  } fixtures[] = {
      {"luminosity soft mask", masked_red("<< /S /Luminosity /G 5 0 R >>", {halves})},
      {"luminosity soft mask, backdrop", masked_red("<< /S /Luminosity /G 5 0 R /BC [0.5 0.5 0.5] >>",
                                                    {mask_group("1 g 20 20 60 40 re f")})},
      {"alpha soft mask", masked_red("<< /S /Alpha /G 5 0 R >>",
                                     {mask_group("/A gs 0 g 10 10 50 50 re f", "/ExtGState << /A << /ca 0.4 >> >>")})},
      {"16 blend modes", blend_grid()},
      {"knockout group", knockout_group(true)},
      {"non-knockout group", knockout_group(false)},
      {"knockout group with a Multiply object", knockout_group(true, "/BM /Multiply")},
  };
  testsupport::TempDir dir;
  for (const auto& f : fixtures) {
    const Drawn ours = draw_ours(f.doc);
    const Difference diff = compare({kWidth, kHeight, ours.rgb()}, draw_peer("mutool", f.doc, dir));
    EXPECT_LE(diff.mae, 1.5) << f.name;
    EXPECT_LE(diff.d32, 0.5) << f.name;
  }
}

// mutool (1.21) draws a luminosity mask as if it had no transfer function;
// pdftoppm applies it, so the inverted mask is compared with pdftoppm.
TEST(GroupsOracle, TransferFunctionMatchesPdftoppm) {
  if (!testsupport::have_program("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  const Doc doc = masked_red("<< /S /Luminosity /G 5 0 R /TR << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] "
                             "/N 1 >> >>",
                             {mask_group("0.2 g 0 0 100 80 re f")});
  testsupport::TempDir dir;
  const Drawn ours = draw_ours(doc);
  EXPECT_NEAR(red_at(ours, 100, 80), 204, 1);
  const Difference diff = compare({kWidth, kHeight, ours.rgb()}, draw_peer("pdftoppm", doc, dir));
  EXPECT_LE(diff.mae, 1.5);
  EXPECT_LE(diff.d32, 0.5);
}

}  // namespace
}  // namespace sarnitex::maldrin
