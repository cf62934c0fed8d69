#pragma once
// Text objects, text state, positioning and showing. `Tf` loads its font
// through the context's font cache (once per dictionary); shown strings are
// cut into codes, each glyph drawn by the text rendering mode (filled,
// stroked, both, invisible, or collected for the text clip), and the text
// matrix moved past it.
#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "maldrin_interpret/device.hpp"
#include "maldrin_interpret/font/font.hpp"
#include "maldrin_interpret/font/glyph_access.hpp"
#include "maldrin_interpret/interpreter_context.hpp"
#include "maldrin_interpret/operation.hpp"
#include "maldrin_interpret/paint.hpp"
#include "maldrin_interpret/painting.hpp"
#include "maldrin_syntax/resources.hpp"

namespace sarnitex::maldrin_interpret {

// What a Type 3 glyph carries for running its procedure later: the font,
// the glyph, the state and resources where it was shown, and the shared
// parts of the context that showed it.
struct Type3GlyphContext {
  std::shared_ptr<const Type3Font> font;
  std::uint32_t glyph_id = 0;
  std::uint32_t code = 0;
  GraphicsState state;
  maldrin_syntax::SharedResources resources;
  InterpreterCache cache;
  maldrin_syntax::SyntaxDocumentData* document = nullptr;
  InterpreterSettings settings;
  std::uint32_t depth = 0;
};

// The outline of a shown glyph in glyph space (empty for Type 3 glyphs),
// and the Unicode text it stands for.
OutlinePath text_glyph_outline(const TextGlyph& glyph);
std::optional<maldrin_cmap::UnicodeMapping> text_glyph_unicode(const TextGlyph& glyph);
// The glyph name its font gives the glyph's code (none when it has none),
// and its advance in thousandths of an em (w0, or w1 in vertical writing).
std::optional<std::string> text_glyph_name(const TextGlyph& glyph);
float text_glyph_advance(const TextGlyph& glyph);

// The font loading side of the context: its cache of loaded fonts and the
// resolvers of its settings.
FontLoadCache& context_fonts(InterpreterContext& context);
FontLoadSettings font_load_settings(const InterpreterContext& context);

// `Tf` with a font resource (none: the Helvetica substitute).
void select_font(InterpreterContext& context, const maldrin_syntax::SharedResources& resources, std::string_view name);
// The "Font" entry of an extended graphics state: the dictionary loads as
// with `Tf`.
void select_font_dict(InterpreterContext& context, const maldrin_syntax::SyntaxDict& font);
// Text shown while no font is set gets the Helvetica substitute.
void ensure_font(InterpreterContext& context);

// Appends a glyph's outline under its transform to the text clip path.
void add_glyph_to_text_clip(InterpreterContext& context, const TextGlyph& glyph);

// The glyph record of a code at the current text position.
TextGlyph text_glyph(const InterpreterContext& context, const InterpreterFont& font, std::uint32_t glyph_id,
                     std::uint32_t code, const maldrin_syntax::SharedResources& resources, double dx, double dy);

// Applies a text operator that needs no device (text objects' start, text
// state, positioning); false for any other operation.
bool apply_text_operator(InterpreterContext& context, const TypedOperation& op);

// Whether a string is drawn: the ASCII rule keeps a substitute font from
// drawing strings with bytes of 0x80 and above.
inline bool substitute_draws(const FontSlot& slot, std::string_view bytes) {
  return !slot.substitute || std::none_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

namespace detail {

template <InterpreterDevice Device>
void draw_text_glyph(InterpreterContext& context, Device& device, const TextGlyph& glyph) {
  GraphicsState& s = context.state();
  const std::uint8_t mode = s.render_mode;
  const bezier::Affine ctm = s.ctm;
  const bool clip = mode >= 4;
  if (clip) add_glyph_to_text_clip(context, glyph);
  device.set_soft_mask(s.soft_mask);
  device.set_blend_mode(s.blend_mode);
  if (mode == 3 || mode == 7) {
    // Nothing paints it; a text device still reads it (invisible, or clip only).
    if constexpr (TakesUnpaintedGlyphs<Device>)
      device.draw_glyph(glyph, ctm, glyph.transform, state_paint(context, false), DrawMode(FillRule::NonZero));
    return;
  }
  if (std::holds_alternative<TextGlyph::Type3>(glyph.glyph)) {
    device.draw_glyph(glyph, ctm, glyph.transform, state_paint(context, false), DrawMode(FillRule::NonZero));
    return;
  }
  auto fill = [&] {
    device.draw_glyph(glyph, ctm, glyph.transform, state_paint(context, false), DrawMode(FillRule::NonZero));
  };
  auto stroke = [&] {
    device.draw_glyph(glyph, ctm, glyph.transform, state_paint(context, true), DrawMode(StrokeProps::from_state(s)));
  };
  switch (mode) {
    case 0:
    case 4: fill(); break;
    case 1:
    case 5: stroke(); break;
    case 2:
    case 6: {
      const bool grouped = !device.inside_flagged_layer() &&
                           (s.fill_alpha < 1 || s.stroke_alpha < 1 || s.soft_mask || s.blend_mode != 0 ||
                            pattern_involved(s));
      if (!grouped) {
        fill();
        stroke();
        break;
      }
      SharedSoftMask mask = std::exchange(context.state().soft_mask, nullptr);
      const BlendMode blend = std::exchange(context.state().blend_mode, BlendMode{0});
      device.set_soft_mask(nullptr);
      device.push_transparency_group(1.0f, mask, blend);
      device.flag_knockout_layer();
      fill();
      stroke();
      device.pop_transparency_group();
      context.state().soft_mask = mask;
      context.state().blend_mode = blend;
      device.set_soft_mask(mask);
      device.set_blend_mode(blend);
      break;
    }
    default: break;
  }
}

}  // namespace detail

// Shows one string in the current font.
template <InterpreterDevice Device>
void show_text(InterpreterContext& context, Device& device, const maldrin_syntax::SharedResources& resources,
               std::string_view bytes) {
  const FontSlot slot = context.state().font;  // a reference held for the call
  if (slot.empty()) return;
  const InterpreterFont& font = *slot.font;
  const bool draw = substitute_draws(slot, bytes);
  // A text device still reads a string the substitute does not draw, its
  // codes through the failed font's own encoding.
  bool read_undrawn = false;
  if constexpr (TakesUnpaintedGlyphs<Device>) read_undrawn = !draw && slot.failed_font_encoding != nullptr;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const CodeAndLength c = next_code(font, bytes, pos);
    if (draw || read_undrawn) {
      const std::uint32_t gid = font_glyph_id(font, c.code);
      const auto [dx, dy] = vertical_origin(font, c.code);
      if (drawing_visible(context)) {
        TextGlyph glyph = text_glyph(context, font, gid, c.code, resources, dx, dy);
        glyph.render_mode = context.state().render_mode;
        glyph.code_length = static_cast<std::uint8_t>(c.length);
        if (draw) {
          detail::draw_text_glyph(context, device, glyph);
        } else {
          glyph.failed_font_encoding = slot.failed_font_encoding;
          device.draw_glyph(glyph, context.state().ctm, glyph.transform, state_paint(context, false),
                            DrawMode(FillRule::NonZero));
        }
      }
    }
    apply_glyph_advance(context.state(), &font, c.code, c.length);
    pos += c.length;
  }
}

// Tf, Tj, ', " and TJ; false for any other operation.
template <InterpreterDevice Device>
bool show_text_operator(InterpreterContext& context, Device& device, const maldrin_syntax::SharedResources& resources,
                        const TypedOperation& op) {
  GraphicsState& s = context.state();
  switch (*op.op) {
    case ContentOperator::Tf:
      s.font_size = static_cast<float>(op.number(0));
      select_font(context, resources, op.name_operand->str());
      return true;
    case ContentOperator::Tj:
      ensure_font(context);
      show_text(context, device, resources, op.string->str());
      return true;
    case ContentOperator::Quote:
    case ContentOperator::DoubleQuote: {
      if (*op.op == ContentOperator::DoubleQuote) {
        s.word_spacing = static_cast<float>(op.number(0));
        s.char_spacing = static_cast<float>(op.number(1));
      }
      s.text_line_matrix = s.text_line_matrix * bezier::Affine::translate(0, -static_cast<double>(s.leading));
      s.text_matrix = s.text_line_matrix;
      ensure_font(context);
      show_text(context, device, resources, op.string->str());
      return true;
    }
    case ContentOperator::TJ: {
      ensure_font(context);
      maldrin_syntax::SyntaxArrayIter it = op.array->iter();
      while (std::optional<maldrin_syntax::SyntaxObject> element = array_next_object(it)) {
        if (const maldrin_syntax::SyntaxString* text = element->get_if<maldrin_syntax::SyntaxString>()) {
          show_text(context, device, resources, text->str());
        } else if (const SyntaxNumber* n = element->get_if<SyntaxNumber>()) {
          GraphicsState& t = context.state();
          const double adjust = -n->as_f64() / 1000 * static_cast<double>(t.font_size);
          const bool vertical = font_vertical(t.font.font.get());
          const double tx = vertical ? 0 : adjust * static_cast<double>(t.horizontal_scaling) / 100;
          const double ty = vertical ? adjust : 0;
          t.text_matrix = t.text_matrix * bezier::Affine::translate(tx, ty);
        }
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace sarnitex::maldrin_interpret
