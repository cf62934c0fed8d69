#include "fennic_common/clip.hpp"

#include <gtest/gtest.h>

#include "fennic_common/strip_generator.hpp"
#include "fennic_common/testing_raster.hpp"

namespace sarnitex::fennic_common {
namespace {

using testing::LevelTest;

// A hand-made strip list: runs given as (x, y, bytes per column, gap flag),
// then a terminator.
struct ListBuilder {
  StripStorage s;
  ListBuilder& run(std::uint16_t x, std::uint16_t y, std::uint16_t cols, std::uint8_t value, bool gap = false) {
    s.strips.push_back(Strip::make(x, y, s.alphas.size(), gap));
    s.alphas.insert(s.alphas.end(), std::size_t{4} * cols, value);
    return *this;
  }
  ListBuilder& term(std::uint16_t y, bool gap) {
    s.strips.push_back(Strip::make(kTerminatorX, y, s.alphas.size(), gap));
    return *this;
  }
  StripView view() const { return {s.strips, s.alphas, {0, 0, 65535, 65535}}; }
};

using Intersect = LevelTest;

TEST_P(Intersect, EmptySidesAppendNothing) {
  ListBuilder a;
  a.run(0, 0, 4, 255).term(0, true);
  StripStorage out;
  intersect_strips(level(), a.view(), ListBuilder{}.view(), out);
  intersect_strips(level(), ListBuilder{}.view(), a.view(), out);
  EXPECT_TRUE(out.strips.empty());
}

TEST_P(Intersect, DisjointRowsGiveOnlyATerminator) {
  ListBuilder a, b;
  a.run(0, 0, 4, 255).term(0, true);
  b.run(0, 8, 4, 255).term(8, true);
  StripStorage out;
  intersect_strips(level(), a.view(), b.view(), out);
  ASSERT_EQ(out.strips.size(), 1u);
  EXPECT_EQ(out.strips[0], Strip::make(kTerminatorX, 0, 0, false));
  intersect_strips(level(), a.view(), b.view(), out);  // already ends with one
  EXPECT_EQ(out.strips.size(), 1u);
}

TEST_P(Intersect, FullRowsStayFull) {
  ListBuilder a;
  a.run(0, 0, 4, 255).term(0, true);
  StripStorage out;
  intersect_strips(level(), a.view(), a.view(), out);
  ASSERT_EQ(out.strips.size(), 2u);
  EXPECT_EQ(out.strips[0], Strip::make(0, 0, 0, false));
  EXPECT_EQ(out.strips[1], Strip::make(kTerminatorX, 0, 16, true));
  EXPECT_EQ(out.alphas, std::vector<std::uint8_t>(16, 255));
}

TEST_P(Intersect, CoverageMultipliesWithRounding) {
  struct Case {
    std::uint8_t clip, path, want;
  };
  const Case cases[] = {{255, 200, 200}, {128, 200, 100}, {1, 1, 1}, {0, 77, 0}, {255, 255, 255}, {77, 0, 0}};
  for (const auto& c : cases) {
    ListBuilder clip, path;
    // The clip is solid over 4..12 through its gap, with alpha runs either side.
    clip.run(0, 0, 4, c.clip).run(12, 0, 8, c.clip).term(0, false);
    path.run(0, 0, 20, c.path).term(0, false);
    StripStorage out;
    intersect_strips(level(), clip.view(), path.view(), out);
    ASSERT_FALSE(out.alphas.empty());
    EXPECT_EQ(out.alphas.front(), c.want) << int(c.clip) << "x" << int(c.path);
    EXPECT_EQ(out.alphas.back(), c.want) << int(c.clip) << "x" << int(c.path);
    // Nothing lands in the clip's unflagged gap (columns 4..11).
    const auto img = testing::strips_to_coverage(out.strips, out.alphas, 32, 4);
    EXPECT_EQ(img.at(6, 0), 0);
  }
}

TEST_P(Intersect, SolidOverlapsBecomeFillGaps) {
  // Clip: solid from 0 to 40 (through a flagged gap), alpha 40..48, alpha 56..60.
  ListBuilder clip, path;
  clip.run(0, 0, 4, 255).run(40, 0, 8, 100, true).run(56, 0, 4, 50).term(0, false);
  path.run(0, 0, 4, 255).term(0, true);  // the path is full from 4 on
  StripStorage out;
  intersect_strips(level(), clip.view(), path.view(), out);
  // (0..4 alpha x alpha), then a solid run 4..40 recorded on the strip at 40,
  // which continues with the alpha columns 40..48; then a new strip at 56.
  ASSERT_EQ(out.strips.size(), 4u);
  EXPECT_EQ(out.strips[0].x, 0);
  EXPECT_EQ(out.strips[1].x, 40);
  EXPECT_TRUE(out.strips[1].fill_gap());
  EXPECT_EQ(out.strips[2].x, 56);
  EXPECT_FALSE(out.strips[2].fill_gap());
  EXPECT_TRUE(out.strips[3].is_terminator());

  // An alpha run that starts after the solid run's end closes an empty strip.
  ListBuilder clip2;
  clip2.run(0, 0, 4, 255).run(48, 0, 4, 90, false).term(0, false);
  ListBuilder path2;
  path2.run(0, 0, 4, 255).run(40, 0, 12, 90, true).term(0, false);
  StripStorage out2;
  intersect_strips(level(), clip2.view(), path2.view(), out2);
  const auto img = testing::strips_to_coverage(out2.strips, out2.alphas, 64, 4);
  EXPECT_EQ(img.at(2, 0), 255);
  EXPECT_EQ(img.at(20, 0), 0);   // clip gap without flag
  EXPECT_EQ(img.at(50, 0), 32);  // (90 * 90 + 255) >> 8
}

TEST(ClipStack, PopRestoresTheStorageExactly) {
  ClipContext ctx;
  StripGenerator g(64, 64, Level::Fallback);
  const auto push_rect = [&](double x0, double y0, double x1, double y1) {
    ctx.begin_push();
    generate_rect_strips(g, {x0, y0, x1, y1}, ctx.temp_storage, ctx.current());
    ctx.finish_push({std::uint16_t(x0), std::uint16_t(y0), std::uint16_t(x1), std::uint16_t(y1)});
  };
  push_rect(2, 2, 40, 40);
  const std::size_t s1 = ctx.storage.strips.size(), a1 = ctx.storage.alphas.size();
  push_rect(10.5, 10.5, 60, 60);
  EXPECT_GT(ctx.storage.strips.size(), s1);
  // The inner clip is the intersection.
  const auto v = *ctx.current();
  const auto img = testing::strips_to_coverage(v.strips, v.alphas, 64, 64);
  EXPECT_EQ(img.at(20, 20), 255);
  EXPECT_EQ(img.at(45, 20), 0);
  EXPECT_EQ(img.at(10, 20), 128);
  ctx.pop();
  EXPECT_EQ(ctx.storage.strips.size(), s1);
  EXPECT_EQ(ctx.storage.alphas.size(), a1);
  ctx.pop();
  EXPECT_TRUE(ctx.storage.strips.empty());
  EXPECT_TRUE(ctx.storage.alphas.empty());
  try {
    ctx.pop();
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "clip stack underflowed");
  }
}

using Generator = LevelTest;

TEST_P(Generator, TargetsFollowTheirGenerationMode) {
  StripGenerator g(64, 64, level());
  const bezier::BezPath a = bezier::BezPath::rect(1.5, 1.5, 20, 20), b = bezier::BezPath::circle({40, 40}, 10);
  StripStorage target;
  target.generation_mode = GenerationMode::append();
  g.fill_path(a.elements(), {}, FillRule::NonZero, {0, 0, 64, 64}, std::nullopt, target, std::nullopt);
  const std::vector<Strip> first = target.strips;
  g.fill_path(b.elements(), {}, FillRule::NonZero, {0, 0, 64, 64}, std::nullopt, target, std::nullopt);
  ASSERT_GT(target.strips.size(), first.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), target.strips.begin()));

  target.generation_mode = GenerationMode::replace_after(first.size());
  g.fill_path(b.elements(), {}, FillRule::NonZero, {0, 0, 64, 64}, std::nullopt, target, std::nullopt);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), target.strips.begin()));

  // An empty path still empties a replacing target's strips.
  target.generation_mode = GenerationMode::replace();
  g.line_buf.clear();
  g.generate(std::nullopt, target, FillRule::NonZero, std::nullopt);
  EXPECT_TRUE(target.strips.empty());

  // Under a clip only the intersection reaches the target; the path's own
  // strips stay in the generator's scratch.
  StripStorage clip;
  generate_rect_strips(g, {0, 0, 30, 30}, clip, std::nullopt);
  const StripView cv{clip.strips, clip.alphas, {0, 0, 30, 30}};
  StripStorage out;
  const bezier::BezPath c = bezier::BezPath::circle({27, 27}, 10);
  g.fill_path(c.elements(), {}, FillRule::NonZero, {0, 0, 30, 30}, std::nullopt, out, cv);
  EXPECT_FALSE(g.temp_storage.strips.empty());
  const auto img = testing::strips_to_coverage(out.strips, out.alphas, 64, 64);
  EXPECT_EQ(img.at(25, 25), 255);
  EXPECT_EQ(img.at(33, 27), 0);  // inside the circle, outside the clip
  const auto own = testing::strips_to_coverage(g.temp_storage.strips, g.temp_storage.alphas, 64, 64);
  EXPECT_EQ(own.at(33, 27), 255);
}

