#include "fennic_common/flatten.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fennic_common/testing_raster.hpp"
#include "support/log.hpp"

namespace sarnitex::fennic_common {
namespace {

using bezier::BezPath;
using bezier::PathEl;
using testing::LevelTest;

constexpr RectU16 kCanvas{0, 0, 100, 100};

using Flatten = LevelTest;

std::vector<Line> flat(Level level, const BezPath& p, RectU16 box = kCanvas,
                       const bezier::Affine& t = bezier::Affine::identity()) {
  std::vector<Line> out;
  FlattenCtx ctx;
  flatten_path(level, p.elements(), t, out, ctx, box);
  return out;
}

Line L(float x0, float y0, float x1, float y1) { return {{x0, y0}, {x1, y1}}; }

TEST_P(Flatten, StraightPathsCloseEverySubpath) {
  struct Case {
    const char* name;
    std::vector<PathEl> path;
    std::vector<Line> lines;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"single move", {PathEl::move_to({1, 1})}, {}},
      {"starts with a line", {PathEl::line_to({1, 1}), PathEl::move_to({2, 2}), PathEl::line_to({3, 3})}, {}},
      {"implicit close",
       {PathEl::move_to({0, 0}), PathEl::line_to({10, 0}), PathEl::line_to({10, 10})},
       {L(0, 0, 10, 0), L(10, 0, 10, 10), L(10, 10, 0, 0)}},
      {"two subpaths",
       {PathEl::move_to({0, 0}), PathEl::line_to({5, 0}), PathEl::move_to({0, 5}), PathEl::line_to({5, 5})},
       {L(0, 0, 5, 0), L(5, 0, 0, 0), L(0, 5, 5, 5), L(5, 5, 0, 5)}},
      {"close at the start adds nothing",
       {PathEl::move_to({0, 0}), PathEl::line_to({5, 0}), PathEl::line_to({0, 0}), PathEl::close()},
       {L(0, 0, 5, 0), L(5, 0, 0, 0)}},
      {"lines outside are kept",
       {PathEl::move_to({-500, -500}), PathEl::line_to({-400, -500}), PathEl::line_to({-400, -400})},
       {L(-500, -500, -400, -500), L(-400, -500, -400, -400), L(-400, -400, -500, -500)}},
  };
  for (const auto& c : cases) EXPECT_EQ(flat(level(), BezPath(c.path)), c.lines) << c.name;
}

TEST_P(Flatten, CurvesAreCutByTheirMeasure) {
  struct Case {
    const char* name;
    BezPath path;
    std::size_t curve_lines;  // lines before the closing one
  };
  auto quad = [](double cx, double cy, double ex, double ey) {
    BezPath p;
    p.move_to({0, 0});
    p.quad_to({cx, cy}, {ex, ey});
    return p;
  };
  auto cubic = [](bezier::Point a, bezier::Point b, bezier::Point c) {
    BezPath p;
    p.move_to({0, 0});
    p.curve_to(a, b, c);
    return p;
  };
  const Case cases[] = {
      {"quad exactly at the flatness bound", quad(5, 0.5, 10, 0), 1},
      {"quad just beyond it", quad(5, 0.51, 10, 0), 2},
      {"tall quad", quad(50, 50, 100, 0), 10},
      {"collinear cubic", cubic({10, 10}, {20, 20}, {30, 30}), 1},
  };
  for (const auto& c : cases) {
    const auto lines = flat(level(), c.path);
    // The closing line back to (0, 0) follows unless the curve ends there.
    EXPECT_EQ(lines.size(), c.curve_lines + 1) << c.name;
    // Lines chain bit for bit.
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].p0, lines[i - 1].p1) << c.name;
  }
}

