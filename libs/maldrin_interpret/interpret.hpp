#pragma once
// The interpreter loop: one operation at a time from the content lexer,
// dispatched to the graphics state, the path and the device.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "maldrin_interpret/color_lookup.hpp"
#include "maldrin_interpret/image_record.hpp"
#include "maldrin_interpret/interpreter_context.hpp"
#include "maldrin_interpret/operation.hpp"
#include "maldrin_interpret/path_operators.hpp"
#include "maldrin_interpret/pattern.hpp"
#include "maldrin_interpret/text_operators.hpp"
#include "maldrin_interpret/xobject_drawing.hpp"
#include "maldrin_syntax/content.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_interpret {

// A number operand as an integer: reals truncate toward zero and saturate;
// NaN gives 0.
std::int64_t operand_integer(const SyntaxNumber& n);

// The operators that change only the graphics state: line style, colour.
// False for any other operation.
bool apply_state_operator(InterpreterContext& context, ColorSpaceContext& colors, const TypedOperation& op);

// What BMC and BDC hand the device, after pushing their visibility entry.
struct MarkedContentStart {
  std::string_view tag;
  std::optional<std::int32_t> mcid;
  std::optional<std::string> actual_text;
};
MarkedContentStart begin_marked_content_state(InterpreterContext& context,
                                              const maldrin_syntax::SharedResources& resources,
                                              const TypedOperation& op);

// An XObject of the resources with the reference it was written as (none
// for a direct stream).
struct XObjectEntry {
  maldrin_syntax::SyntaxStream stream;
  std::optional<maldrin_syntax::SyntaxObjRef> reference;
};
std::optional<XObjectEntry> find_xobject(const maldrin_syntax::SyntaxResources& resources, std::string_view name);

// Whether another form may start at the context's depth; a refusal sets
// the limit flag.
bool form_nesting_allows(const InterpreterContext& context);

// `Do`: an image is drawn with its record, a form with the draw cycle guard
// held for its object while it runs.
template <InterpreterDevice Device>
void draw_xobject(std::string_view name, const maldrin_syntax::SharedResources& resources, ColorSpaceContext& colors,
                  InterpreterContext& context, Device& device) {
  if (!resources || !drawing_visible(context)) return;
  const std::optional<XObjectEntry> entry = find_xobject(*resources, name);
  if (!entry) return;
  const std::optional<maldrin_syntax::SyntaxName> subtype = entry->stream.dict().get<maldrin_syntax::SyntaxName>("Subtype");
  if (!subtype) return;
  if (subtype->str() == "Image") {
    if (const SharedImageRecord record = image_record_for_xobject(entry->stream, context, colors))
      draw_image_xobject(record, context, device);
    return;
  }
  if (subtype->str() != "Form" || !form_nesting_allows(context)) return;
  const DrawGuard guard(entry->reference);
  if (!guard.entered()) return;
  const std::optional<FormXObject> form = load_form_xobject(entry->stream);
  if (!form) return;
  draw_form_xobject(resources, *form, context, device, entry->reference);
}

// One operation of a run: the state, path, painting, text and marked
// content operators.
template <InterpreterDevice Device>
void dispatch_operation(const TypedOperation& op, const maldrin_syntax::SharedResources& resources,
                        ColorSpaceContext& colors, InterpreterContext& context, Device& device) {
  if (!op.op) return;
  switch (*op.op) {
    case ContentOperator::q: context.save_state(); break;
    case ContentOperator::Q:
      // Content never pops a level its caller owns.
      if (context.save_depth() > context.restore_floor) context.restore_state(device);
      break;
    case ContentOperator::cm:
      context.concat_transform({op.number(0), op.number(1), op.number(2), op.number(3), op.number(4),
                                op.number(5)});
      break;
    case ContentOperator::BMC:
    case ContentOperator::BDC: {
      const MarkedContentStart start = begin_marked_content_state(context, resources, op);
      device.begin_marked_content(support::as_bytes(start.tag), start.mcid);
      if (start.actual_text) device.set_actual_text(support::as_bytes(*start.actual_text));
      break;
    }
    case ContentOperator::ET: {
      // The text clip collected in the object, when it has a segment.
      GraphicsState& s = context.state();
      const bool has_segment = std::any_of(s.text_clip_path.begin(), s.text_clip_path.end(), [](const PathElement& el) {
        return el.kind != bezier::PathElKind::MoveTo && el.kind != bezier::PathElKind::ClosePath;
      });
      if (has_segment) {
        std::vector<PathElement> clip(s.text_clip_path);
        for (PathElement& el : clip)
          for (int k = 0; k < el.point_count(); ++k) el.p[k] = s.ctm.apply(el.p[k]);
        clip_to_path(context, clip, FillRule::NonZero, device);
      }
      context.state().text_clip_path.clear();
      break;
    }
    case ContentOperator::Do: draw_xobject(op.name_operand->str(), resources, colors, context, device); break;
    case ContentOperator::BI:
      if (op.image)
        if (const SharedImageRecord record = image_record_for_inline(*op.image, context, colors))
          draw_image_xobject(record, context, device);
      break;
    case ContentOperator::sh:
      // A shading that cannot be read draws nothing.
      if (drawing_visible(context))
        if (const SharedPattern pattern = sh_pattern(op.name_operand->str(), colors))
          if (const ShadingPattern* shading = std::get_if<ShadingPattern>(&pattern->value))
            fill_clip_with_shading(shading->shading, context, device);
      break;
    case ContentOperator::EMC:
      if (!context.visibility.empty()) context.visibility.pop_back();
      device.end_marked_content();
      break;
    default:
      if (apply_state_operator(context, colors, op)) break;
      if (construct_path(context, op)) break;
      if (show_text_operator(context, device, resources, op)) break;
      if (apply_text_operator(context, op)) break;
      paint_path(context, device, *op.op);
      break;
  }
}

