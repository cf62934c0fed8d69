#include "maldrin/cmyk_group.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <unordered_map>

#include "maldrin/image_draw.hpp"
#include "maldrin/interpret_raster_device.hpp"
#include "maldrin/offscreen_budget.hpp"
#include "maldrin_interpret/color_convert.hpp"
#include "maldrin_interpret/xobject_drawing.hpp"

namespace sarnitex::maldrin {

namespace fc = sarnitex::fennic_common;

namespace {

bezier::Affine shifted(const bezier::Affine& m, double dx, double dy) {
  return bezier::Affine::translate(dx, dy) * m;
}

// The group's bounding box on the device: its BBox through the transform
// it is drawn with, within the clip it is drawn in.
std::optional<bezier::Rect> group_device_box(const mi::GroupSnapshot& group) {
  if (!group.form) return std::nullopt;
  const float* b = group.form->bbox;
  const bezier::Affine& m = group.state.ctm;
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const bezier::Point p : {bezier::Point{b[0], b[1]}, {b[2], b[1]}, {b[2], b[3]}, {b[0], b[3]}}) {
    const bezier::Point q = m.apply(p);
    x0 = std::min(x0, q.x);
    y0 = std::min(y0, q.y);
    x1 = std::max(x1, q.x);
    y1 = std::max(y1, q.y);
  }
  const bezier::Rect& c = group.clip_bounds;
  return bezier::Rect{std::max(x0, c.x0), std::max(y0, c.y0), std::min(x1, c.x1), std::min(y1, c.y1)};
}

std::uint8_t unpremultiplied_inverse(std::uint8_t v, std::uint8_t a) {
  if (a == 0) return 0;
  const unsigned straight = std::min((unsigned{v} * 255 + a / 2) / a, 255u);
  return static_cast<std::uint8_t>(255 - straight);
}

}  // namespace

std::optional<CmykPassPixels> render_cmyk_group_pass(RasterDevice& device, const mi::GroupSnapshot& group,
                                                     std::uint8_t pass, std::uint16_t width, std::uint16_t height,
                                                     std::int32_t x, std::int32_t y) {
  if (!group.form || width == 0 || height == 0) return std::nullopt;
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // The canvas records beside the pass's pixels.
  std::optional<OffscreenReservation> reservation = OffscreenReservation::take(pixels * 4);
  if (!reservation) return std::nullopt;
  RasterDevice child(width, height, device.canvas.render_settings(), std::nullopt, device.glyph_outlines,
                     device.small_image_skip);
  child.cmyk_pass = pass;
  child.in_annotations = device.in_annotations;
  child.in_pattern_cell = device.in_pattern_cell;
  reservation->attach(child.canvas);
  child.push_group_layer(nullptr, 0, 1.0f);

  // The band's origin becomes the child canvas's origin.
  mi::GroupSnapshot moved{group.state.clone(), shifted(group.transform, -x, -y), group.clip_bounds, group.cache,
                          group.settings, group.document, {group.caller_refs[0], group.caller_refs[1]}, group.depth,
                          group.form, group.resources};
  moved.state.ctm = shifted(group.state.ctm, -x, -y);
  moved.clip_bounds = {group.clip_bounds.x0 - x, group.clip_bounds.y0 - y, group.clip_bounds.x1 - x,
                       group.clip_bounds.y1 - y};
  mi::run_form_draw_job(moved, child);
  while (!child.layer_kinds.empty() || child.skipped_groups > 0) child.pop_transparency_group();
  if (child.cmyk_unrepresentable) return std::nullopt;

  CmykPassPixels out;
  try {
    out.pixels.assign(pixels, fc::PremulRgba8{});
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  out.width = width;
  out.height = height;
  child.canvas.render_to_pixmap(
      fc::ImageRegistry{},
      std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.pixels.data()), out.pixels.size() * 4), width,
      height);
  reservation->detach();
  return out;
}

std::uint32_t cmyk_band_rows(std::uint32_t width, std::uint32_t height) {
  if (width == 0) return height;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(height, kCmykBandPixels / width));
}

std::array<std::uint8_t, 4> cmyk_from_passes(fc::PremulRgba8 cmy, fc::PremulRgba8 k) {
  return {unpremultiplied_inverse(cmy.r, cmy.a), unpremultiplied_inverse(cmy.g, cmy.a),
          unpremultiplied_inverse(cmy.b, cmy.a), unpremultiplied_inverse(k.r, k.a)};
}

