#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "maldrin/device_test_util.hpp"
#include "maldrin/path_draw.hpp"
#include "maldrin_interpret/font/font.hpp"
#include "maldrin_interpret/font/sfnt.hpp"
#include "maldrin_interpret/test_util.hpp"
#include "maldrin_interpret/text_operators.hpp"
#include "maldrin_interpret/thread_state.hpp"
#include "maldrin_syntax/resources.hpp"

namespace sarnitex::maldrin {
namespace {

using namespace testing;
using mi::testing::Objects;
using mi::testing::stream_text;

// A TrueType face whose glyphs 1 to 5 are boxes.
std::shared_ptr<const mi::OpenTypeProgram> box_face() {
  std::ifstream in(std::string(SARNITEX_FONT_TESTDATA) + "/cmap_text.ttf", std::ios::binary);
  support::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return mi::OpenTypeProgram::open(support::SharedBytes(std::move(bytes)), 0);
}

mi::TextGlyph truetype_glyph(std::uint64_t id, std::uint32_t gid, std::shared_ptr<const mi::OpenTypeProgram> face) {
  auto font = std::make_shared<mi::TrueTypeFont>();
  font->program = std::move(face);
  font->cache_key = {id, ~id};
  return mi::TextGlyph{.glyph = mi::TextGlyph::Outline{std::shared_ptr<const mi::TrueTypeFont>(std::move(font)), gid, gid}};
}

TEST(GlyphOutlines, BuiltOncePerFontAndGlyph) {
  const auto face = box_face();
  ASSERT_NE(face, nullptr);
  GlyphOutlineCache cache;
  const mi::TextGlyph a = truetype_glyph(7, 1, face);
  const SharedOutline first = cache.outline(a);
  EXPECT_FALSE(first->empty());
  // The same glyph of the same font, through another record: a hit.
  EXPECT_EQ(cache.outline(truetype_glyph(7, 1, face)), first);
  EXPECT_EQ(cache.builds(), 1u);
  // Another font identity, or another glyph: entries of their own.
  EXPECT_NE(cache.outline(truetype_glyph(8, 1, face)), first);
  cache.outline(truetype_glyph(7, 2, face));
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.builds(), 3u);

  // The key is the identity's 16 bytes, then the glyph id, little-endian.
  const GlyphOutlineCache::Key key = GlyphOutlineCache::key(std::get<mi::TextGlyph::Outline>(a.glyph));
  EXPECT_EQ(key[0], 7);
  EXPECT_EQ(key[8], 0xF8);
  EXPECT_EQ(key[16], 1);
  EXPECT_EQ(key[19], 0);

