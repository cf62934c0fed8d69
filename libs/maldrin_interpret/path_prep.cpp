#include "maldrin_interpret/path_prep.hpp"

#include <algorithm>
#include <cmath>

namespace sarnitex::maldrin_interpret {

using bezier::Point;
using bezier::PathElKind;
using bezier::Rect;

namespace {

// Subpaths as [begin, end) index ranges: each starts at a MoveTo; elements
// before the first MoveTo form one of their own.
template <class F>
void for_each_subpath(std::span<const PathElement> path, F&& f) {
  std::size_t start = 0;
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i].kind == PathElKind::MoveTo) {
      if (i > start) f(path.subspan(start, i - start));
      start = i;
    }
  }
}

bool zero_exactly_one_way(const Rect& box) { return (box.x1 - box.x0 == 0) != (box.y1 - box.y0 == 0); }

void hairline_quad(std::span<const PathElement> subpath, const bezier::Affine& transform,
                   std::vector<PathElement>& out) {
  const Rect box = control_box(subpath);
  if (!zero_exactly_one_way(box)) return;
  const Point p1 = transform.apply({box.x0, box.y0});
  const Point p2 = transform.apply({box.x1, box.y1});
  if (!std::isfinite(p1.x) || !std::isfinite(p1.y) || !std::isfinite(p2.x) || !std::isfinite(p2.y)) return;
  const double ax = p2.x - p1.x, ay = p2.y - p1.y;
  const double squared = ax * ax + ay * ay;
  const double length = std::sqrt(squared);
  if (squared == 0 || std::isinf(length)) return;

  double lo[2] = {std::min(p1.x, p2.x), std::min(p1.y, p2.y)};
  double hi[2] = {std::max(p1.x, p2.x), std::max(p1.y, p2.y)};
  double floor_[2], ceil_[2];
  bool pixel_box = false;
  for (int axis = 0; axis < 2; ++axis) {
    if (static_cast<float>(hi[axis] - lo[axis]) <= 0.00390625f) lo[axis] = hi[axis] = lo[axis] + (hi[axis] - lo[axis]) * 0.5;
    floor_[axis] = std::floor(lo[axis]);
    ceil_[axis] = std::max(std::ceil(hi[axis]), floor_[axis] + 1);
    if (ceil_[axis] - floor_[axis] <= 1) pixel_box = true;
  }
  Point corners[4];
  if (pixel_box) {
    corners[0] = {floor_[0], floor_[1]};
    corners[1] = {ceil_[0], floor_[1]};
    corners[2] = {ceil_[0], ceil_[1]};
    corners[3] = {floor_[0], ceil_[1]};
  } else {
    const double nx = -ay * (0.5 / length), ny = ax * (0.5 / length);
    corners[0] = {p1.x + nx, p1.y + ny};
    corners[1] = {p2.x + nx, p2.y + ny};
    corners[2] = {p2.x - nx, p2.y - ny};
    corners[3] = {p1.x - nx, p1.y - ny};
  }
  double area = 0;
  for (int i = 0; i < 4; ++i) {
    const Point& a = corners[i];
    const Point& b = corners[(i + 1) % 4];
    area += a.x * b.y - b.x * a.y;
  }
  if (area < 0) std::reverse(corners, corners + 4);
  out.push_back(PathElement::move_to(corners[0]));
  for (int i = 1; i < 4; ++i) out.push_back(PathElement::line_to(corners[i]));
  out.push_back(PathElement::close());
}

bool zero_length(std::span<const PathElement> subpath) {
  if (subpath.size() < 2 || subpath[0].kind != PathElKind::MoveTo) return false;
  const Point p = subpath[0].p[0];
  for (std::size_t i = 1; i < subpath.size(); ++i) {
    if (subpath[i].kind == PathElKind::ClosePath) continue;
    for (int k = 0; k < subpath[i].point_count(); ++k)
      if (!(subpath[i].p[k] == p)) return false;
  }
  return true;
}

}  // namespace

Rect control_box(std::span<const PathElement> path) {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const PathElement& el : path) {
    for (int k = 0; k < (el.kind == PathElKind::ClosePath ? 0 : el.point_count()); ++k) {
      const Point& p = el.p[k];
      if (!std::isnan(p.x)) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
      }
      if (!std::isnan(p.y)) {
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
      }
    }
  }
  if (!(x0 <= x1) || !(y0 <= y1)) return Rect{0, 0, 0, 0};
  return Rect{x0, y0, x1, y1};
}

