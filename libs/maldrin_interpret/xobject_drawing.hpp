#pragma once
// Drawing what `Do`, `BI` and `sh` name: form XObjects as nested content
// under their matrix and bounding-box clip, as transparency groups with
// their knockout passes where they have a "Group"; soft-mask groups on a
// context of their own; images as one layer around one image request; and
// a shading filling the clip.
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "maldrin_interpret/device.hpp"
#include "maldrin_interpret/form_xobject.hpp"
#include "maldrin_interpret/interpreter_context.hpp"
#include "maldrin_interpret/optional_content.hpp"
#include "maldrin_interpret/paint.hpp"
#include "maldrin_interpret/painting.hpp"
#include "maldrin_interpret/soft_mask.hpp"
#include "maldrin_syntax/lexer.hpp"
#include "maldrin_syntax/resources.hpp"

namespace sarnitex::maldrin_interpret {

template <InterpreterDevice Device>
void run_nested_content(maldrin_syntax::ContentLexer& lexer, const maldrin_syntax::SharedResources& resources,
                        InterpreterContext& context, Device& device);

// Puts the visibility stack back as it was when built, whatever the content
// run meanwhile left open or closed.
class VisibilityRestore {
 public:
  explicit VisibilityRestore(InterpreterContext& context) : context_(context), kept_(context.visibility) {}
  ~VisibilityRestore() { context_.visibility = std::move(kept_); }
  VisibilityRestore(const VisibilityRestore&) = delete;
  VisibilityRestore& operator=(const VisibilityRestore&) = delete;
  // Back to the kept stack now, keeping it for the end.
  void reset() { context_.visibility = kept_; }

