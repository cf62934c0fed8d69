#pragma once
// The rasteriser's drawing context: the current paint, transforms, stroke,
// fill rule, blend mode, aliasing threshold and mask, the table of encoded
// paints, and the dispatcher every drawing call goes to.
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "bezier/path.hpp"
#include "bezier/stroke.hpp"
#include "fennic_common/paint.hpp"
#include "fennic_cpu/dispatcher.hpp"

namespace sarnitex::fennic_cpu {

using fennic_common::GradientSpec;
using fennic_common::ImageSpec;
using fennic_common::StraightColor;

struct RenderSettings {
  Level level = Level::Fallback;
};

using CanvasPaint = std::variant<StraightColor, GradientSpec, ImageSpec>;

class RenderCanvas {
 public:
  RenderCanvas(std::uint16_t width, std::uint16_t height, RenderSettings settings);

  std::uint16_t width() const { return width_; }
  std::uint16_t height() const { return height_; }
  RenderSettings render_settings() const { return settings_; }

  void set_paint(CanvasPaint paint) { paint_ = std::move(paint); }
  void set_paint_transform(const bezier::Affine& t) { paint_transform_ = t; }
  void reset_paint_transform() { paint_transform_ = bezier::Affine::identity(); }
  void set_transform(const bezier::Affine& t) { transform_ = t; }
  void set_stroke(bezier::Stroke stroke) { stroke_ = std::move(stroke); }
  void set_fill_rule(FillRule rule) { fill_rule_ = rule; }
  void set_blend_mode(BlendMode mode) { blend_mode_ = mode; }
  void set_aliasing_threshold(std::optional<std::uint8_t> t) { aliasing_threshold_ = t; }
  void set_mask(std::optional<Mask> mask) { mask_ = std::move(mask); }
  void reset_mask() { mask_.reset(); }

  const CanvasPaint& paint() const { return paint_; }
  const bezier::Affine& paint_transform() const { return paint_transform_; }
  const bezier::Affine& transform() const { return transform_; }
  const bezier::Stroke& stroke() const { return stroke_; }
  FillRule fill_rule() const { return fill_rule_; }
  BlendMode blend_mode() const { return blend_mode_; }
  std::optional<std::uint8_t> aliasing_threshold() const { return aliasing_threshold_; }
  const std::optional<Mask>& mask() const { return mask_; }

  void fill_path(const bezier::BezPath& path);
  void stroke_path(const bezier::BezPath& path);
  void fill_rect(const bezier::Rect& rect);

  void push_clip_path(const bezier::BezPath& path);
  void pop_clip_path();
  void push_layer(const bezier::BezPath* clip_path, std::optional<BlendMode> blend, std::optional<float> opacity,
                  std::optional<Mask> mask);
  void push_clip_layer(const bezier::BezPath& path) { push_layer(&path, std::nullopt, std::nullopt, std::nullopt); }
  void push_blend_layer(BlendMode mode) { push_layer(nullptr, mode, std::nullopt, std::nullopt); }
  void pop_layer() { dispatcher_.pop_layer(); }

  void set_max_coverage(std::uint64_t limit) { dispatcher_.set_max_coverage(limit); }
  bool coverage_full() const { return dispatcher_.coverage_full(); }
  void flush() { dispatcher_.flush(); }

  // Rasterises every wide tile into `buffer` (width x height premultiplied
  // RGBA8, rows without padding).
  void render_to_pixmap(const ImageRegistry& images, std::span<std::uint8_t> buffer, std::uint16_t width,
                        std::uint16_t height);

  const SingleThreadedDispatcher& dispatcher() const { return dispatcher_; }
  const PaintTable& encoded_paints() const { return encoded_paints_; }

 private:
  Paint encode_paint();

  std::uint16_t width_;
  std::uint16_t height_;
  RenderSettings settings_;
  CanvasPaint paint_ = StraightColor{0, 0, 0, 1};
  bezier::Affine paint_transform_;
  bezier::Affine transform_;
  bezier::Stroke stroke_;
  FillRule fill_rule_ = FillRule::NonZero;
  BlendMode blend_mode_;
  std::optional<std::uint8_t> aliasing_threshold_;
  std::optional<Mask> mask_;
  PaintTable encoded_paints_;
  bezier::BezPath scratch_path_;
  SingleThreadedDispatcher dispatcher_;
};

}  // namespace sarnitex::fennic_cpu