  // A tiling cell's device shares the page's cache.
  RasterDevice page(10, 10, test_settings(), std::nullopt, std::make_shared<GlyphOutlineCache>(), false);
  RasterDevice cell(10, 10, test_settings(), std::nullopt, page.glyph_outlines, false);
  cell.in_pattern_cell = true;
  cell.fill_glyph(a, bezier::Affine::identity(), bezier::Affine::scale(0.01, 0.01), gray(0));
  page.fill_glyph(a, bezier::Affine::identity(), bezier::Affine::scale(0.01, 0.01), gray(0));
  EXPECT_EQ(page.glyph_outlines->builds(), 1u);
}

TEST(GlyphOutlines, SubstitutedCidGlyphsAreKeptPerCode) {
  // Such glyphs are stretched to the width of their code.
  auto font = std::make_shared<mi::Type0Font>();
  font->program.sfnt = box_face();
  font->program_substituted = true;
  font->cache_key = {1, 2};
  const std::shared_ptr<const mi::Type0Font> shared = font;
  GlyphOutlineCache cache;
  for (const std::uint32_t code : {10u, 11u, 10u}) {
    cache.outline(mi::TextGlyph{.glyph = mi::TextGlyph::Outline{shared, 1, code}});
  }
  EXPECT_EQ(cache.builds(), 2u);
}

TEST(GlyphDraw, FilledGlyphsAreTheirOutlinesUnderBothTransforms) {
  const mi::TextGlyph glyph = truetype_glyph(1, 1, box_face());
  const SharedOutline outline = GlyphOutlineCache().outline(glyph);
  const bezier::Affine page = bezier::Affine::scale(0.02, 0.02);
  for (const bezier::Affine& glyph_transform :
       {bezier::Affine::identity(), bezier::Affine{1, 0, 0, -1, 100, 900}}) {
    RasterDevice drawn = make_device(30, 30);
    drawn.draw_glyph(glyph, page, glyph_transform, gray(0), mi::DrawMode(mi::FillRule::NonZero));
    RasterDevice reference = make_device(30, 30);
    reference.fill_path(*outline, page * glyph_transform, gray(0), mi::FillRule::NonZero, true);
    const Pixels a = render(drawn), b = render(reference);
    EXPECT_EQ(a.data, b.data);
    int covered = 0;
    for (std::size_t i = 3; i < a.data.size(); i += 4) covered += a.data[i] != 0;
    EXPECT_GT(covered, 20);
  }
}

TEST(GlyphDraw, GlyphStrokesHaveAQuarterPixelMinimum) {
  const mi::TextGlyph glyph = truetype_glyph(1, 1, box_face());
  RasterDevice device = make_device(40, 40);
  mi::StrokeProps stroke;
  stroke.line_width = 0;
  device.draw_glyph(glyph, bezier::Affine::scale(0.03, 0.03), bezier::Affine::identity(), gray(0),
                    mi::DrawMode(stroke));
  EXPECT_NEAR(device.canvas.stroke().width, 0.25 / 0.03, 1e-4);
  const Pixels p = render(device);
  std::uint8_t darkest = 0;
  for (std::size_t i = 3; i < p.data.size(); i += 4) darkest = std::max(darkest, p.data[i]);
  EXPECT_GT(darkest, 0);
  EXPECT_LE(darkest, 128);
}

TEST(GlyphDraw, RectanglesOutsideTheCanvasSetNoPaint) {
  RasterDevice device = make_device(10, 10);
  device.canvas.set_paint(fennic_common::StraightColor{0, 1, 0, 1});
  device.draw_rect({20, 20, 30, 30}, bezier::Affine::identity(), gray(0.5f), mi::DrawMode(mi::FillRule::NonZero));
  EXPECT_EQ(std::get<fennic_common::StraightColor>(device.canvas.paint()).g, 1.0f);
  device.draw_rect({2, 2, 8, 8}, bezier::Affine::identity(), gray(0.5f), mi::DrawMode(mi::FillRule::EvenOdd));
  // Stroked rectangles follow the stroking rules: a hairline is a pixel.
  mi::StrokeProps hairline;
  hairline.line_width = 0;
  device.draw_rect({0.5, 0.5, 9.5, 9.5}, bezier::Affine::identity(), gray(0), mi::DrawMode(hairline));
  const Pixels p = render(device);
  EXPECT_EQ(p.at(5, 5), (std::array<std::uint8_t, 4>{128, 128, 128, 255}));
  EXPECT_EQ(p.at(0, 5), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(p.alpha(1, 5), 0);
}

// A Type 3 glyph whose procedure strokes a zero-width line across the
// glyph cell.
mi::TextGlyph type3_glyph(Objects& o) {
  o.add(1, stream_text("", "0 0 0 0 0 0 d1 0 w 0 500 m 1000 500 l S"));
  auto font = std::make_shared<mi::Type3Font>();
  font->char_procs.emplace("a", *o.get(1).get_if<maldrin_syntax::SyntaxStream>());
  const std::uint32_t gid = font->glyph_names.id_for_name("a");
  font->font_bbox = {0, 0, 1000, 1000};
  auto context = std::make_shared<mi::Type3GlyphContext>();
  context->font = font;
  context->glyph_id = gid;
  context->cache = mi::new_interpreter_cache();
  context->depth = 1;
  return mi::TextGlyph{.glyph = mi::TextGlyph::Type3{context}};
}

TEST(GlyphDraw, Type3ProceduresRunOnTheDevice) {
  Objects o;
  const mi::TextGlyph glyph = type3_glyph(o);
  // Glyph space 1000 units to 20 pixels: the line lies on row 10.
  const bezier::Affine glyph_transform = bezier::Affine::scale(0.02, 0.02);
  std::array<int, 2> rows{};
  for (const bool stroke : {false, true}) {
    mi::interpreter_thread_state() = mi::InterpreterThreadState();
    RasterDevice device = make_device(20, 20);
    if (stroke)
      device.draw_glyph(glyph, bezier::Affine::identity(), glyph_transform, gray(0), mi::DrawMode(mi::StrokeProps{}));
    else
      device.draw_glyph(glyph, bezier::Affine::identity(), glyph_transform, gray(0),
                        mi::DrawMode(mi::FillRule::NonZero));
    EXPECT_FALSE(device.in_type3_glyph);
    rows[stroke] = render(device).count_row(10, 64) + render(device).count_row(9, 64);
  }
  // Filled glyphs keep the zero width (0.01 units); stroked ones get a pixel.
  EXPECT_EQ(rows[0], 0);
  EXPECT_GE(rows[1], 19);
}

// A Type 3 glyph filled inside another one's procedure clears the flag
// when it ends: later strokes of the outer procedure get the usual minimum.
TEST(GlyphDraw, NestedType3GlyphsClearTheFlagWhenTheyEnd) {
  std::array<int, 2> rows{};
  for (const bool nested : {false, true}) {
    mi::interpreter_thread_state() = mi::InterpreterThreadState();
    Objects o;
    o.add(1, stream_text("", "0 0 0 0 0 0 d1 0 0 250 250 re f"));
    o.add(2, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
             "/CharProcs << /b 1 0 R >> /Encoding << /Differences [98 /b] >> /FirstChar 98 /LastChar 98 "
             "/Widths [1000] >>");
    const std::string inner = nested ? "BT /In 1000 Tf (b) Tj ET " : "";
    o.add(3, stream_text("", "0 0 0 0 0 0 d1 " + inner + "0 w 0 500 m 1000 500 l S"));
    o.add(4, "<< /Font << /In 2 0 R >> >>");
    auto font = std::make_shared<mi::Type3Font>();
    font->char_procs.emplace("a", *o.get(3).get_if<maldrin_syntax::SyntaxStream>());
    font->font_bbox = {0, 0, 1000, 1000};
    auto context = std::make_shared<mi::Type3GlyphContext>();
    context->glyph_id = font->glyph_names.id_for_name("a");
    context->font = font;
    context->cache = mi::new_interpreter_cache();
    context->depth = 1;
    const maldrin_syntax::SyntaxObject resources = o.get(4);
    context->resources = maldrin_syntax::maldrin_page_resources(*resources.get_if<maldrin_syntax::SyntaxDict>(),
                                                                nullptr, o.document().context());
    RasterDevice device = make_device(20, 20);
    device.fill_glyph(mi::TextGlyph{.glyph = mi::TextGlyph::Type3{context}}, bezier::Affine::identity(),
                      bezier::Affine::scale(0.02, 0.02), gray(0));
    EXPECT_FALSE(device.in_type3_glyph);
    const Pixels p = render(device);
    rows[nested] = p.count_row(10, 64) + p.count_row(9, 64);
    if (nested) { EXPECT_EQ(p.alpha(1, 1), 255); }  // the inner glyph's square
  }
  EXPECT_EQ(rows[0], 0);
  EXPECT_GE(rows[1], 19);
}

}  // namespace
}  // namespace sarnitex::maldrin
