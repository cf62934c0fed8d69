#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fennic_common/strip_generator.hpp"
#include "fennic_common/testing_raster.hpp"

namespace sarnitex::fennic_common {
namespace {

using bezier::Affine;
using bezier::BezPath;
using bezier::Cap;
using bezier::Join;
using bezier::Point;
using testing::LevelTest;

TEST(StrokeTolerance, FollowsTheLargestStretch) {
  struct Case {
    const char* name;
    Affine t;
    double want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"identity", Affine::identity(), 0.25},
      {"scale 4", Affine::scale(4, 4), 0.0625},
      {"scale 0.5", Affine::scale(0.5, 0.5), 0.25},
      {"unit rotation", {0, 1, -1, 0, 0, 0}, 0.25},
      {"rotation at scale 4", {0, 4, -4, 0, 0, 0}, 0.0625},
      {"45 degrees at scale 2", {std::sqrt(2.0), std::sqrt(2.0), -std::sqrt(2.0), std::sqrt(2.0), 0, 0}, 0.125},
      {"shear", {1, 0, 3, 1, 0, 0}, 0.25 / 3.3027756377319946},
      {"NaN", {nan, 0, 0, nan, 0, 0}, 0.25},
  };
  for (const auto& c : cases) EXPECT_NEAR(stroke_tolerance(c.t), c.want, 1e-12) << c.name;
}

TEST(StrokeRepair, CurvesCloseToTheirChordBecomeLines) {
  using bezier::PathEl;
  const std::vector<PathEl> in{PathEl::move_to({0, 0}), PathEl::quad_to({5, 0.2}, {10, 0}),
                               PathEl::quad_to({15, 3}, {20, 0}), PathEl::curve_to({25, 1}, {30, 0}, {30, 0}),
                               PathEl::curve_to({30.1, 0}, {30.2, 0.1}, {30.2, 0.1}),
                               PathEl::curve_to({30.2, 0.1}, {30.2, 0.1}, {30.2, 0.1}), PathEl::close()};
  const auto out = clean_stroke_input(in, 0.25);
  ASSERT_EQ(out.size(), in.size());
  EXPECT_EQ(out[1].kind, bezier::PathElKind::LineTo);
  EXPECT_EQ(out[2].kind, bezier::PathElKind::QuadTo);
  // Second control point on the end: moved T towards the first.
  ASSERT_EQ(out[3].kind, bezier::PathElKind::CurveTo);
  EXPECT_NEAR(out[3].p[1].x, 30 - 0.25 * 5 / std::hypot(5.0, 1.0), 1e-12);
  // Both within T of their chord: a line.
  EXPECT_EQ(out[4].kind, bezier::PathElKind::LineTo);
}

// The exact stroke region of straight polylines: segment rectangles, outer
// join wedges and caps, sampled on a fine grid.
struct Reference {
  std::vector<Point> pts;
  bool closed = false;
  bezier::Stroke style;

