#include "maldrin_interpret/interpret.hpp"

#include "maldrin_interpret/ext_gstate.hpp"
#include "maldrin_interpret/pattern.hpp"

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
          apply_ext_gstate(*dict, context, colors.resources);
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
      // The components first: an uncoloured pattern captures them.
      s.stroke_color = components_of(op.numbers);
      s.stroke_pattern = op.name_operand ? pattern_for_name(op.name_operand->str(), context, colors) : nullptr;
      return true;
    case ContentOperator::sc:
    case ContentOperator::scn:
      s.fill_color = components_of(op.numbers);
      s.fill_pattern = op.name_operand ? pattern_for_name(op.name_operand->str(), context, colors) : nullptr;
      return true;
    default: return false;
  }
}

MarkedContentStart begin_marked_content_state(InterpreterContext& context,
                                              const maldrin_syntax::SharedResources& resources,
                                              const TypedOperation& op) {
  namespace ms = maldrin_syntax;
  MarkedContentStart start;
  start.tag = op.name_operand->str();
  std::optional<ms::SyntaxDict> properties;
  std::optional<ms::SyntaxDict> group;
  std::optional<ms::SyntaxObjRef> group_ref;
  const ms::SyntaxObject* operand = op.properties ? std::get_if<ms::SyntaxObject>(op.properties) : nullptr;
  if (operand) {
    if (const ms::SyntaxName* name = operand->get_if<ms::SyntaxName>()) {
      // Only the current resources' own Properties are searched.
      if (resources && resources->properties) {
        properties = resources->properties->get<ms::SyntaxDict>(name->str());
        const ms::Resolved<ms::SyntaxObject> written = resources->properties->get_unresolved<ms::SyntaxObject>(name->str());
        if (properties && written.is_reference()) {
          group = properties;
          group_ref = written.reference();
        }
      }
    } else {
      if (const ms::SyntaxDict* dict = operand->get_if<ms::SyntaxDict>()) properties = *dict;
      else if (const ms::SyntaxStream* stream = operand->get_if<ms::SyntaxStream>()) properties = stream->dict();
      if (properties) {
        if (const std::optional<SyntaxNumber> mcid = properties->get<SyntaxNumber>("MCID"); mcid && mcid->is_integer())
          start.mcid = static_cast<std::int32_t>(mcid->as_integer());
        const ms::Resolved<ms::SyntaxObject> oc = properties->get_unresolved<ms::SyntaxObject>("OC");
        if (oc.is_reference()) {
          // Content is read without the document: resolve through the resources'.
          group = ms::resolve_chain<ms::SyntaxDict>(resources ? resources->context : properties->context(), oc.reference());
          if (group) group_ref = oc.reference();
        }
      }
    }
  }
  if (op.op == ContentOperator::BDC && properties)
    if (const std::optional<ms::SyntaxString> text = properties->get<ms::SyntaxString>("ActualText"))
      start.actual_text = std::string(text->str());
  if (group && group_ref) {
    static const OptionalContent kNothingHidden;
    push_group_visibility(context.optional_content ? *context.optional_content : kNothingHidden, context.visibility,
                          *group, *group_ref);
  } else {
    context.visibility.push_back(context.visibility.empty() ? 1 : context.visibility.back());
  }
  return start;
}

std::optional<XObjectEntry> find_xobject(const ms::SyntaxResources& resources, std::string_view name) {
  for (const ms::SyntaxResources* r = &resources; r; r = r->parent.get()) {
    if (!r->x_object) continue;
    const std::optional<ms::SyntaxObject> object = r->x_object->get<ms::SyntaxObject>(name);
    const ms::SyntaxStream* stream = object ? object->get_if<ms::SyntaxStream>() : nullptr;
    if (!stream) continue;
    XObjectEntry entry{*stream, std::nullopt};
    const ms::Resolved<ms::SyntaxObject> written = r->x_object->get_unresolved<ms::SyntaxObject>(name);
    if (written.is_reference()) entry.reference = written.reference();
    return entry;
  }
  return std::nullopt;
}

bool form_nesting_allows(const InterpreterContext& context) {
  InterpreterThreadState& thread = interpreter_thread_state();
  if (context.form_depth >= kMaxFormDepth || (context.form_depth != 0 && thread.nested_run_count >= kMaxNestedRuns)) {
    thread.limit_reached = true;
    return false;
  }
  return true;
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
