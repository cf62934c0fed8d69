#include "maldrin_interpret/text_operators.hpp"

#include "maldrin_interpret/interpret.hpp"

namespace sarnitex::maldrin_interpret {

namespace {

using bezier::Affine;

float f32(const TypedOperation& op, std::size_t i) { return static_cast<float>(op.number(i)); }

void next_line(GraphicsState& s, double tx, double ty) {
  s.text_line_matrix = s.text_line_matrix * Affine::translate(tx, ty);
  s.text_matrix = s.text_line_matrix;
}

}  // namespace

void advance_text(GraphicsState& s, std::string_view bytes) {
  const double scale = static_cast<double>(s.horizontal_scaling) / 100;
  for (const char byte : bytes) {
    double tx = 0.5 * static_cast<double>(s.font_size) + static_cast<double>(s.char_spacing);
    if (byte == ' ') tx += static_cast<double>(s.word_spacing);
    s.text_matrix = s.text_matrix * Affine::translate(tx * scale, 0);
  }
}

bool apply_text_operator(InterpreterContext& context, const TypedOperation& op) {
  GraphicsState& s = context.state();
  switch (*op.op) {
    case ContentOperator::BT:
      s.text_matrix = Affine::identity();
      s.text_line_matrix = Affine::identity();
      return true;
    case ContentOperator::Tc: s.char_spacing = f32(op, 0); return true;
    case ContentOperator::Tw: s.word_spacing = f32(op, 0); return true;
    case ContentOperator::Tz: s.horizontal_scaling = f32(op, 0); return true;
    case ContentOperator::TL: s.leading = f32(op, 0); return true;
    case ContentOperator::Ts: s.rise = f32(op, 0); return true;
    case ContentOperator::Tr: {
      const std::int64_t mode = operand_integer(op.numbers[0]);
      s.render_mode = mode >= 0 && mode <= 7 ? static_cast<std::uint8_t>(mode) : 0;
      return true;
    }
    case ContentOperator::Tf: s.font_size = f32(op, 0); return true;  // fonts are not loaded yet
    case ContentOperator::Td: next_line(s, op.number(0), op.number(1)); return true;
    case ContentOperator::TD:
      s.leading = -f32(op, 1);
      next_line(s, op.number(0), op.number(1));
      return true;
    case ContentOperator::T_star: next_line(s, 0, -static_cast<double>(s.leading)); return true;
    case ContentOperator::Tm:
      s.text_matrix = s.text_line_matrix =
          Affine{op.number(0), op.number(1), op.number(2), op.number(3), op.number(4), op.number(5)};
      return true;
    case ContentOperator::Tj: advance_text(s, op.string->str()); return true;
    case ContentOperator::Quote:
      next_line(s, 0, -static_cast<double>(s.leading));
      advance_text(s, op.string->str());
      return true;
    case ContentOperator::DoubleQuote:
      s.word_spacing = f32(op, 0);
      s.char_spacing = f32(op, 1);
      next_line(s, 0, -static_cast<double>(s.leading));
      advance_text(s, op.string->str());
      return true;
    case ContentOperator::TJ: {
      maldrin_syntax::SyntaxArrayIter it = op.array->iter();
      while (std::optional<maldrin_syntax::SyntaxObject> element = array_next_object(it)) {
        if (const maldrin_syntax::SyntaxString* text = element->get_if<maldrin_syntax::SyntaxString>()) {
          advance_text(s, text->str());
        } else if (const SyntaxNumber* n = element->get_if<SyntaxNumber>()) {
          const double tx = -n->as_f64() / 1000 * static_cast<double>(s.font_size) *
                            static_cast<double>(s.horizontal_scaling) / 100;
          s.text_matrix = s.text_matrix * Affine::translate(tx, 0);
        }
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace sarnitex::maldrin_interpret