namespace {

struct BoxAccumulator {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  void add(Point p) {
    if (!std::isnan(p.x)) {
      x0 = std::min(x0, p.x);
      x1 = std::max(x1, p.x);
    }
    if (!std::isnan(p.y)) {
      y0 = std::min(y0, p.y);
      y1 = std::max(y1, p.y);
    }
  }
  Rect box() const { return (x0 <= x1 && y0 <= y1) ? Rect{x0, y0, x1, y1} : Rect{0, 0, 0, 0}; }
};

// Parameters in (0, 1) where one coordinate of a cubic with these control
// values has a zero derivative.
int cubic_extrema(double a, double b, double c, double d, double out[2]) {
  // Derivative / 3: (b - a)(1-t)^2 + 2(c - b)(1-t)t + (d - c)t^2 = A t^2 + B t + C.
  const double p = b - a, q = c - b, r = d - c;
  const double qa = p - 2 * q + r, qb = 2 * (q - p), qc = p;
  int n = 0;
  auto keep = [&](double t) {
    if (t > 0 && t < 1) out[n++] = t;
  };
  if (std::abs(qa) < 1e-12) {
    if (qb != 0) keep(-qc / qb);
    return n;
  }
  const double disc = qb * qb - 4 * qa * qc;
  if (disc < 0) return 0;
  const double root = std::sqrt(disc);
  keep((-qb + root) / (2 * qa));
  keep((-qb - root) / (2 * qa));
  return n;
}

double cubic_at(double a, double b, double c, double d, double t) {
  const double u = 1 - t;
  return u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d;
}

}  // namespace

Rect tight_box(std::span<const PathElement> path) {
  BoxAccumulator acc;
  Point current{0, 0};
  Point start{0, 0};
  for (const PathElement& el : path) {
    switch (el.kind) {
      case PathElKind::MoveTo:
        acc.add(el.p[0]);
        current = start = el.p[0];
        break;
      case PathElKind::LineTo:
        acc.add(el.p[0]);
        current = el.p[0];
        break;
      case PathElKind::QuadTo: {
        // As the cubic with the same curve.
        const Point c1{current.x + 2.0 / 3 * (el.p[0].x - current.x), current.y + 2.0 / 3 * (el.p[0].y - current.y)};
        const Point c2{el.p[1].x + 2.0 / 3 * (el.p[0].x - el.p[1].x), el.p[1].y + 2.0 / 3 * (el.p[0].y - el.p[1].y)};
        const PathElement cubic = PathElement::curve_to(c1, c2, el.p[1]);
        const PathElement pieces[2] = {PathElement::move_to(current), cubic};
        const Rect r = tight_box(pieces);
        acc.add({r.x0, r.y0});
        acc.add({r.x1, r.y1});
        current = el.p[1];
        break;
      }
      case PathElKind::CurveTo: {
        acc.add(el.p[2]);
        double ts[2];
        const int nx = cubic_extrema(current.x, el.p[0].x, el.p[1].x, el.p[2].x, ts);
        for (int i = 0; i < nx; ++i)
          acc.add({cubic_at(current.x, el.p[0].x, el.p[1].x, el.p[2].x, ts[i]), NAN});
        const int ny = cubic_extrema(current.y, el.p[0].y, el.p[1].y, el.p[2].y, ts);
        for (int i = 0; i < ny; ++i)
          acc.add({NAN, cubic_at(current.y, el.p[0].y, el.p[1].y, el.p[2].y, ts[i])});
        current = el.p[2];
        break;
      }
      case PathElKind::ClosePath: current = start; break;
    }
  }
  return acc.box();
}

std::optional<std::vector<PathElement>> hairline_fill_path(std::span<const PathElement> path,
                                                           const bezier::Affine& transform) {
  if (!zero_exactly_one_way(control_box(path))) return std::nullopt;
  std::vector<PathElement> out;
  for_each_subpath(path, [&](std::span<const PathElement> subpath) { hairline_quad(subpath, transform, out); });
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::vector<PathElement>> expand_zero_length_subpaths(std::span<const PathElement> path, LineCap cap,
                                                                    float line_width) {
  bool any = false;
  for_each_subpath(path, [&](std::span<const PathElement> subpath) { any = any || zero_length(subpath); });
  if (!any) return std::nullopt;
  std::vector<PathElement> out;
  const double half = std::min(0.5, std::max(0.00005, 0.0005 * static_cast<double>(line_width)));
  for_each_subpath(path, [&](std::span<const PathElement> subpath) {
    if (!zero_length(subpath)) {
      out.insert(out.end(), subpath.begin(), subpath.end());
      return;
    }
    if (cap != LineCap::Round) return;
    const Point p = subpath[0].p[0];
    out.push_back(PathElement::move_to({p.x - half, p.y}));
    out.push_back(PathElement::line_to({p.x + half, p.y}));
  });
  return out;
}

std::optional<Rect> path_as_rect(std::span<const PathElement> path) {
  if (path.size() != 5) return std::nullopt;
  if (path[0].kind != PathElKind::MoveTo && path[0].kind != PathElKind::LineTo) return std::nullopt;
  for (int i = 1; i < 4; ++i)
    if (path[i].kind != PathElKind::LineTo) return std::nullopt;
  const Point p[4] = {path[0].p[0], path[1].p[0], path[2].p[0], path[3].p[0]};
  const bool closes = path[4].kind == PathElKind::ClosePath || (path[4].kind == PathElKind::LineTo && path[4].p[0] == p[0]);
  if (!closes) return std::nullopt;
  for (int i = 0; i < 4; ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % 4];
    if ((a.x == b.x) == (a.y == b.y)) return std::nullopt;
  }
  if (p[0] == p[2] || p[0] == p[3] || p[1] == p[3]) return std::nullopt;
  return control_box(path);
}

}  // namespace sarnitex::maldrin_interpret
