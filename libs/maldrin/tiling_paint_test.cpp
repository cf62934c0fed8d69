// Tiling patterns: the cell cache, nesting limits, and pages drawn by the
// raster device and by mutool compared pixel by pixel.
#include "maldrin/tiling_paint.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "maldrin/oracle_test_util.hpp"
#include "maldrin_interpret/test_util.hpp"
#include "maldrin_syntax/content.hpp"
#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/xref.hpp"
#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace sarnitex::maldrin {
namespace {

using namespace testing;
namespace ms = sarnitex::maldrin_syntax;

constexpr int kPageWidth = 144, kPageHeight = 72;
constexpr double kScale = 150.0 / 72;  // 150 dpi: 300 x 150 pixels

struct Object {
  int number;
  std::string dict;
  std::string stream;  // empty: a plain object
  bool is_stream = false;
};

std::string page_pdf(const std::string& content, const std::string& resources, const std::vector<Object>& objects) {
  testsupport::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(kPageWidth) + " " +
                  std::to_string(kPageHeight) + "] /Resources << " + resources + " >> /Contents 4 0 R >>");
  b.stream(4, "", content);
  for (const Object& o : objects) {
    if (o.is_stream)
      b.stream(o.number, o.dict, o.stream);
    else
      b.object(o.number, o.dict);
  }
  b.xref_table("/Root 1 0 R");
  return b.str();
}

// The page drawn on a raster device, RGB over white.
std::vector<std::uint8_t> draw_ours(const std::string& pdf, RasterDevice* keep = nullptr) {
  return draw_first_page(pdf, kScale, kPageHeight, static_cast<int>(std::lround(kPageWidth * kScale)),
                         static_cast<int>(std::lround(kPageHeight * kScale)), keep);
}

std::vector<std::uint8_t> draw_peer(const std::string& pdf, const testsupport::TempDir& dir, bool mutool) {
  return maldrin::testing::draw_peer(mutool ? "mutool" : "pdftoppm", pdf, dir, 150);
}

std::vector<std::uint8_t> draw_mutool(const std::string& pdf, const testsupport::TempDir& dir) {
  return draw_peer(pdf, dir, true);
}
std::vector<std::uint8_t> draw_pdftoppm(const std::string& pdf, const testsupport::TempDir& dir) {
  return draw_peer(pdf, dir, false);
}


std::string tiling(const std::string& paint_type, const std::string& bbox, const std::string& steps,
                   const std::string& extra = "") {
  // At 150 dpi a pattern unit is 1.5 pixels unless the pattern sets its
  // own matrix.
  const std::string matrix = extra.find("/Matrix") == std::string::npos ? " /Matrix [0.72 0 0 0.72 0 0]" : "";
  return "<< /PatternType 1 /PaintType " + paint_type + " /TilingType 1 /BBox [" + bbox + "] " + steps +
         " /Resources << >> " + extra + matrix + " >>";
}

struct Fixture {
  const char* name;
  std::string content;
  std::string pattern_dict;
  std::string pattern_content;
  // Edges of the fill (or glyph) over a cell differ a little in
  // anti-aliasing; a rotated cell is resampled, mutool draws it sharp.
  double mae_bar = 1.5;
  double d32_bar = 0.5;
};

