#include "maldrin/paint_setup.hpp"

#include "maldrin/tiling_paint.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "maldrin_interpret/color_convert.hpp"
#include "maldrin_interpret/gradient.hpp"
#include "maldrin_interpret/shading_encode.hpp"

namespace sarnitex::maldrin {

namespace fc = sarnitex::fennic_common;

float quantize_channel(float x) {
  const float v = x * 255.0f + 0.5f;
  if (!(v > 0.0f)) return 0.0f;  // NaN too
  return std::trunc(std::min(v, 255.0f)) / 255.0f;
}

namespace {

float unit(float x) { return std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f); }

std::uint8_t unit_byte(float x) {
  const float v = x * 255.0f + 0.5f;
  if (!(v > 0.0f)) return 0;
  return static_cast<std::uint8_t>(std::min(v, 255.0f));
}

PaintSetup direct_solid(RasterDevice& device, float r, float g, float b, float a) {
  device.canvas.set_paint(fc::StraightColor{r, g, b, a});
  device.canvas.reset_paint_transform();
  return {PaintSetup::Direct{}};
}

// A colour drawn in one pass of a CMYK group: DeviceGray and DeviceCMYK
// have a CMYK form, everything else marks the pass unusable.
PaintSetup cmyk_pass_setup(RasterDevice& device, const mi::Paint& paint) {
  std::array<float, 4> cmyk{0, 0, 0, 0};
  float alpha = 0;
  const mi::Color* color = std::get_if<mi::Color>(&paint);
  if (!color || !color->color_space) {
    device.cmyk_unrepresentable = true;
  } else {
    alpha = unit(color->alpha);
    const std::span<const float> c = color->components.span();
    auto at = [&](std::size_t i) { return i < c.size() ? unit(c[i]) : 0.0f; };
    if (color->color_space->get_if<mi::DeviceGray>()) {
      cmyk[3] = 1.0f - at(0);
    } else if (color->color_space->get_if<mi::DeviceCmyk>()) {
      cmyk = {at(0), at(1), at(2), at(3)};
    } else {
      device.cmyk_unrepresentable = true;
      alpha = 0;
    }
  }
  if (device.cmyk_pass == 0) return direct_solid(device, 1 - cmyk[0], 1 - cmyk[1], 1 - cmyk[2], alpha);
  return direct_solid(device, 1 - cmyk[3], 1 - cmyk[3], 1 - cmyk[3], alpha);
}

bool group_flagged(const RasterDevice& device) { return !device.group_flags.empty() && device.group_flags.back() != 0; }

bool exact_pixels_needed(const RasterDevice& device) {
  return device.soft_mask.has_value() || group_flagged(device) || !device.canvas.blend_mode().is_default();
}

double linear_scale(const bezier::Affine& m) {
  return std::max(std::hypot(m.a, m.b), std::hypot(m.c, m.d));
}

PaintSetup shading_setup(RasterDevice& device, const mi::ShadingPattern& pattern,
                         std::span<const bezier::PathEl> path, bool is_stroke) {
  const bezier::Affine& c = device.canvas.transform();
  // A transform that squeezes user space flat shows nothing.
  const double det = c.a * c.d - c.b * c.c;
  if (!std::isfinite(det) || det == 0) return {PaintSetup::Nothing{}};

  // The shape's area on the canvas.
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  for (const bezier::PathEl& el : path)
    for (int k = 0; k < el.point_count(); ++k) {
      const bezier::Point p = c.apply(el.p[k]);
      if (std::isnan(p.x) || std::isnan(p.y)) continue;
      x0 = std::min(x0, p.x);
      y0 = std::min(y0, p.y);
      x1 = std::max(x1, p.x);
      y1 = std::max(y1, p.y);
    }
  if (is_stroke) {
    const double grow = device.canvas.stroke().width * linear_scale(c);
    x0 -= grow;
    y0 -= grow;
    x1 += grow;
    y1 += grow;
  }
  const double width = device.canvas.width(), height = device.canvas.height();
  x0 = std::max(x0, 0.0);
  y0 = std::max(y0, 0.0);
  x1 = std::min(x1, width);
  y1 = std::min(y1, height);
  x1 = std::max(x1, x0);
  y1 = std::max(y1, y0);
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
    return {PaintSetup::Nothing{}};

  const mi::EncodedShading encoded = mi::encode_shading(pattern, bezier::Rect{x0 - 1, y0 - 1, x1 + 1, y1 + 1});
  fc::ExtendMode extend = fc::ExtendMode::Repeat;
  if (encoded.bounded_by_samples) {
    const bezier::Rect& b = encoded.sample_bounds;
    if (!(b.x1 - b.x0 > 0) || !(b.y1 - b.y0 > 0)) return {PaintSetup::Nothing{}};
    x0 = std::max(x0, b.x0 - 1);
    y0 = std::max(y0, b.y0 - 1);
    x1 = std::max(std::min(x1, b.x1 + 1), x0);
    y1 = std::max(std::min(y1, b.y1 + 1), y0);
    if (!(x1 > x0) || !(y1 > y0)) return {PaintSetup::Nothing{}};
    extend = fc::ExtendMode::Pad;
  }

  auto finish = [&]() -> PaintSetup {
    if (pattern.shading && pattern.shading->clip_path) return {PaintSetup::ClipTo{*pattern.shading->clip_path}};
    return {PaintSetup::Direct{}};
  };
  const bezier::Affine inverse = affine_inverse(c);

  if (!exact_pixels_needed(device)) {
    if (const std::optional<mi::GradientPaint> g = mi::build_gradient(encoded, {x0, y0, x1, y1}, 0.01f)) {
      fc::GradientSpec spec;
      // Stops are straight colours, interpolated as they are.
      spec.alpha_space = fc::AlphaSpace::Unpremultiplied;
      if (g->radial)
        spec.shape = fc::RadialShape{g->start, g->r0, g->end, g->r1};
      else
        spec.shape = fc::LinearShape{g->start, g->end};
      spec.stops.reserve(g->stops.size());
      for (const mi::GradientStop& s : g->stops) {
        fc::TaggedColor color;
        color.components = s.rgba;
        spec.stops.push_back({s.offset, color});
      }
      device.canvas.set_paint(std::move(spec));
      device.canvas.set_paint_transform(inverse * g->transform);
      return finish();
    }
  }

  // One sample per device pixel of the area.
  const auto side = [](double extent) {
    const float v = std::ceil(static_cast<float>(std::max(extent, 1.0)));
    return static_cast<std::uint32_t>(std::clamp(v, 0.0f, 4294967295.0f));
  };
  const std::uint32_t w = side(x1 - x0), h = side(y1 - y0);
  if (w == 0 || h == 0 || w > 65535 || h > 65535) return {PaintSetup::Nothing{}};
  auto pixmap = std::make_shared<fc::Pixmap>(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h));
  bool translucent = false;
  const bezier::Affine& t = encoded.transform;
  for (std::uint32_t j = 0; j < h; ++j) {
    for (std::uint32_t i = 0; i < w; ++i) {
      const bezier::Point p = t.apply({x0 + i + 0.5, y0 + j + 0.5});
      const std::optional<mi::RgbaColor> sample = encoded.sample(p.x, p.y);
      fc::PremulRgba8& out = pixmap->data[std::size_t{j} * w + i];
      if (!sample) {
        translucent = true;
        continue;
      }
      std::array<float, 4> v{sample->r, sample->g, sample->b, sample->a * encoded.opacity};
      if (encoded.transfer) v = encoded.transfer->apply(v);
      const float a = v[3];
      out = {unit_byte(v[0] * a), unit_byte(v[1] * a), unit_byte(v[2] * a), unit_byte(a)};
      if (out.a < 255) translucent = true;
    }
  }
  pixmap->transparency_hint = translucent || exact_pixels_needed(device);
  fc::ImageSpec image;
  image.source = std::shared_ptr<const fc::Pixmap>(std::move(pixmap));
  image.sampling = fc::ImageSampling{extend, extend, fc::SamplingQuality::Bilinear, 1.0f};
  device.canvas.set_paint(std::move(image));
  device.canvas.set_paint_transform(inverse * bezier::Affine::translate(x0, y0));
  return finish();
}

}  // namespace

PaintSetup setup_paint(RasterDevice& device, const mi::Paint& paint, std::span<const bezier::PathEl> path,
                       bool is_stroke) {
  if (device.cmyk_pass) return cmyk_pass_setup(device, paint);
  if (const mi::Color* color = std::get_if<mi::Color>(&paint)) {
    if (!color->color_space) return {PaintSetup::Nothing{}};
    const mi::RgbaColor rgba = mi::convert_to_rgba(*color);
    return direct_solid(device, quantize_channel(rgba.r), quantize_channel(rgba.g), quantize_channel(rgba.b),
                        quantize_channel(rgba.a));
  }
  const mi::SharedPattern& pattern = std::get<mi::SharedPattern>(paint);
  if (!pattern) return {PaintSetup::Nothing{}};
  if (const mi::ShadingPattern* shading = std::get_if<mi::ShadingPattern>(&pattern->value))
    return shading_setup(device, *shading, path, is_stroke);
  return tiling_setup(device, std::get<mi::TilingPattern>(pattern->value), path, is_stroke);
}

}  // namespace sarnitex::maldrin
