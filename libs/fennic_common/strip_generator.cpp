#include "fennic_common/strip_generator.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "support/numeric.hpp"

namespace sarnitex::fennic_common {

using bezier::PathEl;
using bezier::PathElKind;

StripGenerator::StripGenerator(std::uint16_t w, std::uint16_t h, Level lvl)
    : level(lvl), tiles(lvl, h), width(w), height(h) {
  temp_storage.generation_mode = GenerationMode::replace();
}

void StripGenerator::generate(std::optional<std::uint8_t> thr, StripStorage& storage, FillRule rule,
                              const std::optional<StripView>& clip) {
  tiles.make_tiles(line_buf, width, height);
  tiles.sort_tiles();
  storage.apply_generation_mode();
  if (!clip) {
    render_strips(level, tiles, storage.strips, storage.alphas, rule, thr, line_buf);
    return;
  }
  temp_storage.clear();
  render_strips(level, tiles, temp_storage.strips, temp_storage.alphas, rule, thr, line_buf);
  const StripView path{temp_storage.strips, temp_storage.alphas, {0, 0, 65535, 65535}};
  intersect_strips(level, *clip, path, storage);
}

void StripGenerator::fill_path(const std::vector<PathEl>& path, const bezier::Affine& transform, FillRule rule,
                               RectU16 bbox, std::optional<std::uint8_t> thr, StripStorage& storage,
                               const std::optional<StripView>& clip) {
  flatten_path(level, path, transform, line_buf, flatten_ctx, bbox);
  generate(thr, storage, rule, clip);
}

void StripGenerator::stroke_path(const std::vector<PathEl>& path, const bezier::Stroke& style,
                                 const bezier::Affine& transform, RectU16 bbox, std::optional<std::uint8_t> thr,
                                 StripStorage& storage, const std::optional<StripView>& clip) {
  // Only what lands in the box is drawn, so long curves may be cut there.
  stroke_ctx.area = bezier::StrokeArea{transform, {double(bbox.x0), double(bbox.y0), double(bbox.x1), double(bbox.y1)}};
  expand_stroke(path, style, transform, stroke_ctx);
  flatten_path(level, stroke_ctx.output.elements(), transform, line_buf, flatten_ctx, bbox);
  generate(thr, storage, FillRule::NonZero, clip);
}

double stroke_tolerance(const bezier::Affine& t) {
  const double a = t.a, b = t.b, c = t.c, d = t.d;
  const double s = a * a + b * b + c * c + d * d;
  const double p = a * a + b * b - c * c - d * d;
  const double q = a * c + b * d;
  const double root = std::sqrt(p * p + 4 * q * q);
  double sigma = std::sqrt((s + root) * 0.5);
  if (std::isnan(sigma)) sigma = 1;
  return 0.25 / std::max(1.0, sigma);
}

namespace {

bool outline_finite(const bezier::BezPath& p) {
  for (const PathEl& el : p.elements())
    for (int i = 0; i < el.point_count(); ++i)
      if (!std::isfinite(el.p[i].x) || !std::isfinite(el.p[i].y)) return false;
  return true;
}

// Distance from p to the segment q-e; NaN when any input is NaN.
double seg_dist(bezier::Point p, bezier::Point q, bezier::Point e) {
  const double dx = e.x - q.x, dy = e.y - q.y;
  const double len2 = dx * dx + dy * dy;
  double t = 0;
  if (len2 > 0) t = std::clamp(((p.x - q.x) * dx + (p.y - q.y) * dy) / len2, 0.0, 1.0);
  return std::hypot(p.x - (q.x + t * dx), p.y - (q.y + t * dy));
}

bool within(double dist, double tol) { return dist <= tol; }  // NaN is never within

}  // namespace

std::vector<PathEl> clean_stroke_input(const std::vector<PathEl>& path, double tol) {
  std::vector<PathEl> out;
  out.reserve(path.size());
  bezier::Point cur{}, start{};
  for (const PathEl& el : path) {
    switch (el.kind) {
      case PathElKind::MoveTo:
        out.push_back(el);
        cur = start = el.p[0];
        break;
      case PathElKind::LineTo:
        out.push_back(el);
        cur = el.p[0];
        break;
      case PathElKind::QuadTo:
        if (within(seg_dist(el.p[0], cur, el.p[1]), tol))
          out.push_back(PathEl::line_to(el.p[1]));
        else
          out.push_back(el);
        cur = el.p[1];
        break;
      case PathElKind::CurveTo: {
        const bezier::Point p1 = el.p[0], p2 = el.p[1], p3 = el.p[2];
        if (within(seg_dist(p1, cur, p3), tol) && within(seg_dist(p2, cur, p3), tol)) {
          out.push_back(PathEl::line_to(p3));
        } else {
          PathEl c = el;
          if (p2 == p3) {
            const double d1 = std::hypot(p1.x - p3.x, p1.y - p3.y);
            const double d0 = std::hypot(cur.x - p3.x, cur.y - p3.y);
            if (d1 > tol)
              c.p[1] = p3 + (p1 - p3) * (tol / d1);
            else if (d0 > tol)
              c.p[1] = p3 + (cur - p3) * (tol / d0);
          }
          out.push_back(c);
        }
        cur = p3;
        break;
      }
      case PathElKind::ClosePath:
        out.push_back(el);
        cur = start;
        break;
    }
  }
  return out;
}

void expand_stroke(const std::vector<PathEl>& path, const bezier::Stroke& style, const bezier::Affine& transform,
                   bezier::StrokeCtx& ctx) {
  const double tol = stroke_tolerance(transform);
  bezier::stroke(path, style, tol, ctx);
  if (!ctx.output.empty() && !outline_finite(ctx.output)) {
    const std::vector<PathEl> cleaned = clean_stroke_input(path, tol);
    bezier::stroke(cleaned, style, tol, ctx);
  }
}

// ---- rectangles ----

namespace {

std::uint8_t cov_byte(float v) {
  const float x = v * 255.0f + 0.5f;
  if (!(x > 0.0f)) return 0;
  if (x >= 255.0f) return 255;
  return static_cast<std::uint8_t>(x);
}

float span_cov(float lo, float hi, float c) {
  return std::min(1.0f, std::max(0.0f, std::min(hi, c + 1.0f) - std::max(lo, c)));
}

std::uint32_t clamp_u16(float v) {
  if (!(v > 0)) return 0;
  if (v >= 65535.0f) return 65535;
  return static_cast<std::uint32_t>(v);
}

double min_ni(double a, double b) { return std::isnan(a) ? b : (std::isnan(b) ? a : std::min(a, b)); }
double max_ni(double a, double b) { return std::isnan(a) ? b : (std::isnan(b) ? a : std::max(a, b)); }

}  // namespace

void render_rect_strips(Level, const bezier::Rect& r, std::vector<Strip>& strips, std::vector<std::uint8_t>& alphas) {
  if ((r.x1 - r.x0) * (r.y1 - r.y0) == 0) return;
  const float x0 = support::saturating_float(r.x0), y0 = support::saturating_float(r.y0), x1 = support::saturating_float(r.x1),
              y1 = support::saturating_float(r.y1);
  const std::uint32_t x_start = clamp_u16(std::floor(x0)) & ~3u;
  const std::uint32_t x_last = clamp_u16(x1) & ~3u;
  const std::uint32_t x_end = std::min<std::uint32_t>(x_last + 4, 65535);
  const std::uint32_t y_start = clamp_u16(std::floor(y0)) & ~3u;
  const std::uint32_t y_end = std::min<std::uint32_t>(clamp_u16(std::ceil(y1)) + 3, 65535) & ~3u;
  if (x_end <= x_start || y_end <= y_start) return;
  std::uint8_t left[16], right[16];
  for (int c = 0; c < 4; ++c) {
    const std::uint8_t l = cov_byte(span_cov(x0, x1, static_cast<float>(x_start + c)));
    const std::uint8_t rr = cov_byte(span_cov(x0, x1, static_cast<float>(x_last + c)));
    std::memset(left + 4 * c, l, 4);
    std::memset(right + 4 * c, rr, 4);
  }
  for (std::uint32_t row = y_start / 4; row < y_end / 4; ++row) {
    const float top = static_cast<float>(row * 4), bottom = top + 4.0f;
    const bool partial = (y0 > top && y0 < bottom) || (y1 > top && y1 < bottom);
    const auto y = static_cast<std::uint16_t>(row * 4);
    if (!partial) {
      strips.push_back(Strip::make(static_cast<std::uint16_t>(x_start), y, alphas.size(), false));
      alphas.insert(alphas.end(), left, left + 16);
      if (x_last > x_start) {
        strips.push_back(Strip::make(static_cast<std::uint16_t>(x_last), y, alphas.size(), true));
        alphas.insert(alphas.end(), right, right + 16);
      }
    } else {
      const std::size_t begin = alphas.size();
      float vc[4];
      for (int i = 0; i < 4; ++i) vc[i] = span_cov(y0, y1, top + static_cast<float>(i));
      for (std::uint32_t tx = x_start; tx < x_end; tx += 4) {
        for (std::uint32_t c = 0; c < 4; ++c) {
          const float hc = span_cov(x0, x1, static_cast<float>(tx + c));
          for (int i = 0; i < 4; ++i) alphas.push_back(cov_byte(hc * vc[i]));
        }
      }
      strips.push_back(Strip::make(static_cast<std::uint16_t>(x_start), y, begin, false));
    }
  }
  strips.push_back(Strip::make(kTerminatorX, static_cast<std::uint16_t>(y_end - 4), alphas.size(), false));
}

void generate_rect_strips(StripGenerator& g, const bezier::Rect& rect, StripStorage& target,
                          const std::optional<StripView>& clip) {
  double bx0 = 0, by0 = 0, bx1 = g.width, by1 = g.height;
  if (clip) {
    bx0 = clip->bbox.x0;
    by0 = clip->bbox.y0;
    bx1 = clip->bbox.x1;
    by1 = clip->bbox.y1;
  }
  const double lox = max_ni(min_ni(rect.x0, rect.x1), bx0);
  const double loy = max_ni(min_ni(rect.y0, rect.y1), by0);
  const double hix = max_ni(min_ni(max_ni(rect.x0, rect.x1), bx1), lox);
  const double hiy = max_ni(min_ni(max_ni(rect.y0, rect.y1), by1), loy);
  const bezier::Rect r{lox, loy, hix, hiy};
  target.apply_generation_mode();
  if (!clip) {
    render_rect_strips(g.level, r, target.strips, target.alphas);
    return;
  }
  g.temp_storage.clear();
  render_rect_strips(g.level, r, g.temp_storage.strips, g.temp_storage.alphas);
  const StripView path{g.temp_storage.strips, g.temp_storage.alphas, {0, 0, 65535, 65535}};
  intersect_strips(g.level, *clip, path, target);
}

}  // namespace sarnitex::fennic_common