TEST(TilingOracle, PatternsMatchMutool) {
  if (!testsupport::have_program("mutool")) GTEST_SKIP() << "mutool is not installed";
  const std::string two_squares = "1 0 0 rg 0 0 5 5 re f 0 0 1 rg 5 5 5 5 re f";
  const std::string shapes = "0 0 5 5 re f 5 5 3 3 re f";
  const std::string coloured = tiling("1", "0 0 10 10", "/XStep 10 /YStep 10");
  const std::string uncoloured = tiling("2", "0 0 10 10", "/XStep 10 /YStep 10");
  const Fixture fixtures[] = {
      {"coloured fill", "/Pattern cs /P1 scn 10 10 120 50 re f", coloured, two_squares, 1.5, 0.6},
      {"uncoloured fill", "/CS0 cs 0 0.6 0.2 /P1 scn 10 10 120 50 re f", uncoloured, shapes, 1.5, 0.6},
      {"coloured stroke", "/Pattern CS /P1 SCN 12 w 20 20 m 120 50 l S", coloured, two_squares},
      {"uncoloured stroke", "/CS0 CS 0.8 0.1 0.5 /P1 SCN 12 w 1 J 20 50 m 120 20 l S", uncoloured, shapes},
      {"text", "BT /F1 48 Tf /Pattern cs /P1 scn 10 15 Td (HIM) Tj ET", coloured, two_squares, 1.5, 0.9},
      {"stencil",
       "q 120 0 0 50 10 10 cm /CS0 cs 0.2 0.2 0.9 /P1 scn BI /W 8 /H 4 /IM true /BPC 1 /F /AHx ID F0A50F5A> EI Q",
       uncoloured, shapes},
      {"negative steps", "/Pattern cs /P1 scn 10 10 120 50 re f",
       tiling("1", "0 0 10 12", "/XStep -10 /YStep -12"), "1 0 0 rg 1 1 4 7 re f 0 0 1 rg 6 2 3 9 re f"},
      {"BBox smaller than the step", "/Pattern cs /P1 scn 10 10 120 50 re f",
       tiling("1", "0 0 6 4", "/XStep 10 /YStep 8"), "0 0.5 0 rg 0 0 10 10 re f"},
      {"BBox larger than the step", "/Pattern cs /P1 scn 10 10 120 50 re f",
       tiling("1", "-5 -5 25 25", "/XStep 10 /YStep 10"), "0.6 0 0.6 rg 2 2 6 6 re f"},
      {"rotated and scaled", "/Pattern cs /P1 scn 10 10 120 50 re f",
       tiling("1", "0 0 10 10", "/XStep 10 /YStep 10", "/Matrix [1.2 0.7 -0.7 1.2 3 4]"), two_squares, 7, 10},
      {"steps beyond 3000 pixels", "/Pattern cs /P1 scn 10 10 120 50 re f",
       tiling("1", "0 0 2000 2000", "/XStep 2000 /YStep 2000"), "1 0.5 0 rg 40 35 m 40 60 80 60 80 35 c f"},
  };
  const testsupport::TempDir dir;
  for (const Fixture& f : fixtures) {
    std::string dict = f.pattern_dict;
    const std::string resources =
        "/Pattern << /P1 5 0 R >> /ColorSpace << /CS0 [/Pattern /DeviceRGB] >> "
        "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >> >>";
    const std::string pdf = page_pdf(f.content, resources, {{5, dict.substr(3, dict.size() - 6), f.pattern_content, true}});
    const std::vector<std::uint8_t> ours = draw_ours(pdf), theirs = draw_mutool(pdf, dir);
    const Difference d = compare(ours, theirs);
    EXPECT_LE(d.mae, f.mae_bar) << f.name;
    EXPECT_LE(d.d32, f.d32_bar) << f.name;
  }
}