using RectStrips = LevelTest;

TEST_P(RectStrips, RowsAndEdgeColumns) {
  std::vector<Strip> s;
  std::vector<std::uint8_t> a;
  render_rect_strips(level(), {2, 0, 30, 8}, s, a);
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0], Strip::make(0, 0, 0, false));
  EXPECT_EQ(s[1], Strip::make(28, 0, 16, true));
  EXPECT_EQ(s[4], Strip::make(kTerminatorX, 4, 64, false));
  const std::vector<std::uint8_t> left{0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255};
  const std::vector<std::uint8_t> right{255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(a.begin(), a.begin() + 16), left);
  EXPECT_EQ(std::vector<std::uint8_t>(a.begin() + 16, a.begin() + 32), right);

  s.clear();
  a.clear();
  render_rect_strips(level(), {0, 1.5, 4, 4}, s, a);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(std::vector<std::uint8_t>(a.begin(), a.begin() + 4), (std::vector<std::uint8_t>{0, 128, 255, 255}));
  EXPECT_EQ(std::vector<std::uint8_t>(a.begin() + 16, a.end()), std::vector<std::uint8_t>(16, 0));

  s.clear();
  a.clear();
  render_rect_strips(level(), {0, 0, 8, 4}, s, a);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[1].x, 8);
  EXPECT_TRUE(s[1].fill_gap());

  s.clear();
  render_rect_strips(level(), {3, 3, 3, 9}, s, a);
  EXPECT_TRUE(s.empty());
}

