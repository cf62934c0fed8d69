#include <cmath>

#include "fennic_common/paint.hpp"
#include "support/numeric.hpp"

namespace sarnitex::fennic_common {
namespace {

constexpr float kNearZero = 1.0f / 4096.0f;  // 2^-12

float f32(double v) { return support::saturating_float(v); }
float absdiff(double a, double b) { return std::fabs(f32(a - b)); }

Paint append(PaintTable& table, PaintEntry entry) {
  if (table.size() > 0xFFFFFFFFull) internal_error("exceeded the maximum number of paints");
  const auto idx = static_cast<std::uint32_t>(table.size());
  table.push_back(std::move(entry));
  return IndexedPaint{idx};
}

Paint solid(const TaggedColor& c) { return PremulColor::from_straight(to_srgb(c)); }

// The map taking p0 to (0, 0) and p1 to (1, 0).
bezier::Affine line_map(bezier::Point p0, bezier::Point p1) {
  const double dx = p1.x - p0.x, dy = p1.y - p0.y;
  const double l = dx * dx + dy * dy;
  return {dx / l, -dy / l, dy / l, dx / l, -(p0.x * dx + p0.y * dy) / l, (p0.x * dy - p0.y * dx) / l};
}

void set_steps(const bezier::Affine& t, std::array<double, 2>& xs, std::array<double, 2>& ys) {
  xs = {t.a, t.b};
  ys = {t.c, t.d};
}

}  // namespace

StraightColor to_srgb(const TaggedColor& c) {
  return {c.components[0], c.components[1], c.components[2], c.components[3]};
}

bezier::Affine invert(const bezier::Affine& m) {
  const double det = m.a * m.d - m.b * m.c;
  return {m.d / det, -m.b / det, -m.c / det, m.a / det, (m.c * m.f - m.d * m.e) / det, (m.b * m.e - m.a * m.f) / det};
}

FocusData FocusData::make(float r0, float r1, bezier::Affine& m) {
  float focus_x = r0 / (r0 - r1);
  bool swapped = false;
  if (std::fabs(focus_x - 1.0f) <= kNearZero) {
    m = bezier::Affine::scale(-1, 1) * (bezier::Affine::translate(-1, 0) * m);
    r1 = r0;
    focus_x = 0;
    swapped = true;
  }
  const float one_minus = 1.0f - focus_x;
  m = bezier::Affine{1.0 / one_minus, 0, 0, 1.0 / one_minus, -focus_x / static_cast<double>(one_minus), 0} * m;
  r1 = r1 / std::fabs(one_minus);
  if (std::fabs(1.0f - r1) <= kNearZero) {
    m = bezier::Affine::scale(0.5, 0.5) * m;
  } else {
    const float sx = r1 / (r1 * r1 - 1.0f);
    const float sy = 1.0f / std::sqrt(std::fabs(r1 * r1 - 1.0f));
    m = bezier::Affine::scale(sx, sy) * m;
  }
  const double s = std::fabs(one_minus);
  m = bezier::Affine::scale(s, s) * m;
  return {r1, focus_x, swapped};
}

Paint encode_gradient(const GradientSpec& spec, const bezier::Affine& p, PaintTable& table) {
  if (spec.stops.empty()) return PremulColor::from_straight({0, 0, 0, 1});
  const Paint fallback = solid(spec.stops.front().color);
  if (spec.stops.size() == 1) return fallback;
  for (std::size_t i = 0; i < spec.stops.size(); ++i) {
    const float o = spec.stops[i].offset;
    if (!(o >= 0.0f && o <= 1.0f)) return fallback;
    if (i + 1 < spec.stops.size() && o > spec.stops[i + 1].offset) return fallback;
  }
  constexpr float kEps = 1e-6f;
  if (const auto* l = std::get_if<LinearShape>(&spec.shape)) {
    if (absdiff(l->p0.x, l->p1.x) <= kEps && absdiff(l->p0.y, l->p1.y) <= kEps) return fallback;
  } else if (const auto* r = std::get_if<RadialShape>(&spec.shape)) {
    if (r->r0 < 0 || r->r1 < 0) return fallback;
    if (absdiff(r->c0.x, r->c1.x) <= kEps && absdiff(r->c0.y, r->c1.y) <= kEps && std::fabs(r->r1 - r->r0) <= kEps)
      return fallback;
  } else if (const auto* s = std::get_if<SweepShape>(&spec.shape)) {
    if (s->angle0 >= s->angle1 || std::fabs(s->angle1 - s->angle0) <= kEps) return fallback;
  }

  GradientEntry entry;
  entry.extend = spec.extend;
  for (const auto& st : spec.stops)
    if (!(st.color.components[3] == 1.0f)) entry.may_have_transparency = true;

  std::vector<GradientStop> stops = spec.stops;
  if (stops.front().offset != 0.0f) {
    GradientStop s = stops.front();
    s.offset = 0;
    stops.insert(stops.begin(), s);
  }
  if (stops.back().offset != 1.0f) {
    GradientStop s = stops.back();
    s.offset = 1;
    stops.push_back(s);
  }

  bezier::Affine base;
  if (const auto* l = std::get_if<LinearShape>(&spec.shape)) {
    base = line_map(l->p0, l->p1);
    entry.shape = ShapeLinear{};
  } else if (const auto* r = std::get_if<RadialShape>(&spec.shape)) {
    const float dist = f32(std::hypot(r->c1.x - r->c0.x, r->c1.y - r->c0.y));
    if (dist <= kNearZero) {
      const float m = std::isnan(r->r0) ? r->r1 : (std::isnan(r->r1) ? r->r0 : std::max(r->r0, r->r1));
      base = bezier::Affine::scale(1.0 / m, 1.0 / m) * bezier::Affine::translate(-r->c1.x, -r->c1.y);
      entry.shape = ShapeConcentric{-r->r0 / (r->r1 - r->r0), m / (r->r1 - r->r0)};
    } else {
      base = line_map(r->c0, r->c1);
      if (std::fabs(r->r1 - r->r0) <= kNearZero) {
        const float q = r->r1 / dist;
        entry.shape = ShapeBand{q * q};
        entry.may_have_transparency = true;
        entry.may_be_undefined = true;
      } else {
        const FocusData focus = FocusData::make(r->r0 / dist, r->r1 / dist, base);
        entry.shape = ShapeFocal{focus, 1.0f / focus.r1, focus.focus_x};
        const bool undefined = !(focus.r1 > 1.0f) || std::fabs(1.0f - focus.r1) <= kNearZero;
        if (undefined) {
          entry.may_have_transparency = true;
          entry.may_be_undefined = true;
        }
      }
    }
  } else {
    const auto& s = std::get<SweepShape>(spec.shape);
    base = bezier::Affine::translate(-static_cast<double>(f32(s.center.x)), -static_cast<double>(f32(s.center.y)));
    entry.shape = ShapeSweep{s.angle0, 1.0f / (s.angle1 - s.angle0)};
  }

  // Colour stops in sRGB. Only sRGB interpolation is known, so every
  // interpolation space interpolates between the stops in sRGB.
  struct CStop {
    float offset;
    StraightColor c;
  };
  std::vector<CStop> cstops;
  cstops.reserve(stops.size());
  for (const auto& s : stops) cstops.push_back({s.offset, to_srgb(s.color)});

  const bool premul = spec.alpha_space == AlphaSpace::Premultiplied;
  for (std::size_t i = 0; i + 1 < cstops.size(); ++i) {
    auto conv = [&](StraightColor c) {
      std::array<float, 4> v{c.r, c.g, c.b, c.a};
      if (premul) v = {c.r * c.a, c.g * c.a, c.b * c.a, c.a};
      for (auto& x : v) x = std::isnan(x) ? x : std::min(1.0f, std::max(0.0f, x));
      return v;
    };
    const auto c0 = conv(cstops[i].c), c1 = conv(cstops[i + 1].c);
    const float x0 = cstops[i].offset, x1 = cstops[i + 1].offset;
    float w = x1 - x0;
    if (!(w > 1e-7f)) w = 1e-7f;
    ColorSegment seg;
    for (int k = 0; k < 4; ++k) {
      seg.slope[k] = (c1[k] - c0[k]) / w;
      seg.bias[k] = c0[k] - x0 * seg.slope[k];
    }
    seg.end = x1;
    seg.premultiply_after = !premul;
    entry.segments.push_back(seg);
  }

  entry.transform = base * invert(p);
  set_steps(entry.transform, entry.x_step, entry.y_step);
  return append(table, std::move(entry));
}

Paint encode_image(const ImageSpec& spec, const bezier::Affine& p, PaintTable& table,
                   const std::optional<Tint>& tint) {
  if (spec.sampling.alpha != 1.0f) internal_error("not implemented: Applying opacity to image commands");
  ImageEntry e;
  e.quality = spec.sampling.quality;
  if (e.quality == SamplingQuality::Bilinear) {
    const bool linear_identity = std::fabs(f32(p.a) - 1.0f) <= kNearZero && std::fabs(f32(p.b)) <= kNearZero &&
                                 std::fabs(f32(p.c)) <= kNearZero && std::fabs(f32(p.d) - 1.0f) <= kNearZero;
    const bool whole = f32(p.e - std::floor(p.e)) <= kNearZero && f32(p.f - std::floor(p.f)) <= kNearZero;
    if (linear_identity && whole) e.quality = SamplingQuality::Nearest;
  }
  e.transform = invert(p);
  set_steps(e.transform, e.x_step, e.y_step);
  e.source = spec.source;
  e.x_extend = spec.sampling.x_extend;
  e.y_extend = spec.sampling.y_extend;
  e.alpha = 1.0f;
  e.tint = tint;
  bool source_transparent = true;
  if (const auto* px = std::get_if<std::shared_ptr<const Pixmap>>(&spec.source))
    source_transparent = *px ? (*px)->transparency_hint : true;
  else
    source_transparent = std::get<ImageId>(spec.source).may_have_transparency;
  e.may_have_transparency = (tint && tint->color.a < 1.0f) || source_transparent;
  return append(table, std::move(e));
}

bool paint_is_opaque(const Paint& paint, const PaintTable& table) {
  if (const auto* c = std::get_if<PremulColor>(&paint)) return c->premul_f32.a == 1.0f;
  const std::uint32_t idx = std::get<IndexedPaint>(paint).index;
  if (idx >= table.size()) return false;
  const auto* img = std::get_if<ImageEntry>(&table[idx]);
  if (!img) return false;  // gradients and blurred rectangles never count as opaque
  if (img->may_have_transparency || img->alpha != 1.0f) return false;
  return !img->tint || img->tint->color.a >= 1.0f;
}

}  // namespace sarnitex::fennic_common
