#include "maldrin/path_draw.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "maldrin_interpret/color_convert.hpp"

namespace sarnitex::maldrin {

namespace fc = sarnitex::fennic_common;

namespace {

constexpr double kMaxDashes = 250000;

bezier::BezPath to_bez(std::span<const bezier::PathEl> path) {
  return bezier::BezPath(std::vector<bezier::PathEl>(path.begin(), path.end()));
}

// The length of the control polygon: straight distances between
// consecutive points, closes back to their subpath's start; and the count
// of move-to and close-path elements.
std::pair<double, double> polygon_length(std::span<const bezier::PathEl> path) {
  double length = 0, starts = 0;
  bezier::Point current{0, 0}, start{0, 0};
  for (const bezier::PathEl& el : path) {
    switch (el.kind) {
      case bezier::PathElKind::MoveTo:
        current = start = el.p[0];
        ++starts;
        break;
      case bezier::PathElKind::ClosePath:
        length += std::hypot(start.x - current.x, start.y - current.y);
        current = start;
        ++starts;
        break;
      default:
        for (int k = 0; k < el.point_count(); ++k) {
          length += std::hypot(el.p[k].x - current.x, el.p[k].y - current.y);
          current = el.p[k];
        }
        break;
    }
  }
  return {length, starts};
}

// The dash list that is drawn, or none for a solid stroke.
std::optional<std::vector<double>> usable_dashes(std::span<const bezier::PathEl> path, const mi::DashArray& dashes) {
  if (dashes.empty()) return std::nullopt;
  double period = 0;
  for (const float d : dashes) {
    if (!std::isfinite(d) || d < 0) return std::nullopt;
    period += d;
  }
  double n = static_cast<double>(dashes.size());
  if (dashes.size() % 2 == 1) {
    period *= 2;
    n *= 2;
  }
  if (!(period > 0) || !std::isfinite(period)) return std::nullopt;
  const auto [length, starts] = polygon_length(path);
  const double estimate = n * (length / period + starts);
  if (!std::isfinite(estimate) || estimate > kMaxDashes) return std::nullopt;
  std::vector<double> out;
  out.reserve(dashes.size());
  for (const float d : dashes) out.push_back(d);
  return out;
}

// A double as the nearest float, out-of-range values becoming infinities.
float narrow_to_float(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (v > kMax) return std::numeric_limits<float>::infinity();
  if (v < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

bezier::Cap cap_of(mi::LineCap cap) {
  switch (cap) {
    case mi::LineCap::Square: return bezier::Cap::Square;
    case mi::LineCap::Round: return bezier::Cap::Round;
    default: return bezier::Cap::Butt;
  }
}

bezier::Join join_of(mi::LineJoin join) {
  switch (join) {
    case mi::LineJoin::Bevel: return bezier::Join::Bevel;
    case mi::LineJoin::Round: return bezier::Join::Round;
    default: return bezier::Join::Miter;
  }
}

bool knockout_top(const RasterDevice& device) {
  return !device.layer_kinds.empty() && device.layer_kinds.back() == 1 && !device.knockout_records.empty() &&
         device.knockout_records.back().depth == device.layer_kinds.size();
}

bool is_shading(const mi::Paint& paint) {
  const mi::SharedPattern* p = std::get_if<mi::SharedPattern>(&paint);
  return p && *p && std::holds_alternative<mi::ShadingPattern>((*p)->value);
}

// Pushes a clip of device pixels under the identity transform; the canvas
// transform is kept.
void push_device_clip(RasterDevice& device, const std::vector<bezier::PathEl>& clip, fc::FillRule rule) {
  const bezier::Affine kept = device.canvas.transform();
  const fc::FillRule kept_rule = device.canvas.fill_rule();
  device.canvas.set_transform(bezier::Affine::identity());
  device.canvas.set_fill_rule(rule);
  device.canvas.push_clip_path(bezier::BezPath(clip));
  device.canvas.set_fill_rule(kept_rule);
  device.canvas.set_transform(kept);
}

void draw_shape(RasterDevice& device, const bezier::BezPath& path, bool is_stroke) {
  if (is_stroke)
    device.canvas.stroke_path(path);
  else
    device.canvas.fill_path(path);
}

// Draws under a paint setup: directly, or inside its clip.
void draw_with(RasterDevice& device, const PaintSetup& setup, const bezier::BezPath& path, bool is_stroke,
               fc::FillRule clip_rule) {
  if (setup.is_nothing()) return;
  const PaintSetup::ClipTo* clip = setup.clip();
  if (clip) push_device_clip(device, clip->path, clip_rule);
  draw_shape(device, path, is_stroke);
  if (clip) device.canvas.pop_clip_path();
}

}  // namespace

bool cull_path(const RasterDevice& device, std::span<const bezier::PathEl> path, const bezier::Affine& transform,
               double margin) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  double x0 = inf, y0 = inf, x1 = -inf, y1 = -inf;
  for (const bezier::PathEl& el : path)
    for (int k = 0; k < el.point_count(); ++k) {
      const bezier::Point p = el.p[k];
      if (!std::isnan(p.x)) x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
      if (!std::isnan(p.y)) y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
  const double grow = margin + 0.5;
  x0 -= grow;
  y0 -= grow;
  x1 += grow;
  y1 += grow;
  double dx0 = inf, dy0 = inf, dx1 = -inf, dy1 = -inf;
  for (const bezier::Point corner : {bezier::Point{x0, y0}, bezier::Point{x1, y0}, bezier::Point{x0, y1},
                                     bezier::Point{x1, y1}}) {
    const bezier::Point p = transform.apply(corner);
    if (std::isnan(p.x) || std::isnan(p.y)) return false;
    dx0 = std::min(dx0, p.x);
    dy0 = std::min(dy0, p.y);
    dx1 = std::max(dx1, p.x);
    dy1 = std::max(dy1, p.y);
  }
  dx0 -= 2;
  dy0 -= 2;
  dx1 += 2;
  dy1 += 2;
  for (const double v : {dx0, dy0, dx1, dy1})
    if (!std::isfinite(v)) return false;
  return !(dx1 > 0 && dy1 > 0 && dx0 < device.canvas.width() && dy0 < device.canvas.height());
}

mi::Paint convert_paint(const RasterDevice& device, const mi::Paint& paint, bool is_text) {
  const mi::Color* color = std::get_if<mi::Color>(&paint);
  if (!color || !device.reading_colors || device.in_annotations || !color->color_space) return paint;
  const mi::RgbaColor rgba = mi::convert_to_rgba(*color);
  auto byte = [](float x) {
    const float v = x * 255.0f + 0.5f;
    if (!(v > 0.0f)) return std::uint8_t{0};
    return static_cast<std::uint8_t>(std::min(v, 255.0f));
  };
  const Rgba8 mapped = device.reading_colors->apply({byte(rgba.r), byte(rgba.g), byte(rgba.b), byte(rgba.a)}, is_text);
  mi::Color out;
  out.color_space = mi::ColorSpace::device_rgb();
  out.components = mi::ColorComponents();
  for (const std::uint8_t c : {mapped.r, mapped.g, mapped.b}) out.components.push_back(c / 255.0f);
  out.alpha = mapped.a / 255.0f;
  return out;
}

PaintSetup paint_for_draw(RasterDevice& device, const mi::Paint& paint, std::span<const bezier::PathEl> path,
                          bool is_stroke) {
  const bool knockout = knockout_top(device);
  bool erase = device.erase_mode;
  if (knockout && !device.erase_mode) {
    KnockoutRecord& record = device.knockout_records.back();
    if (record.current_blend != record.group_blend) {
      if (std::find(record.blends_met.begin(), record.blends_met.end(), record.current_blend) ==
          record.blends_met.end())
        record.blends_met.push_back(record.current_blend);
      erase = true;
    }
  }
  const bool shading = is_shading(paint);
  if (erase) {
    if (shading) {
      knockout_draw(device, paint, path, is_stroke, false);
      return {PaintSetup::Nothing{}};
    }
    device.canvas.set_blend_mode({fc::MixMode::Normal, fc::ComposeMode::Copy});
    device.canvas.set_paint(fc::StraightColor{0, 0, 0, 0});
    device.canvas.reset_paint_transform();
    return {PaintSetup::Direct{}};
  }
  const bool plain_layer = device.layer_kinds.empty() || device.layer_kinds.back() == 0;
  if (plain_layer || !shading) return setup_paint(device, paint, path, is_stroke);
  knockout_draw(device, paint, path, is_stroke, true);
  return {PaintSetup::Nothing{}};
}

void knockout_draw(RasterDevice& device, const mi::Paint& paint, std::span<const bezier::PathEl> path,
                   bool is_stroke, bool also_paint) {
  const mi::SharedPattern& pattern = std::get<mi::SharedPattern>(paint);
  const mi::Paint erase_paint = std::make_shared<const mi::Pattern>(pattern->with_full_opacity());
  const PaintSetup erase = setup_paint(device, erase_paint, path, is_stroke);
  if (erase.is_nothing()) return;
  const bezier::BezPath shape = to_bez(path);
  const PaintSetup::ClipTo* clip = erase.clip();
  if (clip) push_device_clip(device, clip->path, fc::FillRule::NonZero);
  device.canvas.set_blend_mode({fc::MixMode::Normal, fc::ComposeMode::DestOut});
  draw_shape(device, shape, is_stroke);
  if (also_paint) {
    const PaintSetup again = setup_paint(device, paint, path, is_stroke);
    if (!again.is_nothing()) {
      device.canvas.set_blend_mode({fc::MixMode::Normal, fc::ComposeMode::SrcOver});
      draw_shape(device, shape, is_stroke);
    }
  }
  if (clip) device.canvas.pop_clip_path();
  device.canvas.set_blend_mode({fc::MixMode::Normal, fc::ComposeMode::Copy});
}

bezier::Stroke device_stroke(const RasterDevice& device, std::span<const bezier::PathEl> path,
                             const bezier::Affine& transform, const mi::StrokeProps& stroke, bool is_text) {
  bezier::Stroke out;
  if (std::optional<std::vector<double>> dashes = usable_dashes(path, stroke.dash_array)) {
    out.dash_pattern = std::move(*dashes);
    out.dash_offset = std::isfinite(stroke.dash_phase) ? stroke.dash_phase : 0.0;
  }
  float w = std::max(stroke.line_width, 0.01f);
  if (std::isnan(stroke.line_width)) w = 0.01f;
  const float u = narrow_to_float(std::max(std::hypot(transform.a, transform.b), std::hypot(transform.c, transform.d)));
  const float f = is_text ? 0.25f : 1.0f;
  if (u > 0 && std::isfinite(u)) {
    if (w * u < f && !device.in_pattern_cell && !device.in_type3_glyph) w = f / u;
    const float limit = 4.0f * (static_cast<float>(device.canvas.width()) + static_cast<float>(device.canvas.height()));
    if (w * u > limit) w = limit / u;
  }
  out.width = w;
  out.miter_limit = static_cast<double>(stroke.miter_limit);
  out.join = join_of(stroke.line_join);
  out.start_cap = out.end_cap = cap_of(stroke.line_cap);
  return out;
}

void RasterDevice::fill_path(std::span<const bezier::PathEl> path, const bezier::Affine& transform,
                             const mi::Paint& paint, mi::FillRule rule, bool is_text) {
  const auto canvas_rule = static_cast<fc::FillRule>(rule);
  canvas.set_transform(transform);
  canvas.set_fill_rule(canvas_rule);
  if (cull_path(*this, path, transform, 0)) return;
  const mi::Paint drawn = convert_paint(*this, paint, is_text);
  const PaintSetup setup = paint_for_draw(*this, drawn, path, false);
  if (setup.is_nothing()) return;
  draw_with(*this, setup, to_bez(path), false, canvas_rule);
}

void RasterDevice::stroke_path(std::span<const bezier::PathEl> path, const bezier::Affine& transform,
                               const mi::Paint& paint, const mi::StrokeProps& stroke, bool is_text) {
  canvas.set_transform(transform);
  bezier::Stroke style = device_stroke(*this, path, transform, stroke, is_text);
  const double width = style.width;
  canvas.set_stroke(std::move(style));
  const double miter = std::fabs(static_cast<double>(stroke.miter_limit));
  const double margin = std::isfinite(stroke.miter_limit) ? 0.5 * width * std::max(miter, std::sqrt(2.0))
                                                          : std::numeric_limits<double>::infinity();
  if (cull_path(*this, path, transform, margin)) return;
  const mi::Paint drawn = convert_paint(*this, paint, is_text);
  const PaintSetup setup = paint_for_draw(*this, drawn, path, true);
  if (setup.is_nothing()) return;
  draw_with(*this, setup, to_bez(path), true, fc::FillRule::NonZero);
}

void RasterDevice::draw_path(mi::PathElements path, const bezier::Affine& transform, const mi::Paint& paint,
                             const mi::DrawMode& mode) {
  if (const mi::FillRule* rule = std::get_if<mi::FillRule>(&mode))
    fill_path(path, transform, paint, *rule, false);
  else
    stroke_path(path, transform, paint, std::get<mi::StrokeProps>(mode), false);
}

void RasterDevice::push_clip_path(mi::PathElements path, mi::FillRule rule) {
  push_device_clip(*this, std::vector<bezier::PathEl>(path.begin(), path.end()), static_cast<fc::FillRule>(rule));
}

void RasterDevice::pop_clip_path() { canvas.pop_clip_path(); }

}  // namespace sarnitex::maldrin
