#pragma once
// Devices that paint every shape with one paint of their own. The glyph
// procedure of an uncoloured Type 3 glyph and the cell of an uncoloured
// tiling pattern give only shapes; their colour comes from the text or the
// pattern paint. Colour operators in such content still change the state,
// but nothing drawn here uses it. No layer is ever opened: the opacity, mask
// and blend mode of a group are dropped, and group questions are answered
// as by a device without layers.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "bezier/path.hpp"
#include "maldrin_interpret/device.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_interpret {

// The two fixed-paint devices differ in soft masks only: a glyph passes
// them to its target, a pattern cell ignores them.
enum class FixedPaintKind : std::uint8_t { Type3Glyph, UncolouredPattern };

// A rectangle as the closed path (x0 y0) (x1 y0) (x1 y1) (x0 y1).
std::array<bezier::PathEl, 5> rect_as_path(const bezier::Rect& rect);

// Whether a Type 3 glyph procedure sets its own colours: its first d0 or
// d1 operation is d0. A procedure with neither is uncoloured.
bool glyph_procedure_is_coloured(support::ByteView procedure);

template <InterpreterDevice Target, FixedPaintKind Kind>
class FixedPaintDevice : public WithoutLayers {
 public:
  // The paint is copied: the device keeps it for its whole run.
  FixedPaintDevice(Target& target, Paint fixed_paint) : target(target), fixed_paint(std::move(fixed_paint)) {}

  Target& target;
  Paint fixed_paint;

  void set_soft_mask(const SharedSoftMask& mask) {
    if constexpr (Kind == FixedPaintKind::Type3Glyph) target.set_soft_mask(mask);
  }
  void set_blend_mode(BlendMode) {}
  void draw_path(PathElements path, const bezier::Affine& transform, const Paint&, const DrawMode& mode) {
    target.draw_path(path, transform, fixed_paint, mode);
  }
  void draw_rect(const bezier::Rect& rect, const bezier::Affine& transform, const Paint&, const DrawMode& mode) {
    const std::array<bezier::PathEl, 5> path = rect_as_path(rect);
    target.draw_path(PathElements(path), transform, fixed_paint, mode);
  }
  void push_clip_path(PathElements path, FillRule rule) { target.push_clip_path(path, rule); }
  void pop_clip_path() { target.pop_clip_path(); }
  // The group is drawn like any other; the job offered is dropped.
  bool draw_isolated_cmyk_group(const GroupSnapshot&) { return false; }
  void draw_glyph(const TextGlyph& glyph, const bezier::Affine& transform, const bezier::Affine& glyph_transform,
                  const Paint&, const DrawMode& mode) {
    target.draw_glyph(glyph, transform, glyph_transform, fixed_paint, mode);
  }
  void knock_out_image(const ImageRecord&, const bezier::Affine&) {}
  // Only the shape of a stencil mask counts; an ordinary image has no
  // shape of its own and draws nothing.
  void draw_image(const ImageDraw& image, const bezier::Affine& transform) {
    if (const ImageDraw::Stencil* stencil = std::get_if<ImageDraw::Stencil>(&image.value))
      target.draw_image(ImageDraw{ImageDraw::Stencil{stencil->record, fixed_paint}}, transform);
  }
  void begin_marked_content(std::span<const std::uint8_t>, std::optional<std::int32_t>) {}
  void set_actual_text(std::span<const std::uint8_t>) {}
  void end_marked_content() {}
};

template <InterpreterDevice Target>
using Type3GlyphDevice = FixedPaintDevice<Target, FixedPaintKind::Type3Glyph>;
template <InterpreterDevice Target>
using UncolouredPatternDevice = FixedPaintDevice<Target, FixedPaintKind::UncolouredPattern>;

static_assert(InterpreterDevice<Type3GlyphDevice<NullDevice>>);
static_assert(InterpreterDevice<UncolouredPatternDevice<NullDevice>>);

}  // namespace sarnitex::maldrin_interpret
