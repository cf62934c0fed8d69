// Vector content drawn on the raster device and by mutool from the same
// one-page document, compared pixel by pixel over white.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "maldrin/device_test_util.hpp"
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
constexpr double kScale = 2;  // 144 dpi

std::string one_page_pdf(const std::string& content, const std::string& resources) {
  testsupport::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(kPageWidth) + " " +
                  std::to_string(kPageHeight) + "] /Resources << " + resources + " >> /Contents 4 0 R >>");
  b.stream(4, "", content);
  b.xref_table("/Root 1 0 R");
  return b.str();
}

// RGB over white, rows top to bottom.
std::vector<std::uint8_t> draw_ours(const std::string& pdf) {
  const support::SharedBytes file(support::to_bytes(pdf));
  auto loaded = ms::maldrin_load_document(file, {});
  EXPECT_TRUE(loaded.has_value());
  if (!loaded) return {};
  std::optional<ms::SyntaxPageList> pages = ms::maldrin_page_list(loaded->document);
  EXPECT_TRUE(pages && !pages->pages.empty());
  if (!pages || pages->pages.empty()) return {};
  const ms::SyntaxPage& page = pages->pages[0];
  const int w = kPageWidth * kScale, h = kPageHeight * kScale;
  RasterDevice device = make_device(w, h);
  mi::InterpreterContext context = mi::InterpreterContext::create(
      {kScale, 0, 0, -kScale, 0, kScale * kPageHeight}, {0, 0, double(w), double(h)}, mi::new_interpreter_cache(),
      pages->document.data(), mi::InterpreterSettings{});
  ms::PageContentReader content = ms::maldrin_page_content_data(page.dict);
  device.push_group_layer(nullptr, 0, 1.0f);
  context.save_state();
  mi::interpret(content, page.resources, context, device);
  while (context.levels() > 1) context.restore_state(device);
  device.pop_transparency_group();
  const Pixels p = render(device);
  std::vector<std::uint8_t> rgb;
  rgb.reserve(std::size_t(w) * h * 3);
  for (std::size_t i = 0; i < p.data.size(); i += 4)
    for (int c = 0; c < 3; ++c) rgb.push_back(static_cast<std::uint8_t>(p.data[i + c] + 255 - p.data[i + 3]));
  return rgb;
}

// The page drawn by a peer program at 144 dpi, RGB.
std::vector<std::uint8_t> draw_peer(const std::string& peer, const std::string& pdf, const testsupport::TempDir& dir) {
  testsupport::write_file(dir.file("in.pdf"), pdf);
  const testsupport::ProcessResult r =
      peer == "mutool"
          ? testsupport::run_process({"mutool", "draw", "-q", "-r", "144", "-o", dir.file("out.ppm"), dir.file("in.pdf")})
          : testsupport::run_process({"pdftoppm", "-r", "144", "-singlefile", dir.file("in.pdf"), dir.file("out")});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string ppm = testsupport::read_file(dir.file("out.ppm"));
  // P6 header: magic, width, height, maximum, one white-space byte.
  std::size_t pos = 0;
  int fields = 0;
  while (fields < 4 && pos < ppm.size()) {
    while (pos < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[pos]))) ++pos;
    while (pos < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[pos]))) ++pos;
    ++fields;
  }
  ++pos;
  return std::vector<std::uint8_t>(ppm.begin() + static_cast<std::ptrdiff_t>(std::min(pos, ppm.size())), ppm.end());
}

struct Fixture {
  const char* name;
  std::string content;
  std::string resources;
};

struct Difference {
  double mae = 0;  // mean absolute difference of the channels
  double d32 = 0;  // percent of pixels with a channel off by more than 32
};

Difference compare(const std::vector<std::uint8_t>& ours, const std::vector<std::uint8_t>& theirs) {
  if (ours.size() != theirs.size() || ours.empty()) return {255, 100};
  double total = 0;
  std::size_t off = 0;
  for (std::size_t i = 0; i < ours.size(); i += 3) {
    int largest = 0;
    for (int c = 0; c < 3; ++c) {
      const int d = std::abs(int(ours[i + c]) - int(theirs[i + c]));
      total += d;
      largest = std::max(largest, d);
    }
    off += largest > 32;
  }
  return {total / ours.size(), 100.0 * off / (ours.size() / 3)};
}

// Each fixture is compared with both peers (they differ from each other on
// hairlines and shading edges); it passes when it is close to either.
TEST(DeviceOracle, VectorContentMatchesPeers) {
  std::vector<std::string> peers;
  for (const char* p : {"mutool", "pdftoppm"})
    if (testsupport::have_program(p)) peers.push_back(p);
  if (peers.empty()) GTEST_SKIP() << "neither mutool nor pdftoppm is installed";
  const Fixture fixtures[] = {
      {"fill rules",
       "0 0 1 rg 10 10 m 90 10 l 50 70 l h 20 60 m 80 60 l 50 5 l h f "
       "1 0 0 rg 10 10 m 90 10 l 50 70 l h 20 60 m 80 60 l 50 5 l h f* ",
       ""},
      {"curves",
       "0.2 0.6 0.3 rg 50 40 m 50 70 90 70 90 40 c 90 10 50 10 50 40 c f "
       "0 0 0 RG 3 w 10 40 m 10 75 45 75 45 40 c S",
       ""},
      {"dashes and joins",
       "0 0 0 RG 4 w [6 3] 0 d 10 10 m 90 10 l S [] 0 d 1 j 10 30 m 30 60 l 50 30 l S "
       "0 j 60 30 m 75 60 l 90 30 l S 2 j 1 J 10 70 m 90 70 l S",
       ""},
      {"hairlines", "0 0 0 RG 0 w 10.25 20.25 m 90 20.25 l S 0.5 0 0 RG 0 w 20.25 5 m 20.25 75 l S",
       ""},
      {"axial shading", "/S1 sh", "/Shading << /S1 << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [10 0 90 0] "
       "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> /Extend [true true] >> >>"},
      {"radial shading", "q 10 10 80 60 re W n /S1 sh Q",
       "/Shading << /S1 << /ShadingType 3 /ColorSpace /DeviceGray /Coords [50 40 0 50 40 40] "
       "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> /Extend [false true] >> >>"},
      {"transparency", "/G1 gs 1 0 0 rg 10 10 50 50 re f 0 0 1 rg 40 20 50 50 re f", "/ExtGState << /G1 << /ca 0.5 >> >>"},
  };
  testsupport::TempDir dir;
  for (const Fixture& f : fixtures) {
    const std::string pdf = one_page_pdf(f.content, f.resources);
    const std::vector<std::uint8_t> ours = draw_ours(pdf);
    Difference best{255, 100};
    std::string detail;
    for (const std::string& peer : peers) {
      const Difference d = compare(ours, draw_peer(peer, pdf, dir));
      detail += peer + ": MAE " + std::to_string(d.mae) + " d32 " + std::to_string(d.d32) + "% ";
      if (d.mae <= 1.5 && d.d32 <= 0.5) best = d;
    }
    EXPECT_TRUE(best.mae <= 1.5 && best.d32 <= 0.5) << f.name << ": " << detail;
  }
}

}  // namespace
}  // namespace sarnitex::maldrin