TEST_P(Flatten, CubicsSplitIntoQuadraticsByTheirError) {
  FlattenCtx ctx;
  std::vector<Line> out;
  BezPath arch;
  arch.move_to({0, 0});
  arch.curve_to({0, 100}, {100, 100}, {100, 0});
  flatten_path(level(), arch.elements(), bezier::Affine::identity(), out, ctx, kCanvas);
  EXPECT_EQ(ctx.n_quads, 8u);
  // Every point lies within the tolerance of the curve.
  for (const Line& l : out) {
    if (l.p1.y == 0 && l.p1.x == 0) continue;
    double best = 1e9;
    for (int i = 0; i <= 20000; ++i) {
      const double t = i / 20000.0, mt = 1 - t;
      const double x = 3 * mt * t * t * 100 + t * t * t * 100, y = 3 * mt * mt * t * 100 + 3 * mt * t * t * 100;
      best = std::min(best, std::hypot(x - l.p1.x, y - l.p1.y));
    }
    EXPECT_LT(best, 0.26);
  }

  BezPath tiny;
  tiny.move_to({0, 0});
  tiny.curve_to({10, 0.5}, {20, 0.6}, {30, 0});
  flatten_path(level(), tiny.elements(), bezier::Affine::identity(), out, ctx, kCanvas);
  EXPECT_EQ(ctx.n_quads, 1u);
  BezPath wild;
  wild.move_to({0, 0});
  wild.curve_to({0, 3000}, {90, -3000}, {90, 0});
  flatten_path(level(), wild.elements(), bezier::Affine::identity(), out, ctx, kCanvas);
  EXPECT_EQ(ctx.n_quads, 16u);
}

TEST_P(Flatten, CurvesOutsideTheRegionAreCulled) {
  struct Case {
    const char* name;
    RectU16 box;
    bezier::Point start, c1, c2, end;
    std::size_t min_lines, max_lines;  // with the lines to the start and back
  };
  // Each path: move (50, 50), line to the curve's start, the curve, close.
  const Case cases[] = {
      {"right of x1", kCanvas, {140, 10}, {150, 90}, {160, -20}, {170, 10}, 2, 2},
      {"above the top", kCanvas, {10, -10}, {40, -90}, {60, -90}, {90, -10}, 2, 2},
      {"below y1", kCanvas, {10, 110}, {40, 190}, {60, 190}, {90, 110}, 2, 2},
      {"left of x0 becomes its chord", kCanvas, {-10, 10}, {-90, 40}, {-90, 60}, {-10, 90}, 3, 3},
      {"between the tile row top and y0 is kept", {0, 5, 100, 100}, {0, 4.5}, {30, 4.0}, {60, 5.0}, {90, 4.1}, 4, 40},
  };
  for (const auto& c : cases) {
    BezPath p;
    p.move_to({50, 50});
    p.line_to(c.start);
    p.curve_to(c.c1, c.c2, c.end);
    const auto lines = flat(level(), p, c.box);
    EXPECT_GE(lines.size(), c.min_lines) << c.name;
    EXPECT_LE(lines.size(), c.max_lines) << c.name;
    // The line after the curve starts at the curve's end.
    EXPECT_EQ(lines.back().p0, (Point{float(c.end.x), float(c.end.y)})) << c.name;
  }
}

TEST_P(Flatten, NanEndPointsRefuseThePathWithOneWarning) {
  support::ScopedCapture capture;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  BezPath p;
  p.move_to({0, 0});
  p.line_to({nan, 5});
  p.line_to({10, 10});
  p.curve_to({20, 20}, {30, 30}, {nan, nan});
  EXPECT_TRUE(flat(level(), p).empty());
  EXPECT_EQ(capture.sink().messages(kFlattenLogTarget), std::vector<std::string>{kNanPathWarning});

  capture.sink().clear();
  BezPath chord;
  chord.move_to({0, 0});
  chord.curve_to({nan, 3}, {nan, 7}, {40, 40});
  const auto lines = flat(level(), chord);
  EXPECT_EQ(lines, (std::vector<Line>{L(0, 0, 40, 40), L(40, 40, 0, 0)}));
  EXPECT_TRUE(capture.sink().messages(kFlattenLogTarget).empty());
}

TEST_P(Flatten, AHugeCurveIsRefusedWholeNotCut) {
  support::ScopedCapture capture;
  const BezPath circle = BezPath::circle({0, 0}, 1e12);
  EXPECT_TRUE(flat(level(), circle).empty());
  EXPECT_EQ(capture.sink().messages(kFlattenLogTarget), std::vector<std::string>{kHugePathWarning});
  // A circle of a thousand pixels is far from the bound.
  EXPECT_FALSE(flat(level(), BezPath::circle({50, 50}, 1000)).empty());
}

TEST_P(Flatten, TransformsApplyBeforeFlattening) {
  const auto lines = flat(level(), BezPath::rect(0, 0, 1, 1), kCanvas, {2, 0, 0, 2, 10, 20});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], L(10, 20, 12, 20));
}

SARNITEX_ALL_LEVELS(Flatten);

}  // namespace
}  // namespace sarnitex::fennic_common