// mutool converts DeviceCMYK to RGB naively where this renderer (and
// pdftoppm) use a press profile, so CMYK groups are compared with pdftoppm.
TEST(CmykGroupOracle, GroupsBlendInCmykLikePdftoppm) {
  if (!testsupport::have_program("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  struct Case {
    const char* name;
    std::string group_content;
    // A knockout group inside differs more: its passes' edges are blended
    // in RGB within each CMYK pass.
    double d32_bar = 2;
  };
  const Case cases[] = {
      {"multiply", "0.1 0.7 0.2 0 k 10 10 60 40 re f /Mul gs 0.6 0.1 0.1 0.2 k 40 20 60 40 re f"},
      {"knockout inside", "0 0 0 0.3 k 5 5 110 50 re f /Kn Do", 4.5},
  };
  const testsupport::TempDir dir;
  for (const Case& c : cases) {
    const std::string resources = "/XObject << /G 5 0 R >>";
    const std::string group_resources =
        "/Resources << /ExtGState << /Mul << /BM /Multiply >> /Half << /ca 0.6 >> >> /XObject << /Kn 6 0 R >> >>";
    const std::vector<Object> objects = {
        {5, "/Type /XObject /Subtype /Form /BBox [0 0 144 72] /Group << /S /Transparency /CS /DeviceCMYK /I true >> " +
                group_resources,
         c.group_content, true},
        {6, "/Type /XObject /Subtype /Form /BBox [0 0 144 72] /Group << /S /Transparency /K true >> " +
                group_resources,
         "/Half gs 0.8 0 0.3 0 k 20 15 50 30 re f 0 0.5 0.9 0 k 50 25 50 30 re f", true}};
    const std::string pdf = page_pdf("q 10 5 m 130 5 l 70 70 l h W n 0.9 0.9 0.2 rg 0 0 144 72 re f Q /G Do", resources,
                                     objects);
    const std::vector<std::uint8_t> ours = draw_ours(pdf), theirs = draw_pdftoppm(pdf, dir);
    const Difference d = compare(ours, theirs);
    EXPECT_LE(d.mae, 3) << c.name;
    EXPECT_LE(d.d32, c.d32_bar) << c.name;
  }
}

// A fill of the whole device with the pattern of `id` at scale `s`.
void fill_with(RasterDevice& device, std::uint64_t id, double s, const std::string& content = "") {
  static mi::testing::Objects objects;
  objects.add(static_cast<std::uint32_t>(id), mi::testing::stream_text("/BBox [0 0 10 10]", content));
  mi::TilingPattern t;
  t.bbox = {0, 0, 10, 10};
  t.x_step = t.y_step = 10;
  t.colored = true;
  t.id = id;
  t.depth = 1;
  t.cache = mi::new_interpreter_cache();
  t.matrix = bezier::Affine::scale(s, s);
  t.stream = *objects.get(static_cast<std::uint32_t>(id)).get_if<ms::SyntaxStream>();
  const std::vector<bezier::PathEl> path = rect_path(0, 0, 20, 20);
  device.canvas.set_transform(bezier::Affine::identity());
  EXPECT_FALSE(tiling_setup(device, t, path, false).is_nothing());
}

TEST(TilingPaint, CellCacheKeepsEightOldestOut) {
  RasterDevice device = make_device(20, 20);
  for (std::uint64_t id = 1; id <= 8; ++id) fill_with(device, id, 1);
  ASSERT_EQ(device.pattern_cells.size(), 8u);
  EXPECT_EQ(device.pattern_cells.front().key.pattern_id, 1u);
  // A hit renders nothing new and keeps the order.
  fill_with(device, 3, 1);
  EXPECT_EQ(device.pattern_cells.size(), 8u);
  EXPECT_EQ(device.pattern_cells.front().key.pattern_id, 1u);
  // The ninth cell evicts the first.
  fill_with(device, 9, 1);
  ASSERT_EQ(device.pattern_cells.size(), 8u);
  EXPECT_EQ(device.pattern_cells.front().key.pattern_id, 2u);
  EXPECT_EQ(device.pattern_cells.back().key.pattern_id, 9u);
  // Another scale is another cell; a tiny scale is raised to one pixel.
  fill_with(device, 9, 0.01);
  EXPECT_EQ(device.pattern_cells.back().key.width, 1u);
  EXPECT_EQ(device.pattern_cells.back().key.scale_x, 0.1f);
}

TEST(TilingPaint, DeepCellsAreTransparent) {
  RasterDevice device = make_device(20, 20);
  mi::TilingPattern t;
  t.bbox = {0, 0, 10, 10};
  t.x_step = t.y_step = 10;
  t.colored = true;
  t.id = 77;
  t.cache = mi::new_interpreter_cache();
  mi::testing::Objects objects;
  objects.add(1, mi::testing::stream_text("/BBox [0 0 10 10]", "0 0 10 10 re f"));
  t.stream = *objects.get(1).get_if<ms::SyntaxStream>();
  for (std::uint32_t depth : {16u, 17u}) {
    t.depth = depth;
    t.id = 77 + depth;
    const TilingCellKey key{1, 1, t.id, 10, 10, 0, 0};
    const auto cell = render_tiling_cell(device, t, key, 10, 10, bezier::Affine::identity(), false);
    EXPECT_EQ(cell->data[55].a, depth < 17 ? 255 : 0) << depth;
  }
}

}  // namespace
}  // namespace sarnitex::maldrin
