#pragma once
// One level of the graphics state, text state included, with its initial
// values.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "bezier/path.hpp"
#include "maldrin_interpret/color_space.hpp"
#include "maldrin_interpret/function.hpp"
#include "maldrin_syntax/small_vec.hpp"

namespace sarnitex::maldrin_interpret {

using DashArray = ms::SmallVec<float, 4>;

// Values that the pattern, soft-mask, text and image code define; the
// graphics state and the devices only hold and pass them.
struct Pattern;
struct SoftMask;
struct TextGlyph;
struct ImageRecord;
struct ImageDraw;
struct GroupSnapshot;
struct InterpreterFont;
struct SimpleEncoding;
using SharedPattern = std::shared_ptr<const Pattern>;
using SharedSoftMask = std::shared_ptr<const SoftMask>;

// Stored in this order; the content's numbering differs (see below).
enum class LineCap : std::uint8_t { Butt = 0, Square = 1, Round = 2 };
enum class LineJoin : std::uint8_t { Bevel = 0, Miter = 1, Round = 2 };

// The operand of `J`: 0 butt, 1 round, 2 square, anything else butt.
constexpr LineCap line_cap_from_operand(std::int64_t v) {
  return v == 1 ? LineCap::Round : v == 2 ? LineCap::Square : LineCap::Butt;
}
// The operand of `j`: 0 miter, 1 round, 2 bevel, anything else miter.
constexpr LineJoin line_join_from_operand(std::int64_t v) {
  return v == 1 ? LineJoin::Round : v == 2 ? LineJoin::Bevel : LineJoin::Miter;
}

// The font of the text state: none, a loaded font, or the substitute put
// in place of a missing one.
struct FontSlot {
  std::shared_ptr<const InterpreterFont> font;
  bool substitute = false;
  // For a substitute standing in for a simple font that failed to load (or
  // a missing one): the encoding text extraction reads the codes of strings
  // the substitute does not draw through. None for a failed Type 0 font.
  std::shared_ptr<const SimpleEncoding> failed_font_encoding;
  bool empty() const { return font == nullptr; }
};

struct GraphicsState {
  // Text state.
  FontSlot font;
  bezier::Affine text_matrix;
  bezier::Affine text_line_matrix;
  // Glyph outlines of the clipping text modes, in user space, consumed by ET.
  std::vector<bezier::PathEl> text_clip_path;
  float char_spacing = 0;
  float word_spacing = 0;
  float horizontal_scaling = 100;  // percent
  float leading = 0;
  float font_size = 1;
  float rise = 0;
  std::uint8_t render_mode = 0;

  bezier::Affine ctm;
  std::optional<TransferFunction> transfer_function;
  SharedPattern stroke_pattern;
  SharedPattern fill_pattern;

  // Line style.
  DashArray dash_array;
  float line_width = 1;
  float miter_limit = 10;
  float dash_phase = 0;
  LineCap line_cap = LineCap::Butt;
  LineJoin line_join = LineJoin::Miter;

  // Colour.
  SharedColorSpace stroke_color_space = ColorSpace::device_gray();
  SharedColorSpace fill_color_space = ColorSpace::device_gray();
  ColorComponents stroke_color = ColorComponents(kBlack, 1);
  ColorComponents fill_color = ColorComponents(kBlack, 1);

  SharedSoftMask soft_mask;
  float stroke_alpha = 1;
  float fill_alpha = 1;
  std::uint8_t blend_mode = 0;  // Normal

  // One entry per clip made at this level: 1 pushed to the device, 0 elided.
  std::vector<std::uint8_t> clip_kinds;

  // A new interpretation's state: black DeviceGray, opaque, width 1, butt
  // caps, miter joins, no dash, identity transforms.
  static GraphicsState default_attributes() { return GraphicsState(); }
  // The same under the given transform.
  static GraphicsState initial(const bezier::Affine& ctm) {
    GraphicsState state = default_attributes();
    state.ctm = ctm;
    return state;
  }
  // A copy that shares the colour spaces and functions and copies the lists.
  GraphicsState clone() const { return *this; }

  // The bytes a saved copy of this level is counted as: the record, four
  // per dash entry, one per clip entry and the text clip path's elements.
  std::uint64_t saved_size() const;

 private:
  static constexpr float kBlack[1] = {0};
};

}  // namespace sarnitex::maldrin_interpret
