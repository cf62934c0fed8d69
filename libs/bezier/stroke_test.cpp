#include "bezier/stroke.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace sarnitex::bezier {
namespace {

// Winding number of an outline made of lines (the stroker emits only
// lines) at a point.
int winding_at(const BezPath& p, Point q) {
  int w = 0;
  Point start{}, cur{};
  auto edge = [&](Point a, Point b) {
    if ((a.y <= q.y) != (b.y <= q.y)) {
      const double x = a.x + (q.y - a.y) * (b.x - a.x) / (b.y - a.y);
      if (x > q.x) w += b.y > a.y ? 1 : -1;
    }
  };
  for (const PathEl& el : p.elements()) {
    switch (el.kind) {
      case PathElKind::MoveTo:
        edge(cur, start);
        start = cur = el.p[0];
        break;
      case PathElKind::LineTo:
        edge(cur, el.p[0]);
        cur = el.p[0];
        break;
      case PathElKind::ClosePath:
        edge(cur, start);
        cur = start;
        break;
      default: ADD_FAILURE() << "the outline holds a curve";
    }
  }
  edge(cur, start);
  return w;
}

bool all_finite(const BezPath& p) {
  for (const PathEl& el : p.elements())
    for (int i = 0; i < el.point_count(); ++i)
      if (!std::isfinite(el.p[i].x) || !std::isfinite(el.p[i].y)) return false;
  return true;
}

BezPath outline(const BezPath& path, const Stroke& s, double tol = 0.05) {
  StrokeCtx ctx;
  stroke(path.elements(), s, tol, ctx);
  return ctx.output;
}

BezPath polyline(std::initializer_list<Point> pts) {
  BezPath p;
  bool first = true;
  for (Point q : pts) {
    if (first)
      p.move_to(q);
    else
      p.line_to(q);
    first = false;
  }
  return p;
}

TEST(Stroke, JoinsAndCapsCoverTheirShapes) {
  // A right-angle corner at (50, 50), width 10.
  const BezPath corner = polyline({{10, 50}, {50, 50}, {50, 90}});
  struct Case {
    const char* name;
    Join join;
    Cap cap;
    Point in, out;  // a point the stroke covers and one it does not
  };
  const Case cases[] = {
      {"miter corner", Join::Miter, Cap::Butt, {54, 46}, {56, 44}},
      {"bevel cuts the corner", Join::Bevel, Cap::Butt, {52, 47.5}, {54.5, 45.5}},
      {"round corner", Join::Round, Cap::Butt, {53, 47}, {54.5, 45.5}},
      {"butt cap stops at the end", Join::Miter, Cap::Butt, {10.5, 50}, {9.5, 50}},
      {"square cap reaches half a width", Join::Miter, Cap::Square, {6, 54}, {4, 50}},
      {"round cap", Join::Miter, Cap::Round, {6, 50}, {6, 54}},
  };
  for (const auto& c : cases) {
    Stroke s;
    s.width = 10;
    s.join = c.join;
    s.start_cap = s.end_cap = c.cap;
    const BezPath o = outline(corner, s);
    EXPECT_TRUE(all_finite(o)) << c.name;
    EXPECT_NE(winding_at(o, c.in), 0) << c.name;
    EXPECT_EQ(winding_at(o, c.out), 0) << c.name;
    // The inner side of the corner and the segment bodies are covered.
    EXPECT_NE(winding_at(o, {46, 54}), 0) << c.name;
    EXPECT_NE(winding_at(o, {30, 52}), 0) << c.name;
  }
}

TEST(Stroke, MiterLimitBevelsSharpCorners) {
  // A corner of 5.7 degrees: the miter is 1 / sin(2.86 deg) ~ 20 widths.
  const BezPath sharp = polyline({{0, 0}, {100, 0}, {0, 10}});
  Stroke s;
  s.width = 4;
  const Point near_tip{130, -1.5};
  s.miter_limit = 10;
  EXPECT_EQ(winding_at(outline(sharp, s), near_tip), 0);
  s.miter_limit = 25;
  EXPECT_NE(winding_at(outline(sharp, s), near_tip), 0);
}

TEST(Stroke, SelfOverlapLeavesNoHoles) {
  // A figure eight and a tight back-and-forth: every point near the path is
  // inside under the non-zero rule.
  const BezPath eight = polyline({{10, 10}, {90, 90}, {90, 10}, {10, 90}, {10, 10}});
  const BezPath zigzag = polyline({{0, 0}, {50, 1}, {0, 2}, {50, 3}});
  for (Join j : {Join::Miter, Join::Round, Join::Bevel}) {
    Stroke s;
    s.width = 8;
    s.join = j;
    const BezPath o = outline(eight, s);
    for (double t = 0.05; t < 1; t += 0.05) {
      EXPECT_NE(winding_at(o, {10 + 80 * t, 10 + 80 * t}), 0);
      EXPECT_NE(winding_at(o, {10 + 80 * t + 2, 10 + 80 * t - 2}), 0);
    }
    const BezPath z = outline(zigzag, s);
    for (double x = 1; x < 50; x += 3) EXPECT_NE(winding_at(z, {x, 1.5}), 0);
  }
}

TEST(Stroke, DashesFollowTheirPhase) {
  const BezPath line = polyline({{0, 0}, {100, 0}});
  Stroke s;
  s.width = 2;
  s.dash_pattern = {10, 5};
  s.dash_offset = 3;
  const BezPath o = outline(line, s);
  // Dashes at [0,7), [12,22), [27,37) ...
  EXPECT_NE(winding_at(o, {5, 0}), 0);
  EXPECT_EQ(winding_at(o, {9, 0}), 0);
  EXPECT_NE(winding_at(o, {13, 0}), 0);
  EXPECT_EQ(winding_at(o, {24, 0}), 0);
  // A negative offset counts back from the pattern's start.
  s.dash_offset = -5;
  const BezPath neg = outline(line, s);
  EXPECT_EQ(winding_at(neg, {2, 0}), 0);
  EXPECT_NE(winding_at(neg, {7, 0}), 0);
}

TEST(Stroke, DashesContinueAcrossJoinsAndTheClosingPoint) {
  // A square traced from its middle edge: the last dash runs through the
  // start point into the first one and gets a real corner there.
  BezPath sq;
  sq.move_to({0, 0});
  sq.line_to({40, 0});
  sq.line_to({40, 40});
  sq.line_to({0, 40});
  sq.close_path();
  Stroke s;
  s.width = 4;
  s.dash_pattern = {30, 10};
  s.dash_offset = 5;
  const BezPath o = outline(sq, s);
  // Dashes [0,25) [35,65) [75,105) [115,145) [155,160): the last runs
  // through the start into the first, so the corner at (0, 0) gets its
  // miter instead of two butt ends.
  EXPECT_NE(winding_at(o, {-1.5, -1.5}), 0);
  EXPECT_EQ(winding_at(o, {40, 30}), 0);  // the gap [65, 75)
  // The dash [75, 105) bends round the corner at (40, 40).
  EXPECT_NE(winding_at(o, {41.5, 41.5}), 0);
  // Without the wrap the first corner stays open.
  s.dash_offset = 0;
  EXPECT_EQ(winding_at(outline(sq, s), {-1.5, -1.5}), 0);
}

TEST(Stroke, ZeroLengthDashesAndSubpathsAreDotsOrSquares) {
  const BezPath line = polyline({{0, 0}, {100, 0}});
  Stroke s;
  s.width = 4;
  s.dash_pattern = {0, 20};
  s.start_cap = s.end_cap = Cap::Round;
  const BezPath dots = outline(line, s);
  EXPECT_NE(winding_at(dots, {20, 1.5}), 0);
  EXPECT_NE(winding_at(dots, {41.5, 0}), 0);
  EXPECT_EQ(winding_at(dots, {30, 0}), 0);
  EXPECT_EQ(winding_at(dots, {21.5, 1.5}), 0);  // round, not square
  s.start_cap = s.end_cap = Cap::Square;
  const BezPath squares = outline(line, s);
  EXPECT_NE(winding_at(squares, {21.8, 1.8}), 0);
  s.start_cap = s.end_cap = Cap::Butt;
  EXPECT_TRUE(outline(line, s).empty());

  // A subpath that never leaves its point.
  const BezPath point = polyline({{5, 5}, {5, 5}});
  Stroke r;
  r.width = 6;
  r.start_cap = r.end_cap = Cap::Round;
  EXPECT_NE(winding_at(outline(point, r), {7, 5}), 0);
  r.start_cap = r.end_cap = Cap::Butt;
  EXPECT_TRUE(outline(point, r).empty());
}

TEST(Stroke, DegenerateInputStaysFinite) {
  BezPath p;
  p.move_to({0, 0});
  p.line_to({0, 0});
  p.line_to({10, 0});
  p.line_to({10, 0});
  p.curve_to({10, 0}, {10, 0}, {10, 0});
  p.quad_to({20, 0}, {20, 0});
  p.curve_to({20, 0}, {30, 5}, {30, 5});
  p.line_to({10, 0});  // straight back: a 180-degree turn
  p.close_path();
  for (Join j : {Join::Miter, Join::Round, Join::Bevel})
    for (Cap c : {Cap::Butt, Cap::Square, Cap::Round}) {
      Stroke s;
      s.width = 3;
      s.join = j;
      s.start_cap = s.end_cap = c;
      const BezPath o = outline(p, s);
      EXPECT_TRUE(all_finite(o));
      EXPECT_FALSE(o.empty());
    }
  Stroke zero;
  zero.width = 0;
  EXPECT_TRUE(outline(p, zero).empty());
}

TEST(Stroke, ManyDashesAndTheIntervalBudget) {
  const BezPath line = polyline({{0, 0}, {250000, 0}});
  Stroke s;
  s.width = 0.5;
  s.dash_pattern = {0.5, 0.5};
  const BezPath o = outline(line, s, 0.25);
  std::size_t subpaths = 0;
  for (const auto& el : o.elements()) subpaths += el.kind == PathElKind::MoveTo;
  EXPECT_EQ(subpaths, 250000u);
  // Beyond the budget the stroke is refused whole.
  const BezPath far = polyline({{0, 0}, {1e9, 0}});
  EXPECT_TRUE(outline(far, s, 0.25).empty());
}

// A parabola y = (x - 50)^2 / k + 50 from x = 50 - r to 50 + r as one
// quadratic curve; its vertex sits in the middle of a 100 x 100 area.
BezPath parabola(double r, double k) {
  BezPath p;
  p.move_to({50 - r, 50 + r * r / k});
  p.quad_to({50, 50 - r * r / k}, {50 + r, 50 + r * r / k});
  return p;
}

// Distance from q to that parabola, by dense sampling near q.
double parabola_distance(Point q, double k) {
  double best = INFINITY;
  for (double x = q.x - 8; x <= q.x + 8; x += 0.01) {
    const double y = (x - 50) * (x - 50) / k + 50;
    best = std::min(best, std::hypot(x - q.x, y - q.y));
  }
  return best;
}

TEST(Stroke, LongCurvesAreCutAgainstTheArea) {
  StrokeCtx ctx;
  Stroke s;
  s.width = 10;
  // Far beyond any device: one chord instead of 65,536 pieces.
  BezPath far;
  far.move_to({1e50, 1e50});
  far.curve_to({-1e50, 3e50}, {2e50, -1e50}, {1.5e50, 1e50});
  stroke(far.elements(), s, 0.25, ctx);
  EXPECT_EQ(ctx.curve_points, kMaxCurveSegments - 1);
  ctx.area = StrokeArea{Affine::identity(), {0, 0, 100, 100}};
  stroke(far.elements(), s, 0.25, ctx);
  EXPECT_LE(ctx.curve_points, 4u);
  EXPECT_TRUE(all_finite(ctx.output));

  // A curve through the area is flattened finely where it is seen, with a
  // bounded amount of work, and covers exactly the stroke there.
  const double k = 100;
  const BezPath through = parabola(1e6, k);
  stroke(through.elements(), s, 0.25, ctx);
  EXPECT_LT(ctx.curve_points, 3u * kAreaCutSegments);
  int checked = 0;
  for (double y = 0.5; y < 100; y += 1)
    for (double x = 0.5; x < 100; x += 1) {
      const double d = parabola_distance({x, y}, k);
      if (std::fabs(d - 5) < 0.5) continue;
      ASSERT_EQ(winding_at(ctx.output, {x, y}) != 0, d < 5) << x << "," << y;
      ++checked;
    }
  EXPECT_GT(checked, 9000);

  // Through a scaling transform the area is met in device space.
  ctx.area = StrokeArea{Affine::scale(4, 4), {0, 0, 400, 400}};
  stroke(through.elements(), s, 0.25 / 4, ctx);
  EXPECT_LT(ctx.curve_points, 3u * kAreaCutSegments);
  EXPECT_NE(winding_at(ctx.output, {50, 52}), 0);
  EXPECT_EQ(winding_at(ctx.output, {50, 60}), 0);

  // Ordinary curves are flattened exactly as without an area.
  BezPath small;
  small.move_to({10, 10});
  small.curve_to({400, -200}, {-300, 300}, {90, 90});
  ctx.area.reset();
  stroke(small.elements(), s, 0.25, ctx);
  const std::vector<PathEl> plain = ctx.output.elements();
  ctx.area = StrokeArea{Affine::identity(), {0, 0, 20, 20}};
  stroke(small.elements(), s, 0.25, ctx);
  ASSERT_EQ(plain.size(), ctx.output.size());
  for (std::size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(plain[i].p[0], ctx.output.elements()[i].p[0]);
}

TEST(Stroke, CutCurvesKeepTheirDashPhase) {
  // Arc length of the parabola from its vertex to x - 50 = u.
  const double k = 1000;
  auto arc = [&](double u) {
    const double g = 2 * u / k;
    return 0.5 * u * std::sqrt(1 + g * g) + k / 4 * std::asinh(g);
  };
  const double r = 1e5;
  const BezPath p = parabola(r, k);
  Stroke s;
  s.width = 4;
  s.dash_pattern = {1000, 1000};
  // The vertex, at arc length arc(r) from the start, is 30 units into an
  // "on" interval.
  s.dash_offset = 2000 - std::fmod(arc(r), 2000) + 30;
  StrokeCtx ctx;
  ctx.area = StrokeArea{Affine::identity(), {0, 0, 100, 100}};
  stroke(p.elements(), s, 0.25, ctx);
  EXPECT_LT(ctx.curve_points, 3u * kAreaCutSegments);
  for (double u = -49; u <= 49; u += 0.5) {
    const double along = 30 + (u < 0 ? -arc(-u) : arc(u));  // into the interval
    if (std::fabs(along) < 1 || std::fabs(along - 1000) < 1) continue;
    const bool on = along > 0 && along < 1000;
    EXPECT_EQ(winding_at(ctx.output, {50 + u, 50 + u * u / k}) != 0, on) << u;
  }
}

}  // namespace
}  // namespace sarnitex::bezier
