#include "fennic_cpu/canvas.hpp"

#include <cmath>
#include <string>

namespace sarnitex::fennic_cpu {

namespace fc = fennic_common;

namespace {
constexpr double kAxisAligned = 1.0 / 4096.0;

double nan_min(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
double nan_max(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

bezier::Stroke default_stroke() {
  bezier::Stroke s;
  s.width = 1.0;
  s.miter_limit = 4.0;
  return s;
}
}  // namespace

RenderCanvas::RenderCanvas(std::uint16_t width, std::uint16_t height, RenderSettings settings)
    : width_(width), height_(height), settings_(settings), stroke_(default_stroke()),
      dispatcher_(width, height, settings.level) {}

Paint RenderCanvas::encode_paint() {
  if (const auto* c = std::get_if<StraightColor>(&paint_)) return fc::PremulColor::from_straight(*c);
  const bezier::Affine combined = transform_ * paint_transform_;
  if (const auto* g = std::get_if<GradientSpec>(&paint_)) return fc::encode_gradient(*g, combined, encoded_paints_);
  return fc::encode_image(std::get<ImageSpec>(paint_), combined, encoded_paints_, std::nullopt);
}

void RenderCanvas::fill_path(const bezier::BezPath& path) {
  const Paint p = encode_paint();
  dispatcher_.fill_path(path.elements(), fill_rule_, transform_, p, blend_mode_, aliasing_threshold_, mask_,
                        encoded_paints_);
}

void RenderCanvas::stroke_path(const bezier::BezPath& path) {
  const Paint p = encode_paint();
  dispatcher_.stroke_path(path.elements(), stroke_, transform_, p, blend_mode_, aliasing_threshold_, mask_,
                          encoded_paints_);
}

void RenderCanvas::fill_rect(const bezier::Rect& r) {
  const Paint p = encode_paint();
  const bezier::Affine& t = transform_;
  if (std::fabs(t.b) <= kAxisAligned && std::fabs(t.c) <= kAxisAligned && !aliasing_threshold_) {
    const bezier::Point pts[4] = {t.apply({r.x0, r.y0}), t.apply({r.x1, r.y0}), t.apply({r.x1, r.y1}),
                                  t.apply({r.x0, r.y1})};
    double x0 = pts[0].x, y0 = pts[0].y, x1 = pts[0].x, y1 = pts[0].y;
    for (const auto& q : pts) {
      x0 = nan_min(x0, q.x), y0 = nan_min(y0, q.y), x1 = nan_max(x1, q.x), y1 = nan_max(y1, q.y);
    }
    dispatcher_.fill_rect({x0, y0, x1, y1}, p, blend_mode_, mask_, encoded_paints_);
    return;
  }
  scratch_path_.elements().clear();
  scratch_path_.move_to({r.x0, r.y0});
  scratch_path_.line_to({r.x1, r.y0});
  scratch_path_.line_to({r.x1, r.y1});
  scratch_path_.line_to({r.x0, r.y1});
  scratch_path_.close_path();
  dispatcher_.fill_path(scratch_path_.elements(), fill_rule_, transform_, p, blend_mode_, aliasing_threshold_, mask_,
                        encoded_paints_);
}

void RenderCanvas::push_clip_path(const bezier::BezPath& path) {
  dispatcher_.push_clip_path(path.elements(), fill_rule_, transform_, aliasing_threshold_);
}

void RenderCanvas::pop_clip_path() { dispatcher_.pop_clip_path(); }

void RenderCanvas::push_layer(const bezier::BezPath* clip_path, std::optional<BlendMode> blend,
                              std::optional<float> opacity, std::optional<Mask> mask) {
  if (mask && (mask->width() != width_ || mask->height() != height_)) mask.reset();
  dispatcher_.push_layer(clip_path ? &clip_path->elements() : nullptr, fill_rule_, transform_,
                         blend.value_or(BlendMode{}), opacity.value_or(1.0f), aliasing_threshold_, std::move(mask),
                         std::nullopt);
}

void RenderCanvas::render_to_pixmap(const ImageRegistry& images, std::span<std::uint8_t> buffer, std::uint16_t width,
                                    std::uint16_t height) {
  if (!dispatcher_.wide().layer_stack.empty()) fc::internal_error("some layers haven't been popped yet");
  const std::uint64_t want = std::uint64_t{width} * height * 4;
  if (buffer.size() != want)
    fc::internal_error("assertion `left == right` failed: buffer length " + std::to_string(buffer.size()) +
                       " != " + std::to_string(want));
  dispatcher_.rasterize(buffer, width, height, encoded_paints_, images);
}

}  // namespace sarnitex::fennic_cpu
