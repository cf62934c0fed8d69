#include "maldrin_interpret/gradient.hpp"

#include <algorithm>
#include <cmath>

namespace sarnitex::maldrin_interpret {

namespace {

constexpr float kEpsilon = 1.1920929e-7f;  // 2^-23
constexpr double kSmall = 1e-6;

// Gathers the break points of a function into `out`; false once there are
// more than the stops a gradient may have.
bool break_points(const Function& f, std::vector<float>& out) {
  if (!f.valid()) return true;
  const auto* s = std::get_if<StitchingFunction>(&f.body());
  if (!s) return true;
  for (float b : s->bounds) out.push_back(b);
  if (out.size() > kMaxGradientStops) return false;
  const float d0 = s->domain_range.domain.empty() ? 0.0f : s->domain_range.domain[0].min;
  const float d1 = s->domain_range.domain.empty() ? 1.0f : s->domain_range.domain[0].max;
  for (std::size_t k = 0; k < s->functions.size(); ++k) {
    if (k >= s->encode.size()) break;
    const Interval e = s->encode[k];
    if (!(std::fabs(e.max - e.min) > kEpsilon)) continue;
    const float lo = k == 0 ? d0 : (k - 1 < s->bounds.size() ? s->bounds[k - 1] : d1);
    const float hi = k < s->bounds.size() ? s->bounds[k] : d1;
    std::vector<float> inner;
    if (!break_points(s->functions[k], inner)) return false;
    for (float b : inner) {
      const float mapped = lo + (b - e.min) * (hi - lo) / (e.max - e.min);
      if (mapped > lo && mapped < hi) out.push_back(mapped);
    }
    if (out.size() > kMaxGradientStops) return false;
  }
  return true;
}

class StopBuilder {
 public:
  StopBuilder(const EncodedShading& e, const EncodedGradient& g, float tolerance)
      : e_(e), g_(g), tolerance_(tolerance < 0 || std::isnan(tolerance) ? 0 : tolerance) {}

  std::array<float, 4> color(float s) const {
    const float t = g_.domain[0] + s * (g_.domain[1] - g_.domain[0]);
    std::optional<FunctionValues> v = g_.function.eval(FunctionValues(&t, 1));
    if (!v || !e_.color_space) return {0, 0, 0, 0};
    const RgbaColor c = convert_to_rgba(*e_.color_space, v->span(), 1);
    std::array<float, 4> rgba{c.r, c.g, c.b, c.a * e_.opacity};
    if (e_.transfer) rgba = e_.transfer->apply(rgba);
    return rgba;
  }

  // False once the stops pass the limit.
  bool refine(const GradientStop& a, const GradientStop& b, int depth) {
    bool close = true;
    for (float f : {0.25f, 0.5f, 0.75f}) {
      const std::array<float, 4> c = color(a.offset + f * (b.offset - a.offset));
      for (int i = 0; i < 4; ++i) {
        const float line = a.rgba[i] + f * (b.rgba[i] - a.rgba[i]);
        if (!(std::fabs(c[i] - line) <= tolerance_)) close = false;
      }
    }
    if (close || depth == 10) return push(b);
    const float mid = a.offset + 0.5f * (b.offset - a.offset);
    const GradientStop m{color(mid), mid};
    return refine(a, m, depth + 1) && refine(m, b, depth + 1);
  }

  bool push(const GradientStop& s) {
    if (stops.size() >= kMaxGradientStops) return false;
    stops.push_back(s);
    return true;
  }

  std::vector<GradientStop> stops;

