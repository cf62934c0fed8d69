#include "maldrin_interpret/interpret.hpp"

#include "maldrin_interpret/ext_gstate.hpp"

namespace sarnitex::maldrin_interpret {

namespace {

float as_f32(const SyntaxNumber& n) { return static_cast<float>(n.as_f64()); }

ColorComponents components_of(const OperandNumbers& numbers) {
  ColorComponents out;
  for (const SyntaxNumber& n : numbers) out.push_back(as_f32(n));
  return out;
}

SharedColorSpace device_space(ColorSpaceContext& colors, DeviceFamily family) {
  if (std::optional<SharedColorSpace> space = default_color_space(colors, family); space && *space) return *space;
  switch (family) {
    case DeviceFamily::Gray: return ColorSpace::device_gray();
    case DeviceFamily::Rgb: return ColorSpace::device_rgb();
    case DeviceFamily::Cmyk: return ColorSpace::device_cmyk();
  }
  return ColorSpace::device_gray();
}

void set_device_color(GraphicsState& s, bool stroke, SharedColorSpace space, const OperandNumbers& numbers) {
  (stroke ? s.stroke_color_space : s.fill_color_space) = std::move(space);
  (stroke ? s.stroke_color : s.fill_color) = components_of(numbers);
  (stroke ? s.stroke_pattern : s.fill_pattern) = nullptr;
}

void set_color_space(InterpreterContext& context, ColorSpaceContext& colors, bool stroke,
                     const maldrin_syntax::SyntaxName& name) {
  std::optional<SharedColorSpace> found = lookup_color_space(name.str(), colors);
  SharedColorSpace space = found && *found ? *found : nullptr;
  if (const Indexed* indexed = space ? space->get_if<Indexed>() : nullptr) {
    // An unusable table paints gray; an approximated one is kept. Both are
    // fallbacks the page reports.
    if (indexed->lookup_missing) space = nullptr;
    else if (indexed->out_of_range) interpreter_thread_state().fallback_color = true;
  }
  if (!space) {
    space = ColorSpace::device_gray();
    interpreter_thread_state().fallback_color = true;
  }
  GraphicsState& s = context.state();
  if (!space->get_if<PatternSpace>()) (stroke ? s.stroke_pattern : s.fill_pattern) = nullptr;
  (stroke ? s.stroke_color : s.fill_color) = space->initial_color();
  (stroke ? s.stroke_color_space : s.fill_color_space) = std::move(space);
}

}  // namespace

std::int64_t operand_integer(const SyntaxNumber& n) {
  if (n.is_integer()) return n.as_integer();
  const double v = n.as_real();
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

bool apply_state_operator(InterpreterContext& context, ColorSpaceContext& colors, const TypedOperation& op) {
  GraphicsState& s = context.state();
  switch (*op.op) {
    case ContentOperator::w: {
      const float width = as_f32(op.numbers[0]);
      s.line_width = std::isfinite(width) && width >= 0 ? width : 0;
      return true;
    }
    case ContentOperator::J: s.line_cap = line_cap_from_operand(operand_integer(op.numbers[0])); return true;
    case ContentOperator::j: s.line_join = line_join_from_operand(operand_integer(op.numbers[0])); return true;
    case ContentOperator::M: s.miter_limit = as_f32(op.numbers[0]); return true;
    case ContentOperator::d: {
      s.dash_phase = as_f32(op.numbers[0]);
      s.dash_array.clear();
      maldrin_syntax::SyntaxArrayIter it = op.array->iter();
      while (std::optional<maldrin_syntax::SyntaxObject> element = array_next_object(it)) {
        const SyntaxNumber* n = element->get_if<SyntaxNumber>();
        if (!n) break;
        s.dash_array.push_back(as_f32(*n));
      }
      return true;
    }
    case ContentOperator::gs:
      if (colors.resources)
        if (const auto dict = maldrin_syntax::maldrin_resources_ext_g_state(*colors.resources, op.name_operand->str()))
          apply_ext_gstate(*dict, context);
      return true;
    case ContentOperator::G: set_device_color(s, true, device_space(colors, DeviceFamily::Gray), op.numbers); return true;
    case ContentOperator::g: set_device_color(s, false, device_space(colors, DeviceFamily::Gray), op.numbers); return true;
    case ContentOperator::RG: set_device_color(s, true, device_space(colors, DeviceFamily::Rgb), op.numbers); return true;
    case ContentOperator::rg: set_device_color(s, false, device_space(colors, DeviceFamily::Rgb), op.numbers); return true;
    case ContentOperator::K: set_device_color(s, true, device_space(colors, DeviceFamily::Cmyk), op.numbers); return true;
    case ContentOperator::k: set_device_color(s, false, device_space(colors, DeviceFamily::Cmyk), op.numbers); return true;
    case ContentOperator::CS: set_color_space(context, colors, true, *op.name_operand); return true;
    case ContentOperator::cs: set_color_space(context, colors, false, *op.name_operand); return true;
    case ContentOperator::SC:
    case ContentOperator::SCN:
      // Patterns are not read yet: a named pattern leaves the slot empty.
      s.stroke_color = components_of(op.numbers);
      s.stroke_pattern = nullptr;
      return true;
    case ContentOperator::sc:
    case ContentOperator::scn:
      s.fill_color = components_of(op.numbers);
      s.fill_pattern = nullptr;
      return true;
    default: return false;
  }
}

void report_thread_flags(const InterpreterContext& context) {
  InterpreterThreadState& thread = interpreter_thread_state();
  if (thread.limit_reached) context.settings().warn(InterpreterWarning::LimitReached);
  if (thread.fallback_color) {
    thread.fallback_color = false;
    context.settings().warn(InterpreterWarning::FallbackColor);
  }
}

}  // namespace sarnitex::maldrin_interpret