// Runs the content in the lexer's window to its end, or until the
// settings' cancellation flag is seen set before an operation. Saves the
// content leaves open are its caller's to balance.
template <InterpreterDevice Device>
void interpret(maldrin_syntax::ContentLexer& lexer, const maldrin_syntax::SharedResources& resources,
               InterpreterContext& context, Device& device) {
  DefaultColorSpaces defaults;
  ColorSpaceContext colors{resources, &defaults, context.cache()};
  while (std::optional<TypedOperation> op = maldrin_interpret::read_typed_operation(lexer)) {
    if (context.settings().is_cancelled()) return;
    dispatch_operation(*op, resources, colors, context, device);
  }
}

// The same over page content read a window at a time.
template <InterpreterDevice Device>
void interpret(maldrin_syntax::PageContentReader& content, const maldrin_syntax::SharedResources& resources,
               InterpreterContext& context, Device& device) {
  DefaultColorSpaces defaults;
  ColorSpaceContext colors{resources, &defaults, context.cache()};
  maldrin_syntax::maldrin_for_each_content_operation(content, [&](const maldrin_syntax::ContentLexer& lexer) {
    if (context.settings().is_cancelled()) return false;
    if (const std::optional<TypedOperation> op = decode_operation(lexer))
      dispatch_operation(*op, resources, colors, context, device);
    return true;
  });
}

// Reports the limit flag (it stays set) and the fallback-colour flag
// (cleared) to the warning sink.
void report_thread_flags(const InterpreterContext& context);

// Runs nested content on the same context inside a save of its own and a
// raised restore floor, then undoes every level it left open with their
// clips, and the marked-content visibility it left changed.
template <InterpreterDevice Device>
void run_nested_content(maldrin_syntax::ContentLexer& lexer, const maldrin_syntax::SharedResources& resources,
                        InterpreterContext& context, Device& device) {
  const std::uint64_t depth = context.save_depth();
  const std::vector<std::uint8_t> visibility = context.visibility;
  context.save_state(SaveKind::Internal);
  const std::uint64_t floor = context.restore_floor;
  context.restore_floor = context.save_depth();
  interpret(lexer, resources, context, device);
  while (context.save_depth() > depth) context.restore_state(device);
  context.restore_floor = floor;
  context.visibility = visibility;
  report_thread_flags(context);
}

// Each device's runs are compiled once, in a file of their own.
#define SARNITEX_INTERPRETER_RUNS(EXTERN, Device)                                                                  \
  EXTERN template void interpret<Device>(maldrin_syntax::ContentLexer&, const maldrin_syntax::SharedResources&,     \
                                         InterpreterContext&, Device&);                                             \
  EXTERN template void interpret<Device>(maldrin_syntax::PageContentReader&, const maldrin_syntax::SharedResources&, \
                                         InterpreterContext&, Device&);                                             \
  EXTERN template void run_nested_content<Device>(maldrin_syntax::ContentLexer&,                                    \
                                                  const maldrin_syntax::SharedResources&, InterpreterContext&, Device&);

SARNITEX_INTERPRETER_RUNS(extern, NullDevice)

}  // namespace sarnitex::maldrin_interpret
