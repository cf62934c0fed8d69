#include "fennic_cpu/canvas.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "fennic_cpu/testing.hpp"

namespace sarnitex::fennic_cpu {
namespace {

namespace fc = fennic_common;
using testing::expect_internal_error;
using testing::LevelTest;
using Px = std::array<std::uint8_t, 4>;

struct Picture {
  std::uint16_t w, h;
  std::vector<std::uint8_t> px;
  Px at(int x, int y) const {
    Px p;
    std::memcpy(p.data(), &px[(std::size_t(y) * w + x) * 4], 4);
    return p;
  }
};

Picture render(RenderCanvas& c) {
  Picture p{c.width(), c.height(), std::vector<std::uint8_t>(std::size_t(c.width()) * c.height() * 4, 0xAB)};
  c.render_to_pixmap(ImageRegistry{}, p.px, c.width(), c.height());
  return p;
}

bezier::BezPath rect_path(double x0, double y0, double x1, double y1) {
  bezier::BezPath p;
  p.move_to({x0, y0});
  p.line_to({x1, y0});
  p.line_to({x1, y1});
  p.line_to({x0, y1});
  p.close_path();
  return p;
}

bezier::BezPath star(double cx, double cy, double r) {
  bezier::BezPath p;
  for (int i = 0; i < 10; ++i) {
    const double a = i * std::numbers::pi / 5, rr = i % 2 ? r * 0.45 : r;
    const bezier::Point q{cx + rr * std::sin(a), cy - rr * std::cos(a)};
    i == 0 ? p.move_to(q) : p.line_to(q);
  }
  p.close_path();
  return p;
}

class CanvasTest : public LevelTest {
 protected:
  RenderSettings settings() const { return {level()}; }
};

TEST_P(CanvasTest, SolidRectanglesEndToEnd) {
  RenderCanvas c(300, 10, settings());
  EXPECT_EQ(c.dispatcher().wide().tiles.size(), 2u * 3u);
  c.set_paint(StraightColor{1, 0.5f, 0, 0.5f});
  c.fill_rect({2, 1, 290, 9});
  c.set_paint(StraightColor{0, 0, 1, 1});
  c.fill_path(rect_path(100, 4, 104, 8));
  const Picture p = render(c);
  EXPECT_EQ(p.at(0, 0), (Px{0, 0, 0, 0}));
  EXPECT_EQ(p.at(10, 5), (Px{128, 64, 0, 128}));
  EXPECT_EQ(p.at(289, 8), (Px{128, 64, 0, 128}));
  EXPECT_EQ(p.at(290, 8), (Px{0, 0, 0, 0}));
  EXPECT_EQ(p.at(101, 5), (Px{0, 0, 255, 255}));
  EXPECT_EQ(p.at(299, 9), (Px{0, 0, 0, 0}));
}

TEST_P(CanvasTest, OpaqueFullTilesBecomeBackgrounds) {
  // The middle tile column is one filled gap: it takes the colour as its
  // background and drops what was drawn there before.
  RenderCanvas c(768, 8, settings());
  c.set_paint(StraightColor{1, 0, 0, 0.5f});
  c.fill_rect({0, 0, 768, 8});
  c.set_paint(StraightColor{0, 1, 0, 1});
  c.fill_rect({0, 0, 768, 8});
  const auto& wide = c.dispatcher().wide();
  for (std::uint16_t y = 0; y < 2; ++y) {
    EXPECT_TRUE(wide.get(1, y).cmds.empty());
    EXPECT_EQ(wide.get(1, y).bg.premul_u8, (fc::PremulRgba8{0, 255, 0, 255}));
    EXPECT_FALSE(wide.get(0, y).cmds.empty());
  }
  const Picture p = render(c);
  EXPECT_EQ(p.at(0, 0), (Px{0, 255, 0, 255}));
  EXPECT_EQ(p.at(400, 7), (Px{0, 255, 0, 255}));
  EXPECT_EQ(p.at(767, 7), (Px{0, 255, 0, 255}));
}

TEST_P(CanvasTest, LayersWithOpacityBlendAndMasks) {
  RenderCanvas c(64, 8, settings());
  c.set_paint(StraightColor{1, 1, 1, 1});
  c.fill_rect({0, 0, 64, 8});
  c.push_layer(nullptr, std::nullopt, 0.5f, std::nullopt);
  c.set_paint(StraightColor{1, 0, 0, 1});
  c.fill_rect({0, 0, 16, 8});
  c.pop_layer();
  c.push_blend_layer({fc::MixMode::Multiply, fc::ComposeMode::SrcOver});
  c.set_paint(StraightColor{0, 0, 1, 1});
  c.fill_rect({16, 0, 32, 8});
  c.pop_layer();
  // A mask of the canvas's size is used; one of another size is dropped.
  std::vector<std::uint8_t> m(64 * 8, 0);
  for (int y = 0; y < 8; ++y) m[y * 64 + 40] = 255;
  c.push_layer(nullptr, std::nullopt, std::nullopt, fc::Mask(m, 64, 8));
  c.set_paint(StraightColor{0, 0, 0, 1});
  c.fill_rect({32, 0, 48, 8});
  c.pop_layer();
  c.push_layer(nullptr, std::nullopt, std::nullopt, fc::Mask(std::vector<std::uint8_t>(4, 0), 2, 2));
  c.fill_rect({48, 0, 64, 8});
  c.pop_layer();
  const Picture p = render(c);
  EXPECT_EQ(p.at(3, 3), (Px{255, 127, 127, 255}));
  EXPECT_EQ(p.at(20, 3), (Px{0, 0, 255, 255}));
  EXPECT_EQ(p.at(40, 3), (Px{0, 0, 0, 255}));
  EXPECT_EQ(p.at(39, 3), (Px{255, 255, 255, 255}));
  EXPECT_EQ(p.at(50, 3), (Px{0, 0, 0, 255}));
}

TEST_P(CanvasTest, ClipPathsAndClipLayers) {
  RenderCanvas c(40, 40, settings());
  c.push_clip_path(rect_path(0, 0, 20, 40));
  c.push_clip_layer(rect_path(0, 0, 40, 20));
  c.set_paint(StraightColor{1, 0, 0, 1});
  c.fill_rect({0, 0, 40, 40});
  c.pop_layer();
  c.pop_clip_path();
  const Picture p = render(c);
  EXPECT_EQ(p.at(5, 5), (Px{255, 0, 0, 255}));
  EXPECT_EQ(p.at(25, 5), (Px{0, 0, 0, 0}));
  EXPECT_EQ(p.at(5, 25), (Px{0, 0, 0, 0}));
  expect_internal_error([&] { c.pop_clip_path(); }, "clip stack underflowed");
}

TEST_P(CanvasTest, CompletionGuards) {
  RenderCanvas c(8, 8, settings());
  c.push_blend_layer({});
  std::vector<std::uint8_t> buf(8 * 8 * 4);
  expect_internal_error([&] { c.render_to_pixmap(ImageRegistry{}, buf, 8, 8); },
                        "some layers haven't been popped yet");
  c.pop_layer();
  buf.pop_back();
  EXPECT_THROW(c.render_to_pixmap(ImageRegistry{}, buf, 8, 8), fc::InternalError);
  buf.push_back(0);
  c.render_to_pixmap(ImageRegistry{}, buf, 8, 8);
  EXPECT_EQ(buf, std::vector<std::uint8_t>(8 * 8 * 4, 0));
}

TEST_P(CanvasTest, ZeroBudgetDropsEveryDrawing) {
  RenderCanvas c(32, 32, settings());
  c.set_max_coverage(0);
  c.set_paint(StraightColor{1, 0, 0, 1});
  c.fill_rect({0, 0, 32, 32});
  c.fill_path(star(16, 16, 10));
  c.stroke_path(star(16, 16, 10));
  c.push_clip_layer(rect_path(0, 0, 8, 8));
  c.fill_rect({0, 0, 32, 32});
  c.pop_layer();
  c.push_clip_path(rect_path(0, 0, 8, 8));
  c.pop_clip_path();
  EXPECT_TRUE(c.coverage_full());
  EXPECT_EQ(c.dispatcher().layer_id_next(), 1u);
  EXPECT_EQ(render(c).px, std::vector<std::uint8_t>(32 * 32 * 4, 0));
}

SARNITEX_ALL_LEVELS(CanvasTest);

TEST(Canvas, SolidPaintEncodingAndGrid) {
  RenderCanvas c(257, 5, {Level::Fallback});
  EXPECT_EQ(c.dispatcher().wide().width_tiles(), 2);
  EXPECT_EQ(c.dispatcher().wide().height_tiles(), 2);
  const auto p = fc::PremulColor::from_straight({1, 0.5f, 0, 0.5f});
  EXPECT_EQ(p.premul_u8, (fc::PremulRgba8{128, 64, 0, 128}));
  EXPECT_FLOAT_EQ(p.premul_f32.g, 0.25f);
}

TEST(Canvas, LayerIdsCountFromOne) {
  SingleThreadedDispatcher d(16, 16, Level::Fallback);
  d.push_layer(nullptr, FillRule::NonZero, {}, {}, 1.0f, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(d.wide().layer_stack.back().layer_id, 1u);
  d.push_layer(nullptr, FillRule::NonZero, {}, {}, 1.0f, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(d.wide().layer_stack.back().layer_id, 2u);
  d.pop_layer();
  d.pop_layer();
  d.reset();
  d.push_layer(nullptr, FillRule::NonZero, {}, {}, 1.0f, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(d.wide().layer_stack.back().layer_id, 1u);
}

// The budget bounds what one picture records: translucent page-size fills
// (commands in every tile) and nested clips (clip coverage) both stop at
// the limit instead of growing without end.
TEST(CanvasBudget, TranslucentFullCanvasRectangles) {
  RenderCanvas c(2000, 2000, {Level::detect()});
  c.set_max_coverage(64u << 20);
  c.set_paint(StraightColor{0.2f, 0.4f, 0.6f, 0.01f});
  for (int i = 0; i < 100000; ++i) c.fill_rect({0.5, 0.5, 1999.5, 1999.5});
  EXPECT_TRUE(c.coverage_full());
  EXPECT_LE(c.dispatcher().counted_bytes(), 80u << 20);
}

TEST(CanvasBudget, NestedStarClips) {
  RenderCanvas c(2000, 2000, {Level::detect()});
  c.set_max_coverage(64u << 20);
  for (int i = 0; i < 10000; ++i) c.push_clip_path(star(1000 + (i % 7), 1000 + (i % 5), 990 - 0.05 * i));
  EXPECT_TRUE(c.coverage_full());
  EXPECT_LE(c.dispatcher().counted_bytes(), 80u << 20);
  // The clips that did not fit let nothing through.
  c.set_paint(StraightColor{1, 0, 0, 1});
  c.fill_rect({0, 0, 2000, 2000});
  for (int i = 0; i < 10000; ++i) c.pop_clip_path();
  EXPECT_EQ(c.dispatcher().counted_bytes(), 2u * 2000 * 2000);
}

TEST(CanvasBudget, NestedStarClipLayers) {
  RenderCanvas c(2000, 2000, {Level::detect()});
  c.set_max_coverage(64u << 20);
  for (int i = 0; i < 10000; ++i) c.push_clip_layer(star(1000 + (i % 7), 1000 + (i % 5), 990 - 0.05 * i));
  c.set_paint(StraightColor{1, 0, 0, 1});
  c.fill_rect({0, 0, 2000, 2000});
  EXPECT_TRUE(c.coverage_full());
  EXPECT_LE(c.dispatcher().counted_bytes(), 80u << 20);
  for (int i = 0; i < 10000; ++i) c.pop_layer();
  EXPECT_LE(c.dispatcher().counted_bytes(), 80u << 20);
}

}  // namespace
}  // namespace sarnitex::fennic_cpu
