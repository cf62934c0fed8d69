#pragma once
// What the interpreter hands its output devices, and the operations every
// device offers. The interpreter is a template over the device type, so
// each call is direct and an operation a device ignores costs nothing.
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "bezier/path.hpp"
#include "maldrin_interpret/color_space.hpp"
#include "maldrin_interpret/graphics_state.hpp"

namespace sarnitex::maldrin_interpret {

enum class FillRule : std::uint8_t { NonZero = 0, EvenOdd = 1 };

struct StrokeProps {
  DashArray dash_array;
  float line_width = 1;
  float miter_limit = 10;
  float dash_phase = 0;
  LineCap line_cap = LineCap::Butt;
  LineJoin line_join = LineJoin::Miter;

  static StrokeProps from_state(const GraphicsState& s) {
    return {s.dash_array, s.line_width, s.miter_limit, s.dash_phase, s.line_cap, s.line_join};
  }
};

using DrawMode = std::variant<FillRule, StrokeProps>;

// A solid colour, or a pattern whose matrix maps pattern space to the
// device.
using Paint = std::variant<Color, SharedPattern>;

using BlendMode = std::uint8_t;  // 0 is Normal

using PathElements = std::span<const bezier::PathEl>;

// The operations the interpreter calls, in the order they are documented
// in the device implementations.
template <class D>
concept InterpreterDevice = requires(D& d, PathElements path, const bezier::Rect& rect, const bezier::Affine& m,
                                     const Paint& paint, const DrawMode& mode, const SharedSoftMask& mask,
                                     const TextGlyph& glyph, const ImageRecord& record, const ImageDraw& image,
                                     const GroupSnapshot& job, std::span<const std::uint8_t> bytes) {
  d.set_soft_mask(mask);
  d.set_blend_mode(BlendMode{0});
  d.draw_path(path, m, paint, mode);
  d.draw_rect(rect, m, paint, mode);
  d.push_clip_path(path, FillRule::NonZero);
  d.pop_clip_path();
  { d.inside_flagged_layer() } -> std::same_as<bool>;
  d.push_transparency_group(1.0f, mask, BlendMode{0});
  d.flag_knockout_layer();
  d.pop_transparency_group();
  { d.in_knockout_prepass() } -> std::same_as<bool>;
  d.begin_knockout_prepass();
  d.end_knockout_prepass();
  d.begin_knockout_pass(BlendMode{0});
  { d.end_knockout_pass() } -> std::same_as<std::vector<BlendMode>>;
  d.note_isolated_group(true);
  { d.draw_isolated_cmyk_group(job) } -> std::same_as<bool>;
  d.draw_glyph(glyph, m, m, paint, mode);
  d.knock_out_image(record, m);
  d.draw_image(image, m);
  d.begin_marked_content(bytes, std::optional<std::int32_t>());
  d.set_actual_text(bytes);
  d.end_marked_content();
};

// A device that draws nothing and answers every question as a device
// without layers does.
struct NullDevice {
  void set_soft_mask(const SharedSoftMask&) {}
  void set_blend_mode(BlendMode) {}
  void draw_path(PathElements, const bezier::Affine&, const Paint&, const DrawMode&) {}
  void draw_rect(const bezier::Rect&, const bezier::Affine&, const Paint&, const DrawMode&) {}
  void push_clip_path(PathElements, FillRule) {}
  void pop_clip_path() {}
  bool inside_flagged_layer() { return false; }
  void push_transparency_group(float, const SharedSoftMask&, BlendMode) {}
  void flag_knockout_layer() {}
  void pop_transparency_group() {}
  bool in_knockout_prepass() { return false; }
  void begin_knockout_prepass() {}
  void end_knockout_prepass() {}
  void begin_knockout_pass(BlendMode) {}
  std::vector<BlendMode> end_knockout_pass() { return {}; }
  void note_isolated_group(bool) {}
  bool draw_isolated_cmyk_group(const GroupSnapshot&) { return false; }
  void draw_glyph(const TextGlyph&, const bezier::Affine&, const bezier::Affine&, const Paint&, const DrawMode&) {}
  void knock_out_image(const ImageRecord&, const bezier::Affine&) {}
  void draw_image(const ImageDraw&, const bezier::Affine&) {}
  void begin_marked_content(std::span<const std::uint8_t>, std::optional<std::int32_t>) {}
  void set_actual_text(std::span<const std::uint8_t>) {}
  void end_marked_content() {}
};
static_assert(InterpreterDevice<NullDevice>);

}  // namespace sarnitex::maldrin_interpret
