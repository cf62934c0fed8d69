#pragma once
// Filling, stroking and clipping the current path on a device: visibility
// first, then the state's soft mask and blend mode, then one path or
// rectangle request. Fills without area stay visible as hairlines or thin
// strokes; clips that cannot remove anything never reach the device.
#include <cmath>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "maldrin_interpret/device.hpp"
#include "maldrin_interpret/interpreter_context.hpp"
#include "maldrin_interpret/paint.hpp"
#include "maldrin_interpret/path_prep.hpp"

namespace sarnitex::maldrin_interpret {

inline bool drawing_visible(const InterpreterContext& context) {
  return context.visibility.empty() || context.visibility.back() != 0;
}

namespace detail {

template <InterpreterDevice Device>
void send_shape(Device& device, std::span<const PathElement> path, const bezier::Affine& transform,
                const Paint& paint, const DrawMode& mode) {
  if (const std::optional<bezier::Rect> rect = path_as_rect(path))
    device.draw_rect(*rect, transform, paint, mode);
  else
    device.draw_path(path, transform, paint, mode);
}

inline bool pattern_involved(const GraphicsState& s) {
  return s.fill_pattern || s.stroke_pattern || (s.fill_color_space && s.fill_color_space->get_if<PatternSpace>()) ||
         (s.stroke_color_space && s.stroke_color_space->get_if<PatternSpace>());
}

}  // namespace detail

// Fills `explicit_path` (user space), or the current path when none is
// given, with the fill paint.
template <InterpreterDevice Device>
void fill_path(InterpreterContext& context, Device& device, FillRule rule,
               std::optional<std::span<const PathElement>> explicit_path = std::nullopt) {
  if (!drawing_visible(context)) return;
  const GraphicsState& s = context.state();
  const bezier::Affine ctm = s.ctm;
  const Paint paint = state_paint(context, false);
  device.set_soft_mask(s.soft_mask);
  device.set_blend_mode(s.blend_mode);
  const std::span<const PathElement> path = explicit_path ? *explicit_path : std::span<const PathElement>(context.path);
  const bezier::Rect box = control_box(path);
  if (const auto hairline = degenerate_fill_path(path, ctm)) {
    detail::send_shape(device, *hairline, bezier::Affine::identity(), paint, DrawMode(FillRule::NonZero));
    return;
  }
  const double width = box.x1 - box.x0, height = box.y1 - box.y0;
  if (width != 0 && height != 0) {  // a NaN extent counts as non-zero
    detail::send_shape(device, path, ctm, paint, DrawMode(rule));
    return;
  }
  // A point or an empty path: a very thin stroke keeps it visible.
  const PathElement line[2] = {PathElement::move_to({box.x0, box.y0}), PathElement::line_to({box.x1, box.y1})};
  StrokeProps thin;
  thin.line_width = 0.001f;
  thin.miter_limit = 10;
  thin.line_cap = LineCap::Butt;
  thin.line_join = LineJoin::Bevel;
  device.draw_path(std::span<const PathElement>(line), ctm, paint, DrawMode(std::move(thin)));
}

// Strokes the current path with the stroke paint and the state's stroke
// properties, in user-space units.
template <InterpreterDevice Device>
void stroke_path(InterpreterContext& context, Device& device) {
  if (!drawing_visible(context)) return;
  const GraphicsState& s = context.state();
  StrokeProps props = StrokeProps::from_state(s);
  device.set_soft_mask(s.soft_mask);
  device.set_blend_mode(s.blend_mode);
  const Paint paint = state_paint(context, true);
  const std::optional<std::vector<PathElement>> prepared = prepare_stroke_path(context.path, s.line_cap, s.line_width);
  const std::span<const PathElement> path = prepared ? std::span<const PathElement>(*prepared)
                                                     : std::span<const PathElement>(context.path);
  if (path.empty()) return;
  detail::send_shape(device, path, s.ctm, paint, DrawMode(std::move(props)));
}

// Intersects the clip with a device-space path: elided when the path is a
// rectangle covering the clip box, else pushed to the device.
template <InterpreterDevice Device>
void clip_to_path(InterpreterContext& context, std::span<const PathElement> path, FillRule rule, Device& device) {
  const bezier::Rect top = context.clip_boxes.back();
  if (const std::optional<bezier::Rect> r = path_as_rect(path)) {
    constexpr double kTolerance = 0.00390625;
    const double rx0 = std::min(r->x0, r->x1), rx1 = std::max(r->x0, r->x1);
    const double ry0 = std::min(r->y0, r->y1), ry1 = std::max(r->y0, r->y1);
    const double bx0 = std::min(top.x0, top.x1), bx1 = std::max(top.x0, top.x1);
    const double by0 = std::min(top.y0, top.y1), by1 = std::max(top.y0, top.y1);
    if (rx0 <= bx0 + kTolerance && ry0 <= by0 + kTolerance && rx1 >= bx1 - kTolerance && ry1 >= by1 - kTolerance) {
      context.state().clip_kinds.push_back(0);
      return;
    }
  }
  const bezier::Rect box = tight_box(path);
  device.push_clip_path(path, rule);
  auto lower = [](double a, double b) { return std::isnan(b) ? a : std::max(a, b); };
  auto upper = [](double a, double b) { return std::isnan(b) ? a : std::min(a, b); };
  bezier::Rect clipped;
  clipped.x0 = lower(top.x0, box.x0);
  clipped.y0 = lower(top.y0, box.y0);
  clipped.x1 = std::max(upper(top.x1, box.x1), clipped.x0);
  clipped.y1 = std::max(upper(top.y1, box.y1), clipped.y0);
  context.clip_boxes.push_back(clipped);
  context.state().clip_kinds.push_back(1);
}

// Turns a pending W or W* into a clip on the current path (which the
// caller empties afterwards).
template <InterpreterDevice Device>
void apply_pending_clip(InterpreterContext& context, Device& device) {
  const std::optional<FillRule> rule = std::exchange(context.pending_clip, std::nullopt);
  if (!rule || context.path.empty()) return;
  const bezier::Affine& ctm = context.state().ctm;
  if (auto hairline = degenerate_fill_path(context.path, ctm)) {
    clip_to_path(context, *hairline, FillRule::NonZero, device);
    return;
  }
  std::vector<PathElement> device_path(context.path);
  for (PathElement& el : device_path)
    for (int k = 0; k < el.point_count(); ++k) el.p[k] = ctm.apply(el.p[k]);
  clip_to_path(context, device_path, *rule, device);
}

// B, B*, b, b*: fill then stroke, inside a knockout group of their own when
// transparency or patterns would otherwise let the two interact; then the
// pending clip, and the path is emptied.
template <InterpreterDevice Device>
void fill_stroke_path(InterpreterContext& context, Device& device, FillRule rule) {
  GraphicsState& s = context.state();
  const bool grouped = drawing_visible(context) && !device.inside_flagged_layer() &&
                       (s.fill_alpha < 1 || s.stroke_alpha < 1 || s.soft_mask || s.blend_mode != 0 ||
                        detail::pattern_involved(s));
  if (grouped) {
    SharedSoftMask mask = std::exchange(context.state().soft_mask, nullptr);
    const BlendMode blend = std::exchange(context.state().blend_mode, BlendMode{0});
    device.set_soft_mask(nullptr);
    device.push_transparency_group(1.0f, mask, blend);
    device.flag_knockout_layer();
    fill_path(context, device, rule);
    stroke_path(context, device);
    device.pop_transparency_group();
    context.state().soft_mask = mask;
    context.state().blend_mode = blend;
    device.set_soft_mask(mask);
    device.set_blend_mode(blend);
  } else {
    fill_path(context, device, rule);
    stroke_path(context, device);
  }
  apply_pending_clip(context, device);
  context.path.clear();
}

}  // namespace sarnitex::maldrin_interpret