 private:
  InterpreterContext& context_;
  std::vector<std::uint8_t> kept_;
};

// Devices without layers of their own declare `static constexpr bool
// has_layers = false;`; on them a knockout group's content runs once, in a
// level of its own. (The fixed-paint devices don't: they take the knockout
// passes, of which only the first runs, since they record no blend modes.)
template <class Device>
constexpr bool device_has_layers() {
  if constexpr (requires { Device::has_layers; })
    return Device::has_layers;
  else
    return true;
}

namespace detail {

inline const OptionalContent& optional_content_of(const InterpreterContext& context) {
  static const OptionalContent kNothingHidden;
  return context.optional_content ? *context.optional_content : kNothingHidden;
}

// The form's bounding box as a closed rectangle in device space.
inline std::vector<PathElement> bbox_clip_path(const FormXObject& form, const bezier::Affine& ctm) {
  const double x0 = form.bbox[0], y0 = form.bbox[1], x1 = form.bbox[2], y1 = form.bbox[3];
  return {PathElement::move_to(ctm.apply({x0, y0})), PathElement::line_to(ctm.apply({x1, y0})),
          PathElement::line_to(ctm.apply({x1, y1})), PathElement::line_to(ctm.apply({x0, y1})),
          PathElement::close()};
}

// The form's own resources in front of the caller's.
inline maldrin_syntax::SharedResources form_resources(const FormXObject& form,
                                                      const maldrin_syntax::SharedResources& parent) {
  return maldrin_syntax::maldrin_marked_content_properties(
      form.resources.has_value(), form.resources ? *form.resources : maldrin_syntax::SyntaxDict(), parent);
}

template <InterpreterDevice Device>
void run_form_content(const maldrin_syntax::SharedResources& resources, const FormXObject& form,
                      InterpreterContext& context, Device& device) {
  maldrin_syntax::ContentLexer lexer(form.content.view(), true);
  run_nested_content(lexer, resources, context, device);
}

template <InterpreterDevice Device>
void run_clipped_form_content(const maldrin_syntax::SharedResources& resources, const FormXObject& form,
                              std::span<const PathElement> clip, InterpreterContext& context, Device& device) {
  device.push_clip_path(clip, FillRule::NonZero);
  run_form_content(resources, form, context, device);
  device.pop_clip_path();
}

inline bool opaque_state(const GraphicsState& s) {
  return s.fill_alpha >= 1 && s.stroke_alpha >= 1 && !s.soft_mask && s.blend_mode == 0;
}

}  // namespace detail

// Runs a form's content inside its bounding-box clip. The clip is not part
// of the clip record: it lives exactly as long as the run.
template <InterpreterDevice Device>
void draw_form_content(const maldrin_syntax::SharedResources& resources, const FormXObject& form,
                       InterpreterContext& context, Device& device) {
  device.set_soft_mask(context.state().soft_mask);
  device.set_blend_mode(context.state().blend_mode);
  const std::vector<PathElement> clip = detail::bbox_clip_path(form, context.state().ctm);
  detail::run_clipped_form_content(resources, form, clip, context, device);
}

// The same in a level of its own, with the form's resources built here and
// the visibility stack put back afterwards.
template <InterpreterDevice Device>
void draw_form_content_saved(const FormXObject& form, const maldrin_syntax::SharedResources& resources,
                             InterpreterContext& context, Device& device) {
  const std::vector<PathElement> clip = detail::bbox_clip_path(form, context.state().ctm);
  VisibilityRestore visibility(context);
  context.save_state(SaveKind::Internal);
  detail::run_clipped_form_content(detail::form_resources(form, resources), form, clip, context, device);
  context.restore_state(device);
  context.path.clear();
}

// Draws one form XObject: nothing while drawing is hidden, past 50 open
// forms or 50,000 nested runs, or when its own optional content is off;
// else its content under its matrix and bounding box, as a transparency
// group when it has a "Group". The graphics state, the transform stack and
// the visibility stack are as before; the current path is empty.
template <InterpreterDevice Device>
void draw_form_xobject(const maldrin_syntax::SharedResources& parent, const FormXObject& form,
                       InterpreterContext& context, Device& device,
                       std::optional<maldrin_syntax::SyntaxObjRef> form_ref = std::nullopt) {
  if (!drawing_visible(context)) return;
  InterpreterThreadState& thread = interpreter_thread_state();
  if (context.form_depth >= kMaxFormDepth) {
    thread.limit_reached = true;
    return;
  }
  if (context.form_depth != 0) {
    if (thread.nested_run_count >= kMaxNestedRuns) {
      thread.limit_reached = true;
      return;
    }
    ++thread.nested_run_count;
  }
  ++context.form_depth;
  struct DepthGuard {
    std::uint32_t& depth;
    ~DepthGuard() {
      if (depth > 0) --depth;
    }
  } depth_guard{context.form_depth};
  VisibilityRestore visibility(context);
  push_object_visibility(detail::optional_content_of(context), context.visibility, form.dict);
  if (!drawing_visible(context)) return;

  context.path.clear();
  context.save_state(SaveKind::Internal);
  context.concat_transform(form.matrix);
  context.push_transform();
  const bool opaque = detail::opaque_state(context.state());
  const maldrin_syntax::SharedResources resources = detail::form_resources(form, parent);

  auto finish = [&] {
    context.pop_transform();
    context.restore_state(device);
    context.path.clear();
  };

  bool layer = false;
  if (form.has_group) {
    if (device.inside_flagged_layer() && !device.in_knockout_prepass()) {
      // A group met directly inside a knockout layer: a pre-pass first.
      context.save_state(SaveKind::Internal);
      device.begin_knockout_prepass();
      const std::vector<PathElement> clip = detail::bbox_clip_path(form, context.state().ctm);
      {
        VisibilityRestore prepass_visibility(context);
        detail::run_clipped_form_content(resources, form, clip, context, device);
      }
      device.end_knockout_prepass();
      context.restore_state(device);
      context.path.clear();
      layer = true;
    } else if (form.knockout && !form.isolated && opaque) {
      if constexpr (!device_has_layers<Device>()) {
        draw_form_content_saved(form, parent, context, device);
        finish();
        return;
      }
      // Knockout passes: Normal first, then each other blend mode the first
      // pass met, in the order met.
      const std::vector<PathElement> clip = detail::bbox_clip_path(form, context.state().ctm);
      std::vector<BlendMode> modes{0};
      for (std::size_t i = 0; i < modes.size(); ++i) {
        visibility.reset();
        push_object_visibility(detail::optional_content_of(context), context.visibility, form.dict);
        context.save_state(SaveKind::Internal);
        device.push_transparency_group(1.0f, nullptr, modes[i]);
        device.flag_knockout_layer();
        device.begin_knockout_pass(modes[i]);
        device.set_soft_mask(nullptr);
        device.set_blend_mode(BlendMode{0});
        detail::run_clipped_form_content(resources, form, clip, context, device);
        const std::vector<BlendMode> recorded = device.end_knockout_pass();
        device.pop_transparency_group();
        context.restore_state(device);
        context.path.clear();
        if (i == 0)
          for (const BlendMode mode : recorded)
            if (std::find(modes.begin(), modes.end(), mode) == modes.end()) modes.push_back(mode);
      }
      finish();
      return;
    } else {
      layer = !opaque || form.isolated || form.knockout;
    }
  }

  if (layer) {
    GraphicsState& s = context.state();
    const SharedSoftMask mask = std::exchange(s.soft_mask, nullptr);
    const BlendMode blend = std::exchange(s.blend_mode, BlendMode{0});
    device.push_transparency_group(s.fill_alpha, mask, blend);
    s.fill_alpha = 1;
    s.stroke_alpha = 1;
    if (form.knockout) device.flag_knockout_layer();
  }

  bool drawn_apart = false;
  if (form.has_group && form.isolated) {
    const bool cmyk = group_is_cmyk(form.dict);
    if (group_has_color_space(form.dict)) device.note_isolated_group(cmyk);
    if (layer && !form.knockout && cmyk) {
      FormDrawJob job = context.group_snapshot(form_ref, std::nullopt);
      job.form = &form;
      job.resources = resources;
      drawn_apart = device.draw_isolated_cmyk_group(job);
    }
  }
  if (!drawn_apart) draw_form_content(resources, form, context, device);
  if (layer) device.pop_transparency_group();
  finish();
}

// Runs a form captured while it was drawn (an isolated CMYK group the
// device draws itself) on a context of its own, inside the form's
// bounding-box clip.
template <InterpreterDevice Device>
void run_form_draw_job(const FormDrawJob& job, Device& device) {
  if (!job.form) return;
  InterpreterContext context =
      InterpreterContext::with_state(job.transform, job.clip_bounds, job.cache, job.document,
                                     job.settings ? *job.settings : InterpreterSettings{}, job.state, job.depth);
  draw_form_content(job.resources, *job.form, context, device);
}

// Draws a soft mask's group on a context of its own made from what the
// mask recorded; nothing when the group is already being drawn on this
// thread.
template <InterpreterDevice Device>
void run_soft_mask_group(const SoftMask& mask, Device& device) {
  GraphicsState initial = GraphicsState::initial(mask.transform);
  InterpreterContext context = InterpreterContext::with_state(
      mask.transform, mask.clip_bounds, mask.cache, mask.document,
      mask.settings ? *mask.settings : InterpreterSettings{}, std::move(initial), mask.depth);
  context.cmyk_paint_flag = mask.luminosity_in_cmyk;
  const DrawGuard guard(mask.group_ref);
  if (!guard.entered()) return;
  draw_form_xobject(mask.resources, mask.group, context, device, mask.group_ref);
}

// Draws one image: one layer carrying the fill alpha, the state's soft
// mask (unless the image has a mask of its own) and blend mode, around one
// image request; a stencil mask is filled with the fill paint at full
// opacity. The graphics state and the visibility stack are as before.
template <InterpreterDevice Device>
void draw_image_xobject(const SharedImageRecord& image, InterpreterContext& context, Device& device) {
  if (!image || !drawing_visible(context)) return;
  VisibilityRestore visibility(context);
  push_object_visibility(detail::optional_content_of(context), context.visibility, image->dictionary);
  if (!drawing_visible(context)) return;
  context.save_state(SaveKind::Internal);
  GraphicsState& s = context.state();
  const bezier::Affine placement{1.0 / image->width, 0, 0, -1.0 / image->height, 0, 1};
  s.ctm = s.ctm * placement;
  const bezier::Affine transform = s.ctm;
  const bool own_mask = image->dictionary.contains_key("SMaskInData") || image->dictionary.contains_key("SMask") ||
                        image->dictionary.contains_key("Mask");
  SharedSoftMask mask = std::exchange(s.soft_mask, nullptr);
  const BlendMode blend = std::exchange(s.blend_mode, BlendMode{0});
  if (own_mask)
    mask = nullptr;
  else if (!image->is_stencil)
    device.knock_out_image(*image, transform);
  device.push_transparency_group(s.fill_alpha, mask, blend);
  device.set_soft_mask(s.soft_mask);
  device.set_blend_mode(s.blend_mode);
  s.fill_alpha = 1;
  ImageDraw draw;
  if (image->is_stencil) {
    Paint paint = state_paint(context, false);
    if (Color* color = std::get_if<Color>(&paint)) color->alpha = 1;
    draw.value = ImageDraw::Stencil{image, std::move(paint)};
  } else {
    draw.value = ImageDraw::Image{image};
  }
  device.draw_image(draw, transform);
  device.pop_transparency_group();
  context.restore_state(device);
}

// Fills the clip with a shading: a shading paint in a Pattern fill colour
// space, inside a level and base transform of its own.
template <InterpreterDevice Device>
void fill_clip_with_shading(std::shared_ptr<const Shading> shading, InterpreterContext& context, Device& device) {
  if (!drawing_visible(context)) return;
  ShadingPattern pattern;
  pattern.shading = std::move(shading);
  pattern.transfer = context.state().transfer_function;
  pattern.opacity = context.state().fill_alpha;
  context.save_state(SaveKind::Internal);
  context.push_transform();
  GraphicsState& s = context.state();
  s.fill_pattern = std::make_shared<const Pattern>(Pattern{std::move(pattern)});
  s.fill_color_space = std::make_shared<const ColorSpace>(ColorSpace{PatternSpace{ColorSpace::device_gray()}});
  const bezier::Rect box = context.clip_boxes.back();
  const bezier::Affine& m = s.ctm;
  // The clip box mapped back to user space, so that it lands exactly on
  // the box; a singular transform gives non-finite points the device drops.
  const double det = m.a * m.d - m.b * m.c;
  const bezier::Affine inverse{m.d / det,
                               -m.b / det,
                               -m.c / det,
                               m.a / det,
                               (m.c * m.f - m.d * m.e) / det,
                               (m.b * m.e - m.a * m.f) / det};
  const PathElement rect[5] = {PathElement::move_to(inverse.apply({box.x0, box.y0})),
                               PathElement::line_to(inverse.apply({box.x1, box.y0})),
                               PathElement::line_to(inverse.apply({box.x1, box.y1})),
                               PathElement::line_to(inverse.apply({box.x0, box.y1})), PathElement::close()};
  fill_path(context, device, FillRule::NonZero, std::span<const PathElement>(rect));
  context.pop_transform();
  context.restore_state(device);
}

}  // namespace sarnitex::maldrin_interpret