bool draw_cmyk_group(RasterDevice& device, const mi::GroupSnapshot& group) {
  if (device.reading_colors || device.cmyk_pass || device.erase_mode) return false;
  const std::optional<bezier::Rect> found = group_device_box(group);
  if (!found) return false;
  const bezier::Rect box{std::max(found->x0, 0.0), std::max(found->y0, 0.0),
                         std::min(found->x1, double(device.canvas.width())),
                         std::min(found->y1, double(device.canvas.height()))};
  if (!(box.x1 > box.x0) || !(box.y1 > box.y0)) return true;
  const double x0 = std::floor(box.x0), y0 = std::floor(box.y0);
  const auto extent = [](double v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, 65535.0)); };
  const std::uint32_t width = extent(std::ceil(box.x1) - x0), height = extent(std::ceil(box.y1) - y0);
  if (width == 0 || height == 0) return true;

  // The accumulator is checked against the off-screen budget before it is
  // requested, and requested so that a failure only sends the group the
  // ordinary way.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  std::optional<OffscreenReservation> reservation = OffscreenReservation::take(pixels * 4);
  if (!reservation) return false;
  std::vector<fc::PremulRgba8> accumulator;
  try {
    accumulator.assign(pixels, fc::PremulRgba8{});
  } catch (const std::bad_alloc&) {
    return false;
  }

  std::unordered_map<std::uint32_t, std::array<std::uint8_t, 3>> converted;
  const std::uint32_t band = cmyk_band_rows(width, height);
  for (std::uint32_t r = 0; r < height; r += band) {
    const std::uint32_t rows = std::min(band, height - r);
    const std::int32_t bx = static_cast<std::int32_t>(x0), by = static_cast<std::int32_t>(y0) + static_cast<std::int32_t>(r);
    const std::optional<CmykPassPixels> cmy = render_cmyk_group_pass(
        device, group, 0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(rows), bx, by);
    if (!cmy) return false;
    const std::optional<CmykPassPixels> k = render_cmyk_group_pass(
        device, group, 1, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(rows), bx, by);
    if (!k) return false;
    for (std::size_t i = 0; i < cmy->pixels.size(); ++i) {
      const fc::PremulRgba8 p0 = cmy->pixels[i], p1 = k->pixels[i];
      if (p0.a == 0) continue;
      const std::array<std::uint8_t, 4> c = cmyk_from_passes(p0, p1);
      const std::uint32_t code = std::uint32_t{c[0]} << 24 | std::uint32_t{c[1]} << 16 | std::uint32_t{c[2]} << 8 | c[3];
      auto it = converted.find(code);
      if (it == converted.end()) {
        const float comps[4] = {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
        const mi::RgbaColor rgb =
            mi::convert_to_rgba(mi::Color{mi::ColorSpace::device_cmyk(), mi::ColorComponents(comps, 4), 1});
        if (!std::isfinite(rgb.r) || !std::isfinite(rgb.g) || !std::isfinite(rgb.b)) return false;
        it = converted.emplace(code, std::array<std::uint8_t, 3>{mi::quantize(rgb.r), mi::quantize(rgb.g),
                                                                 mi::quantize(rgb.b)}).first;
      }
      const unsigned a = p0.a;
      accumulator[std::size_t{r} * width + i] = {static_cast<std::uint8_t>((it->second[0] * a + 127) / 255),
                                                 static_cast<std::uint8_t>((it->second[1] * a + 127) / 255),
                                                 static_cast<std::uint8_t>((it->second[2] * a + 127) / 255),
                                                 static_cast<std::uint8_t>(a)};
    }
  }

  device.soft_mask.reset();
  device.canvas.reset_mask();
  const bool knockout_layer = !device.layer_kinds.empty() && device.layer_kinds.back() != 0;
  device.canvas.set_blend_mode({fc::MixMode::Normal, knockout_layer ? fc::ComposeMode::Copy : fc::ComposeMode::SrcOver});
  if (!device.erase_mode && !device.layer_kinds.empty() && device.layer_kinds.back() == 1 &&
      !device.knockout_records.empty() && device.knockout_records.back().depth == device.layer_kinds.size())
    device.knockout_records.back().current_blend = 0;
  device.canvas.reset_paint_transform();
  auto pixmap = std::make_shared<fc::Pixmap>(fc::Pixmap::from_parts(
      std::move(accumulator), static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), true));
  reservation.reset();
  draw_pixmap(device, std::move(pixmap), fc::SamplingQuality::Nearest, bezier::Affine::translate(x0, y0));
  return true;
}

}  // namespace sarnitex::maldrin