 private:
  const EncodedShading& e_;
  const EncodedGradient& g_;
  float tolerance_;
};

bool inside_circle(const std::array<bezier::Point, 4>& corners, double cx, double cy, double r) {
  if (!(r >= 0)) return false;
  for (const bezier::Point& p : corners) {
    const double dx = p.x - cx, dy = p.y - cy;
    if (!(dx * dx + dy * dy <= r * r)) return false;
  }
  return true;
}

bool faithful(const EncodedShading& e, const EncodedGradient& g, const bezier::Rect& area) {
  const bezier::Point corners[4] = {{area.x0, area.y0}, {area.x1, area.y0}, {area.x1, area.y1}, {area.x0, area.y1}};
  const bezier::Affine& m = e.transform;
  if (!g.radial) {
    double tmin = std::numeric_limits<double>::infinity(), tmax = -tmin;
    for (const bezier::Point& p : corners) {
      const double t = m.a * p.x + m.c * p.y + m.e;
      tmin = std::min(tmin, t);
      tmax = std::max(tmax, t);
    }
    if (!(tmin >= 0) && !g.extend[0]) return false;
    if (!(tmax <= 1) && !g.extend[1]) return false;
    return true;
  }
  if (e.background.a > 0) return false;
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  for (const bezier::Point& c : corners) {
    const bezier::Point p = m.apply(c);
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  if (!(x0 <= x1) || !(y0 <= y1)) return false;
  const std::array<bezier::Point, 4> b = {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
  if (std::fabs(g.cx) > kSmall || std::fabs(g.cy) > kSmall) {
    const bool first = g.extend[0], second = g.extend[1];
    const bool point_start = std::fabs(g.r0) <= kSmall;
    if (!first && !second) return point_start && inside_circle(b, g.cx, g.cy, g.r1);
    if (!first && second) return point_start;
    if (first && !second) return inside_circle(b, g.cx, g.cy, g.r1);
    return false;
  }
  const bool r0_smaller = g.r0 <= g.r1;
  const double rs = r0_smaller ? g.r0 : g.r1, rl = r0_smaller ? g.r1 : g.r0;
  const bool es = r0_smaller ? g.extend[0] : g.extend[1], el = r0_smaller ? g.extend[1] : g.extend[0];
  if (rs > kSmall && !es) {
    const double nx = std::clamp(0.0, x0, x1), ny = std::clamp(0.0, y0, y1);
    if (!(nx * nx + ny * ny >= rs * rs)) return false;
  }
  if (!el && !inside_circle(b, 0, 0, rl)) return false;
  return true;
}

}  // namespace

std::optional<GradientPaint> build_gradient(const EncodedShading& encoded, const bezier::Rect& area,
                                            float tolerance) {
  const auto* g = std::get_if<EncodedGradient>(&encoded.kind);
  if (!g) return std::nullopt;
  if (!faithful(encoded, *g, area)) return std::nullopt;
  const std::optional<bezier::Affine> to_device = invert_affine(encoded.transform);
  if (!to_device) return std::nullopt;

  const float t0 = g->domain[0], t1 = g->domain[1];
  std::vector<float> points;
  if (std::fabs(t1 - t0) > kEpsilon) {
    if (const auto* single = std::get_if<ShadingFunction::Single>(&g->function.value)) {
      if (!break_points(single->function, points)) return std::nullopt;
    } else {
      for (const Function& f : std::get<ShadingFunction::PerComponent>(g->function.value).functions) {
        if (!break_points(f, points)) return std::nullopt;
        if (points.size() > kMaxGradientStops) return std::nullopt;
      }
    }
  }
  std::sort(points.begin(), points.end());
  std::vector<float> offsets{0.0f};
  std::vector<float> kept;
  for (float b : points) {
    if (!kept.empty() && std::fabs(b - kept.back()) <= kEpsilon) continue;
    kept.push_back(b);
  }
  std::vector<float> inner;
  for (float b : kept) {
    const float s = (b - t0) / (t1 - t0);
    if (s > 0 && s < 1) inner.push_back(s);
  }
  if (t1 < t0) std::reverse(inner.begin(), inner.end());
  offsets.insert(offsets.end(), inner.begin(), inner.end());
  offsets.push_back(1.0f);

  StopBuilder builder(encoded, *g, tolerance);
  for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
    const GradientStop a{builder.color(offsets[i]), offsets[i]};
    const GradientStop b{builder.color(offsets[i + 1]), offsets[i + 1]};
    if (!builder.push(a) || !builder.refine(a, b, 0)) return std::nullopt;
  }
  GradientPaint paint;
  paint.stops = std::move(builder.stops);
  paint.radial = g->radial ? 1 : 0;
  if (g->radial) {
    paint.r0 = static_cast<float>(g->r0);
    paint.r1 = static_cast<float>(g->r1);
    paint.end = {g->cx, g->cy};
  }
  paint.transform = *to_device;
  return paint;
}

void paint_gradient_rgb(const GradientPaint& gradient, std::span<std::uint8_t> rgb, std::uint32_t width,
                        std::uint32_t height, const std::vector<bezier::PathEl>* clip) {
  if (gradient.stops.empty() || rgb.size() < std::size_t{width} * height * 3) return;
  const std::optional<bezier::Affine> to_gradient = invert_affine(gradient.transform);
  if (!to_gradient) return;
  const double cx = gradient.end.x, cy = gradient.end.y, r0 = gradient.r0, dr = gradient.r1 - gradient.r0;
  for (std::uint32_t py = 0; py < height; ++py)
    for (std::uint32_t px = 0; px < width; ++px) {
      if (clip && !inside_path(*clip, px + 0.5, py + 0.5)) continue;
      const bezier::Point p = to_gradient->apply({px + 0.5, py + 0.5});
      double t = p.x;
      if (gradient.radial) {
        const double a = cx * cx + cy * cy - dr * dr, b = -2 * (p.x * cx + p.y * cy + r0 * dr);
        const double c = p.x * p.x + p.y * p.y - r0 * r0;
        if (std::fabs(a) < 1e-9) {
          if (std::fabs(b) < 1e-9) continue;
          t = -c / b;
        } else {
          const double d = b * b - 4 * a * c;
          if (d < 0) continue;
          const double root = std::sqrt(d);
          t = std::max((-b + root) / (2 * a), (-b - root) / (2 * a));
          if (r0 + t * dr < 0) t = std::min((-b + root) / (2 * a), (-b - root) / (2 * a));
        }
      }
      if (!(t >= 0)) t = 0;
      if (t > 1) t = 1;
      const std::vector<GradientStop>& stops = gradient.stops;
      std::size_t hi = 0;
      while (hi < stops.size() && stops[hi].offset < t) ++hi;
      std::array<float, 4> v;
      if (hi == 0) {
        v = stops.front().rgba;
      } else if (hi == stops.size()) {
        v = stops.back().rgba;
      } else {
        const GradientStop& a = stops[hi - 1];
        const GradientStop& b = stops[hi];
        const float f = b.offset > a.offset ? static_cast<float>((t - a.offset) / (b.offset - a.offset)) : 1.0f;
        for (int i = 0; i < 4; ++i) v[i] = a.rgba[i] + f * (b.rgba[i] - a.rgba[i]);
      }
      const std::uint8_t a8 = quantize(v[3]);
      std::uint8_t* o = &rgb[(std::size_t{py} * width + px) * 3];
      for (int i = 0; i < 3; ++i) {
        const std::uint8_t premul = quantize(v[i] * v[3]);
        o[i] = static_cast<std::uint8_t>(std::min(255, premul + (o[i] * (255 - a8) + 127) / 255));
      }
    }
}

}  // namespace sarnitex::maldrin_interpret
