// Vector content drawn on the raster device and by mutool from the same
// one-page document, compared pixel by pixel over white.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "maldrin/oracle_test_util.hpp"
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

std::vector<std::uint8_t> draw_ours(const std::string& pdf) {
  return draw_first_page(pdf, kScale, kPageHeight, kPageWidth * kScale, kPageHeight * kScale);
}

std::vector<std::uint8_t> draw_peer(const std::string& peer, const std::string& pdf, const testsupport::TempDir& dir) {
  return maldrin::testing::draw_peer(peer, pdf, dir, 144);
}

struct Fixture {
  const char* name;
  std::string content;
  std::string resources;
};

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