TEST_P(RectStrips, CornersInAnyOrderAndTheClipBox) {
  StripGenerator g(64, 64, level());
  StripStorage a, b;
  generate_rect_strips(g, {5.5, 6.25, 50.75, 40}, a, std::nullopt);
  generate_rect_strips(g, {50.75, 40, 5.5, 6.25}, b, std::nullopt);
  EXPECT_EQ(a.strips, b.strips);
  EXPECT_EQ(a.alphas, b.alphas);
  const auto img = testing::strips_to_coverage(a.strips, a.alphas, 64, 64);
  EXPECT_EQ(img.at(5, 10), 128);
  EXPECT_EQ(img.at(20, 6), 191);
  EXPECT_EQ(img.at(30, 30), 255);

  StripStorage clip;
  generate_rect_strips(g, {0, 0, 16, 16}, clip, std::nullopt);
  const StripView cv{clip.strips, clip.alphas, {0, 0, 16, 16}};
  StripStorage out;
  generate_rect_strips(g, {30, 30, 40, 40}, out, cv);
  EXPECT_TRUE(out.strips.empty());
}

TEST(RectStripsWide, TheLastColumnOfAMaximalCanvas) {
  std::vector<Strip> s;
  std::vector<std::uint8_t> a;
  render_rect_strips(Level::Fallback, {65530.5, 0.5, 65535, 3}, s, a);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].x, 65528);
  EXPECT_EQ(a.size(), 32u);  // tile columns 65528 and 65532
}

SARNITEX_ALL_LEVELS(Intersect);
SARNITEX_ALL_LEVELS(Generator);
SARNITEX_ALL_LEVELS(RectStrips);

}  // namespace
}  // namespace sarnitex::fennic_common
