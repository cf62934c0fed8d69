#include "fennic_common/flatten.hpp"

#include <cmath>

#include "support/log.hpp"
#include "support/numeric.hpp"

namespace sarnitex::fennic_common {
namespace {

using bezier::PathEl;
using bezier::PathElKind;

struct P64 {
  double x, y;
};

bool has_nan(P64 p) { return std::isnan(p.x) || std::isnan(p.y); }

Point to_f32(P64 p) { return {support::saturating_float(p.x), support::saturating_float(p.y)}; }

// Squared distance from p to the segment a-e; a NaN parameter counts as 0.
double seg_dist2(P64 p, P64 a, P64 e) {
  const double dx = e.x - a.x, dy = e.y - a.y;
  double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
  if (std::isnan(t)) t = 0;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  const double qx = p.x - (a.x + t * dx), qy = p.y - (a.y + t * dy);
  return qx * qx + qy * qy;
}

class Flattener {
 public:
  Flattener(Level level, std::vector<Line>& out, FlattenCtx& ctx, RectU16 bbox)
      : k_(detail::flatten_kernels(level)), out_(out), ctx_(ctx) {
    left_ = bbox.x0;
    top_ = bbox.y0 & ~3;
    right_ = bbox.x1;
    bottom_ = bbox.y1;
  }

  bool nan = false;
  bool huge = false;

  void start(P64 p) {
    start64_ = cur64_ = p;
    cur_ = to_f32(p);
    if (has_nan(p)) nan = true;
  }

  // A line from the f32 current point to p.
  void line_to(P64 p) {
    if (has_nan(p)) nan = true;
    const Point e = to_f32(p);
    if (out_.size() >= kMaxLinesPerPath) {
      huge = true;
      return;
    }
    out_.push_back({cur_, e});
    cur_ = e;
    cur64_ = p;
  }

  void close_if_open() {
    const bool differs = !(cur64_.x == start64_.x) || !(cur64_.y == start64_.y);
    if (differs) line_to(start64_);
  }

  // Culling shared by both curve kinds. Returns true when the curve is done.
  bool cull(const P64* pts, int n) {
    bool all_right = true, all_above = true, all_below = true, all_left = true;
    for (int i = 0; i < n; ++i) {
      all_right = all_right && pts[i].x > right_;
      all_above = all_above && pts[i].y < top_;
      all_below = all_below && pts[i].y > bottom_;
      all_left = all_left && pts[i].x < left_;
    }
    const P64 end = pts[n - 1];
    if (all_right || all_above || all_below) {
      // Dropped: the next line starts from the curve's end.
      if (has_nan(end)) nan = true;
      cur_ = to_f32(end);
      cur64_ = end;
      return true;
    }
    if (all_left) {
      line_to(end);
      return true;
    }
    return false;
  }

  void quad(P64 p1, P64 p2) {
    const P64 pts[3] = {cur64_, p1, p2};
    if (cull(pts, 3)) return;
    if (seg_dist2(p1, cur64_, p2) <= 0.25) {
      line_to(p2);
      return;
    }
    const double p[6] = {cur64_.x, cur64_.y, p1.x, p1.y, p2.x, p2.y};
    detail::QuadParams params;
    const std::uint32_t n = k_.quad_prepare(p, &params);
    if (n < 2) {
      line_to(p2);
      return;
    }
    if (n > kMaxLinesPerCurve) {
      huge = true;
      return;
    }
    auto& inner = ctx_.quad_points;
    if (inner.size() < 2 * (n - 1)) inner.resize(2 * (n - 1));
    k_.quad_points(p, &params, n, inner.data());
    for (std::uint32_t i = 0; i + 1 < n; ++i) line_to({inner[2 * i], inner[2 * i + 1]});
    line_to(p2);
  }

  void cubic(P64 p1, P64 p2, P64 p3) {
    const P64 pts[4] = {cur64_, p1, p2, p3};
    if (cull(pts, 4)) return;
    const P64 p0 = cur64_;
    const double d1 = seg_dist2(p1, p0, p3), d2 = seg_dist2(p2, p0, p3);
    const double flat = std::isnan(d1) ? d2 : (d1 > d2 ? d1 : (std::isnan(d2) ? d1 : d2));
    if (flat <= 1.0 / 9.0) {
      line_to(p3);
      return;
    }
    const double ex = (3 * p2.x - p3.x) - (3 * p1.x - p0.x);
    const double ey = (3 * p2.y - p3.y) - (3 * p1.y - p0.y);
    const double err = (ex * ex + ey * ey) / 0.2700000080466271;
    std::uint32_t n = 16;
    for (std::uint32_t i = 1; i < 16; ++i) {
      const double i6 = static_cast<double>(i) * i * i * i * i * i;
      if (err <= i6) {
        n = i;
        break;
      }
    }
    ctx_.n_quads = n;
    const float p[8] = {to_f32(p0).x, to_f32(p0).y, to_f32(p1).x, to_f32(p1).y,
                        to_f32(p2).x, to_f32(p2).y, to_f32(p3).x, to_f32(p3).y};
    float sum = 0;
    const std::uint64_t m = k_.cubic_prepare(p, &ctx_, &sum);
    if (m > kMaxLinesPerCurve) {
      huge = true;
      return;
    }
    const auto m32 = static_cast<std::uint32_t>(m);
    auto& pts_out = ctx_.flattened_cubics;
    if (pts_out.size() < m32 + 4) pts_out.resize(m32 + 4);
    k_.cubic_place(&ctx_, m32, sum, pts_out.data());
    pts_out[m32] = ctx_.even_pts[n];
    for (std::uint32_t i = 1; i < m32; ++i) line_to({pts_out[i].x, pts_out[i].y});
    // The end is the f64 end point, so the next element starts from it.
    line_to(p3);
  }

 private:
  const detail::FlattenKernels& k_;
  std::vector<Line>& out_;
  FlattenCtx& ctx_;
  double left_, top_, right_, bottom_;
  P64 start64_{}, cur64_{};
  Point cur_{};
};

}  // namespace

void flatten_path(Level level, const std::vector<PathEl>& path, const bezier::Affine& t, std::vector<Line>& line_buf,
                  FlattenCtx& ctx, RectU16 bbox) {
  line_buf.clear();
  ctx.flattened_cubics.clear();
  if (path.empty() || path.front().kind != PathElKind::MoveTo) return;
  auto tr = [&](bezier::Point p) {
    const bezier::Point q = t.apply(p);
    return P64{q.x, q.y};
  };
  Flattener f(level, line_buf, ctx, bbox);
  f.start(tr(path.front().p[0]));
  for (std::size_t i = 1; i < path.size() && !f.huge; ++i) {
    const PathEl& el = path[i];
    switch (el.kind) {
      case PathElKind::MoveTo:
        f.close_if_open();
        f.start(tr(el.p[0]));
        break;
      case PathElKind::LineTo: f.line_to(tr(el.p[0])); break;
      case PathElKind::QuadTo: f.quad(tr(el.p[0]), tr(el.p[1])); break;
      case PathElKind::CurveTo: f.cubic(tr(el.p[0]), tr(el.p[1]), tr(el.p[2])); break;
      case PathElKind::ClosePath: f.close_if_open(); break;
    }
  }
  if (!f.huge) f.close_if_open();
  if (f.nan || f.huge) {
    line_buf.clear();
    if (support::log_enabled()) support::log_warn(kFlattenLogTarget, f.nan ? kNanPathWarning : kHugePathWarning);
  }
}

}  // namespace sarnitex::fennic_common
