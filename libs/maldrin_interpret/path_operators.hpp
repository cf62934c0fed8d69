#pragma once
// The path operators: m, l, c, v, y, h and re build the current path in
// user space; S, s, f, F, f*, B, B*, b, b*, n, W and W* paint, clip and
// end it.
#include "maldrin_interpret/interpreter_context.hpp"
#include "maldrin_interpret/operation.hpp"
#include "maldrin_interpret/painting.hpp"

namespace sarnitex::maldrin_interpret {

void path_move_to(InterpreterContext& context, bezier::Point p);
// Segments need a path to continue: without one they are ignored; after a
// close they open a new subpath at the current point.
void path_line_to(InterpreterContext& context, bezier::Point p);
void path_curve_to(InterpreterContext& context, bezier::Point c1, bezier::Point c2, bezier::Point p);
void path_close(InterpreterContext& context);
void path_rectangle(InterpreterContext& context, double x, double y, double w, double h);

// Applies a path construction operator; false for any other operation.
bool construct_path(InterpreterContext& context, const TypedOperation& op);

// Applies a painting or clipping operator; false for any other operation.
template <InterpreterDevice Device>
bool paint_path(InterpreterContext& context, Device& device, ContentOperator op) {
  auto fill_then_end = [&](FillRule rule) {
    fill_path(context, device, rule);
    apply_pending_clip(context, device);
    context.path.clear();
  };
  switch (op) {
    case ContentOperator::s: path_close(context); [[fallthrough]];
    case ContentOperator::S:
      stroke_path(context, device);
      apply_pending_clip(context, device);
      context.path.clear();
      return true;
    case ContentOperator::f:
    case ContentOperator::F: fill_then_end(FillRule::NonZero); return true;
    case ContentOperator::f_star: fill_then_end(FillRule::EvenOdd); return true;
    case ContentOperator::b: path_close(context); [[fallthrough]];
    case ContentOperator::B: fill_stroke_path(context, device, FillRule::NonZero); return true;
    case ContentOperator::b_star: path_close(context); [[fallthrough]];
    case ContentOperator::B_star: fill_stroke_path(context, device, FillRule::EvenOdd); return true;
    case ContentOperator::n:
      apply_pending_clip(context, device);
      context.path.clear();
      return true;
    case ContentOperator::W: context.pending_clip = FillRule::NonZero; return true;
    case ContentOperator::W_star: context.pending_clip = FillRule::EvenOdd; return true;
    default: return false;
  }
}

}  // namespace sarnitex::maldrin_interpret