  bool inside(double x, double y) const {
    const double hw = style.width / 2;
    const std::size_t n = pts.size();
    const std::size_t segs = closed ? n : n - 1;
    auto seg_dir = [&](std::size_t i) {
      const Point a = pts[i], b = pts[(i + 1) % n];
      const double l = std::hypot(b.x - a.x, b.y - a.y);
      return std::pair<double, double>{(b.x - a.x) / l, (b.y - a.y) / l};
    };
    for (std::size_t i = 0; i < segs; ++i) {
      const Point a = pts[i], b = pts[(i + 1) % n];
      const auto [ux, uy] = seg_dir(i);
      const double l = std::hypot(b.x - a.x, b.y - a.y);
      const double along = (x - a.x) * ux + (y - a.y) * uy, across = -(x - a.x) * uy + (y - a.y) * ux;
      double lo = 0, hi = l;
      if (!closed && style.start_cap == Cap::Square && i == 0) lo = -hw;
      if (!closed && style.end_cap == Cap::Square && i + 1 == segs) hi = l + hw;
      if (along >= lo && along <= hi && std::fabs(across) <= hw) return true;
    }
    auto in_disc = [&](Point c) { return std::hypot(x - c.x, y - c.y) <= hw; };
    if (!closed) {
      if (style.start_cap == Cap::Round && in_disc(pts.front())) return true;
      if (style.end_cap == Cap::Round && in_disc(pts.back())) return true;
    }
    const std::size_t first_join = closed ? 0 : 1, last_join = closed ? n : n - 1;
    for (std::size_t j = first_join; j < last_join; ++j) {
      const Point v = pts[j % n];
      const auto [ax, ay] = seg_dir((j + n - 1) % n);
      const auto [bx, by] = seg_dir(j % n);
      if (style.join == Join::Round) {
        if (in_disc(v)) return true;
        continue;
      }
      // Outer offsets and, for a miter within the limit, the tip.
      const double cr = ax * by - ay * bx;
      const double side = cr < 0 ? 1 : -1;
      const Point p1{v.x - ay * hw * side, v.y + ax * hw * side};
      const Point p2{v.x - by * hw * side, v.y + bx * hw * side};
      Point poly[4] = {v, p1, p2, p2};
      std::size_t np = 3;
      const double dt = ax * bx + ay * by;
      if (style.join == Join::Miter && 0.5 * (1 + dt) * style.miter_limit * style.miter_limit >= 1) {
        poly[2] = {v.x + (p1.x - v.x + p2.x - v.x) / (1 + dt), v.y + (p1.y - v.y + p2.y - v.y) / (1 + dt)};
        np = 4;
      }
      int pos = 0, neg = 0;
      for (std::size_t k = 0; k < np; ++k) {
        const Point a = poly[k], b = poly[(k + 1) % np];
        const double c = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
        pos += c > 0;
        neg += c < 0;
      }
      if (pos == 0 || neg == 0) return true;
    }
    return false;
  }
};

using StrokeArea = LevelTest;

TEST_P(StrokeArea, MatchesTheSampledUnionAndIsSolidInside) {
  struct Case {
    const char* name;
    std::vector<Point> pts;
    bool closed;
    double width;
    Join join;
    Cap cap;
  };
  const Case cases[] = {
      {"miter zigzag", {{10, 20}, {60, 80}, {90, 15}, {110, 70}}, false, 9, Join::Miter, Cap::Butt},
      {"round joins and caps", {{10, 20}, {60, 80}, {90, 15}, {110, 70}}, false, 7, Join::Round, Cap::Round},
      {"bevel with square caps", {{15, 110}, {60, 20}, {100, 110}}, false, 11, Join::Bevel, Cap::Square},
      {"closed triangle", {{20, 20}, {100, 30}, {50, 100}}, true, 6, Join::Miter, Cap::Butt},
      {"thin self-crossing star", {{64, 10}, {90, 110}, {15, 45}, {115, 45}, {38, 110}}, true, 2.5, Join::Round,
       Cap::Butt},
      {"wide overlap", {{20, 60}, {100, 60}, {30, 66}, {100, 72}}, false, 14, Join::Miter, Cap::Round},
  };
  for (const auto& c : cases) {
    Reference ref;
    ref.pts = c.pts;
    ref.closed = c.closed;
    ref.style.width = c.width;
    ref.style.join = c.join;
    ref.style.start_cap = ref.style.end_cap = c.cap;
    ref.style.miter_limit = 10;
    BezPath path;
    path.move_to(c.pts[0]);
    for (std::size_t i = 1; i < c.pts.size(); ++i) path.line_to(c.pts[i]);
    if (c.closed) path.close_path();

    constexpr int kW = 128, kH = 128, kSs = 5;
    StripGenerator g(kW, kH, level());
    StripStorage s;
    g.stroke_path(path.elements(), ref.style, Affine::identity(), {0, 0, kW, kH}, std::nullopt, s, std::nullopt);
    const auto img = testing::strips_to_coverage(s.strips, s.alphas, kW, kH);

    std::vector<std::uint8_t> full(kW * kH, 0);
    double ref_area = 0, got_area = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        int hits = 0;
        for (int sy = 0; sy < kSs; ++sy)
          for (int sx = 0; sx < kSs; ++sx)
            hits += ref.inside(x + (sx + 0.5) / kSs, y + (sy + 0.5) / kSs);
        ref_area += double(hits) / (kSs * kSs);
        full[y * kW + x] = hits == kSs * kSs;
        got_area += img.at(x, y) / 255.0;
      }
    EXPECT_NEAR(got_area, ref_area, 0.01 * ref_area) << c.name;
    int holes = 0;
    for (int y = 1; y + 1 < kH; ++y)
      for (int x = 1; x + 1 < kW; ++x) {
        bool deep = true;
        for (int dy = -1; dy <= 1 && deep; ++dy)
          for (int dx = -1; dx <= 1; ++dx) deep = deep && full[(y + dy) * kW + x + dx];
        holes += deep && img.at(x, y) != 255;
      }
    EXPECT_EQ(holes, 0) << c.name;
  }
}

TEST_P(StrokeArea, ScaledStrokesKeepTheirDeviceWidth) {
  // A circle of radius 10 stroked at width 1 under a scale of 4: an annulus
  // of 40 +- 2 device pixels.
  StripGenerator g(128, 128, level());
  StripStorage s;
  bezier::Stroke st;
  st.width = 1;
  g.stroke_path(BezPath::circle({15, 15}, 10).elements(), st, Affine::scale(4, 4), {0, 0, 128, 128}, std::nullopt, s,
                std::nullopt);
  const auto img = testing::strips_to_coverage(s.strips, s.alphas, 128, 128);
  double area = 0;
  for (auto v : img.px) area += v / 255.0;
  const double want = std::numbers::pi * (42.0 * 42.0 - 38.0 * 38.0);
  EXPECT_NEAR(area, want, 0.01 * want);
}

SARNITEX_ALL_LEVELS(StrokeArea);

}  // namespace
}  // namespace sarnitex::fennic_common
