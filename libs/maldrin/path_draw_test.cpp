#include "maldrin/path_draw.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "maldrin/device_test_util.hpp"
#include "maldrin_interpret/color_convert.hpp"

namespace sarnitex::maldrin {
namespace {

using namespace testing;
namespace fc = sarnitex::fennic_common;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(PathDraw, FillRulesOfNestedSquares) {
  for (const auto rule : {mi::FillRule::NonZero, mi::FillRule::EvenOdd}) {
    RasterDevice device = make_device(20, 20);
    std::vector<bezier::PathEl> path = rect_path(2, 2, 18, 18);
    const std::vector<bezier::PathEl> inner = rect_path(6, 6, 14, 14);
    path.insert(path.end(), inner.begin(), inner.end());
    device.fill_path(path, bezier::Affine::identity(), gray(0), rule, false);
    const Pixels p = render(device);
    EXPECT_EQ(p.alpha(3, 3), 255);
    EXPECT_EQ(p.alpha(10, 10), rule == mi::FillRule::NonZero ? 255 : 0);
    EXPECT_EQ(p.alpha(0, 0), 0);
  }
}

TEST(PathDraw, CullTestHasHalfAPixelAndTwoPixelsOfSlack) {
  RasterDevice device = make_device(100, 100);
  const bezier::Affine id = bezier::Affine::identity();
  // Box reaching 3 pixels left of the canvas: culled.
  EXPECT_TRUE(cull_path(device, rect_path(-10, 10, -3, 20), id, 0));
  // Reaching 1.5 pixels left: within the 0.5 + 2 pixels of slack.
  EXPECT_FALSE(cull_path(device, rect_path(-10, 10, -1.5, 20), id, 0));
  // A margin widens the slack in user space.
  EXPECT_FALSE(cull_path(device, rect_path(-10, 10, -3, 20), id, 1));
  EXPECT_TRUE(cull_path(device, rect_path(110, 10, 120, 20), id, 0));
  EXPECT_TRUE(cull_path(device, rect_path(10, 103, 20, 120), id, 0));
  EXPECT_FALSE(cull_path(device, rect_path(10, 10, 20, 20), id, 0));
  // An empty path, infinite points and NaN transforms are never culled.
  EXPECT_FALSE(cull_path(device, {}, id, 0));
  EXPECT_FALSE(cull_path(device, rect_path(-10, 10, -3, 20), id, std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(cull_path(device, rect_path(-10, 10, -3, 20), {kNaN, 0, 0, 1, 0, 0}, 0));
  // NaN coordinates are passed over.
  std::vector<bezier::PathEl> with_nan = rect_path(-10, 10, -3, 20);
  with_nan.push_back(bezier::PathEl::line_to({kNaN, 50}));
  EXPECT_TRUE(cull_path(device, with_nan, id, 0));
}

std::vector<bezier::PathEl> line(double x0, double y0, double x1, double y1) {
  return {bezier::PathEl::move_to({x0, y0}), bezier::PathEl::line_to({x1, y1})};
}

mi::StrokeProps props(float width, std::vector<float> dashes = {}) {
  mi::StrokeProps s;
  s.line_width = width;
  for (const float d : dashes) s.dash_array.push_back(d);
  return s;
}

TEST(PathDraw, DashArraysThatCannotBeDrawnStrokeSolid) {
  RasterDevice device = make_device(100, 100);
  const bezier::Affine id = bezier::Affine::identity();
  struct Case {
    std::vector<float> dashes;
    double length;
    bool dashed;
  };
  const Case cases[] = {
      {{3, -1}, 100, false},
      {{kNaN}, 100, false},
      {{std::numeric_limits<float>::infinity(), 1}, 100, false},
      {{0, 0}, 100, false},
      {{-0.0f, 2}, 100, true},
      {{1}, 100, true},                 // n = 2, P = 2
      {{1, 1}, 1000000, false},         // about a million dashes
      {{100, 100}, 1000000, true},      // about 10,000
      {{1}, 249998, true},              // 2 * (249998 / 2 + 1) = 250,000
      {{1}, 250000, false},             // one over
  };
  for (const Case& c : cases) {
    const bezier::Stroke s = device_stroke(device, line(0, 0, c.length, 0), id, props(1, c.dashes), false);
    EXPECT_EQ(!s.dash_pattern.empty(), c.dashed) << c.dashes.size() << " " << c.length;
  }
  // The control polygon counts curves' control points and closes.
  std::vector<bezier::PathEl> curve{bezier::PathEl::move_to({0, 0}),
                                    bezier::PathEl::curve_to({0, 100000}, {100000, 100000}, {100000, 0}),
                                    bezier::PathEl::close()};
  // L = 400,000, S = 2: 2 * (400000 / 4 + 2) = 200,004 dashes of [2 2].
  EXPECT_FALSE(device_stroke(device, curve, id, props(1, {2, 2}), false).dash_pattern.empty());
  // With [1 1]: 2 * (400000 / 2 + 2) = 400,004.
  EXPECT_TRUE(device_stroke(device, curve, id, props(1, {1, 1}), false).dash_pattern.empty());

  mi::StrokeProps phased = props(1, {2, 3});
  phased.dash_phase = kNaN;
  EXPECT_EQ(device_stroke(device, line(0, 0, 10, 0), id, phased, false).dash_offset, 0);
  phased.dash_phase = 1.5f;
  const bezier::Stroke s = device_stroke(device, line(0, 0, 10, 0), id, phased, false);
  EXPECT_EQ(s.dash_offset, 1.5);
  EXPECT_EQ(s.dash_pattern, (std::vector<double>{2, 3}));
}

TEST(PathDraw, StrokeWidthRules) {
  struct Case {
    float width;
    double scale;
    bool text, cell, type3;
    double expected;
  };
  const Case cases[] = {
      {0, 1, false, false, false, 1.0},     // a hairline is one device pixel
      {0, 4, false, false, false, 0.25},    // in user units under a scale of 4
      {0, 1, true, false, false, 0.25},     // glyph strokes: a quarter pixel
      {0, 1, false, true, false, 0.01},     // inside a tiling cell
      {0, 1, false, false, true, 0.01},     // inside a filled Type 3 glyph
      {3, 1, false, false, false, 3.0},
      {kNaN, 1, false, true, false, 0.01},
      {2000, 1, false, false, false, 800},  // 4 × (100 + 100)
      {0, 0, false, false, false, 0.01},    // degenerate transform keeps the user width
  };
  for (const Case& c : cases) {
    RasterDevice device = make_device(100, 100);
    device.in_pattern_cell = c.cell;
    device.in_type3_glyph = c.type3;
    const bezier::Stroke s =
        device_stroke(device, line(0, 0, 10, 0), bezier::Affine::scale(c.scale, c.scale), props(c.width), c.text);
    EXPECT_NEAR(s.width, c.expected, 1e-6) << c.width << " " << c.scale;
  }
}

TEST(PathDraw, HairlinesDashesAndCaps) {
  {
    // A zero-width line is one pixel wide.
    RasterDevice device = make_device(20, 20);
    device.stroke_path(line(2, 10.5, 18, 10.5), bezier::Affine::identity(), gray(0), props(0), false);
    const Pixels p = render(device);
    EXPECT_EQ(p.count_row(10), 16);
    EXPECT_EQ(p.count_row(9, 1), 0);
    EXPECT_EQ(p.count_row(11, 1), 0);
  }
  {
    // Dashes of 5 on, 5 off.
    RasterDevice device = make_device(40, 4);
    device.stroke_path(line(0, 2, 40, 2), bezier::Affine::identity(), gray(0), props(2, {5, 5}), false);
    const Pixels p = render(device);
    for (int x = 0; x < 40; ++x) EXPECT_EQ(p.alpha(x, 1), (x / 5) % 2 == 0 ? 255 : 0) << x;
  }
  for (const auto cap : {mi::LineCap::Butt, mi::LineCap::Square, mi::LineCap::Round}) {
    RasterDevice device = make_device(30, 20);
    mi::StrokeProps s = props(4);
    s.line_cap = cap;
    device.stroke_path(line(10, 10, 20, 10), bezier::Affine::identity(), gray(0), s, false);
    const Pixels p = render(device);
    // Square caps fill the corner, round ones only the middle.
    const std::uint8_t middle = p.alpha(8, 9), corner = p.alpha(8, 8);
    if (cap == mi::LineCap::Butt) { EXPECT_TRUE(middle == 0 && corner == 0); }
    if (cap == mi::LineCap::Square) { EXPECT_TRUE(middle == 255 && corner == 255); }
    if (cap == mi::LineCap::Round) { EXPECT_TRUE(middle > 128 && corner < 128); }
  }
}

TEST(PathDraw, ClipsArePushedInDevicePixels) {
  RasterDevice device = make_device(20, 20);
  const std::vector<bezier::PathEl> clip = rect_path(5, 5, 10, 10);
  device.canvas.set_transform(bezier::Affine::scale(2, 2));
  device.push_clip_path(clip, mi::FillRule::NonZero);
  EXPECT_EQ(device.canvas.transform(), bezier::Affine::scale(2, 2));
  device.fill_path(rect_path(0, 0, 20, 20), bezier::Affine::identity(), gray(0), mi::FillRule::NonZero, false);
  device.pop_clip_path();
  device.fill_path(rect_path(15, 15, 20, 20), bezier::Affine::identity(), gray(0), mi::FillRule::NonZero, false);
  const Pixels p = render(device);
  EXPECT_EQ(p.alpha(7, 7), 255);
  EXPECT_EQ(p.alpha(12, 7), 0);
  EXPECT_EQ(p.alpha(2, 2), 0);
  EXPECT_EQ(p.alpha(17, 17), 255);
}

TEST(PathDraw, ColoursAreQuantisedAndReadingColoursMapped) {
  RasterDevice device = make_device(4, 4);
  device.fill_path(rect_path(0, 0, 4, 4), bezier::Affine::identity(), gray(0.5f), mi::FillRule::NonZero, false);
  EXPECT_EQ(render(device).at(1, 1), (std::array<std::uint8_t, 4>{128, 128, 128, 255}));

  ReadingColorMap map;
  map.dark_only = true;
  map.color_a = {255, 255, 255};
  map.color_b = {0, 0, 0};
  for (const bool graphics : {false, true}) {
    map.apply_to_graphics = graphics;
    RasterDevice mapped(4, 4, test_settings(), map, nullptr, false);
    // Black text becomes white; black graphics only with apply_to_graphics.
    const mi::Color text = std::get<mi::Color>(convert_paint(mapped, gray(0), true));
    EXPECT_EQ(mi::convert_to_rgba(text), (mi::RgbaColor{1, 1, 1, 1}));
    const mi::Color art = std::get<mi::Color>(convert_paint(mapped, gray(0), false));
    EXPECT_EQ(mi::convert_to_rgba(art).r, graphics ? 1.0f : 0.0f);
    // Mid-grey is above the dark threshold: unchanged.
    const mi::Color mid = std::get<mi::Color>(convert_paint(mapped, gray(0.5f), true));
    EXPECT_NEAR(mi::convert_to_rgba(mid).r, 128.0f / 255, 1e-6);
    // Annotation appearances are never mapped.
    mapped.in_annotations = true;
    const mi::Color annot = std::get<mi::Color>(convert_paint(mapped, gray(0), true));
    EXPECT_EQ(mi::convert_to_rgba(annot).r, 0.0f);
  }
}

TEST(PathDraw, CmykPassesDrawOneSideOfTheColour) {
  struct Case {
    mi::Color color;
    std::uint8_t pass;
    std::array<std::uint8_t, 4> expected;
    bool unusable;
  };
  const float cmyk[4] = {0.25f, 0.5f, 0.75f, 0.2f};
  const mi::Color cmyk_color{mi::ColorSpace::device_cmyk(), mi::ColorComponents(cmyk, 4), 1};
  const Case cases[] = {
      {gray(0.25f), 0, {255, 255, 255, 255}, false},
      {gray(0.25f), 1, {64, 64, 64, 255}, false},
      {cmyk_color, 0, {191, 128, 64, 255}, false},
      {cmyk_color, 1, {204, 204, 204, 255}, false},
      {rgb(1, 0, 0), 0, {0, 0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    RasterDevice device = make_device(4, 4);
    device.cmyk_pass = c.pass;
    device.fill_path(rect_path(0, 0, 4, 4), bezier::Affine::identity(), c.color, mi::FillRule::NonZero, false);
    EXPECT_EQ(render(device).at(2, 2), c.expected);
    EXPECT_EQ(device.cmyk_unrepresentable, c.unusable);
  }
}

TEST(PathDraw, KnockoutLayersClearObjectsOfAnotherBlendMode) {
  RasterDevice device = make_device(10, 10);
  device.fill_path(rect_path(0, 0, 10, 10), bezier::Affine::identity(), gray(0), mi::FillRule::NonZero, false);
  // A knockout layer of Normal blend with an object in Multiply.
  device.layer_kinds.push_back(1);
  device.knockout_records.push_back({{}, 1, 0, 2});
  for (int i = 0; i < 2; ++i)
    device.fill_path(rect_path(0, 0, 5, 10), bezier::Affine::identity(), gray(1), mi::FillRule::NonZero, false);
  EXPECT_EQ(device.knockout_records.back().blends_met, (std::vector<std::uint8_t>{2}));
  EXPECT_EQ(device.canvas.blend_mode(), (fc::BlendMode{fc::MixMode::Normal, fc::ComposeMode::Copy}));
  // The same blend as the group's paints.
  device.knockout_records.back().current_blend = 0;
  device.canvas.set_blend_mode({fc::MixMode::Normal, fc::ComposeMode::Copy});
  device.fill_path(rect_path(0, 0, 10, 2), bezier::Affine::identity(), gray(1), mi::FillRule::NonZero, false);
  const Pixels p = render(device);
  EXPECT_EQ(p.at(2, 5), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(p.at(7, 5), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(p.at(7, 1), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(device.knockout_records.back().blends_met.size(), 1u);

  // An erase pass clears whatever it draws.
  RasterDevice erase = make_device(10, 10);
  erase.fill_path(rect_path(0, 0, 10, 10), bezier::Affine::identity(), gray(0), mi::FillRule::NonZero, false);
  erase.erase_mode = true;
  erase.stroke_path(line(0, 5, 10, 5), bezier::Affine::identity(), gray(0), props(2), false);
  const Pixels q = render(erase);
  EXPECT_EQ(q.alpha(5, 5), 0);
  EXPECT_EQ(q.alpha(5, 1), 255);
}

TEST(PathDraw, ContentRunsThroughTheInterpreter) {
  // Filled, stroked and clipped through the content operators, y down.
  RasterDevice device = make_device(20, 20);
  run_content(device, "0 0 1 rg 2 2 16 16 re f 1 0 0 RG 4 w 0 10 m 20 10 l S 0 g 0 0 5 5 re W n 0 0 20 20 re f");
  const Pixels p = render(device);
  EXPECT_EQ(p.at(10, 4), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(p.at(10, 10), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(p.at(1, 1), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(p.at(19, 1), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace sarnitex::maldrin

namespace sarnitex::maldrin {
namespace {

using namespace testing;

// Whatever numbers content hands over, drawing finishes without a fault.
TEST(PathDraw, HostileNumbersDrawWithoutFaults) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const bezier::Affine transforms[] = {
      bezier::Affine::identity(), {nan, 0, 0, 1, 0, 0}, {inf, 0, 0, inf, 0, 0}, {0, 0, 0, 0, 5, 5},
      {1e300, 0, 0, 1e300, -1e300, 1e300}, {1e-300, 0, 0, 1e-300, 0, 0}};
  const std::vector<bezier::PathEl> paths[] = {
      {},
      {bezier::PathEl::move_to({1, 1})},
      {bezier::PathEl::move_to({1, 1}), bezier::PathEl::close()},
      rect_path(nan, 0, 10, 10),
      rect_path(-inf, -inf, inf, inf),
      rect_path(-1e308, -1e308, 1e308, 1e308),
      {bezier::PathEl::move_to({0, 0}), bezier::PathEl::curve_to({1e200, 0}, {0, 1e200}, {5, 5})},
  };
  mi::StrokeProps strokes[4];
  strokes[1].line_width = std::numeric_limits<float>::infinity();
  strokes[1].miter_limit = std::numeric_limits<float>::quiet_NaN();
  strokes[2].line_width = -5;
  strokes[2].dash_array.push_back(1e-30f);
  strokes[2].dash_phase = -std::numeric_limits<float>::infinity();
  strokes[3].line_width = 1e30f;
  strokes[3].line_join = mi::LineJoin::Round;
  strokes[3].line_cap = mi::LineCap::Round;
  strokes[3].dash_array.push_back(1e-3f);
  strokes[3].dash_array.push_back(1e30f);
  for (const std::uint16_t size : {std::uint16_t{0}, std::uint16_t{16}}) {
    RasterDevice device = make_device(size, size);
    for (const bezier::Affine& m : transforms)
      for (const auto& path : paths) {
        device.fill_path(path, m, gray(0.3f), mi::FillRule::EvenOdd, false);
        // (The stroker cuts a huge curve into its full count of pieces,
        // which takes long: not stroked here.)
        if (&path != &paths[6])
          for (const mi::StrokeProps& s : strokes) device.stroke_path(path, m, rgb(1, 0, 0, 0.5f), s, true);
        if (!path.empty()) {
          device.push_clip_path(path, mi::FillRule::NonZero);
          device.draw_rect({nan, 0, 1e308, -inf}, m, gray(0), mi::DrawMode(mi::FillRule::NonZero));
          device.pop_clip_path();
        }
      }
    const Pixels p = render(device);
    EXPECT_EQ(p.data.size(), std::size_t{size} * size * 4);
  }
}

}  // namespace
}  // namespace sarnitex::maldrin
