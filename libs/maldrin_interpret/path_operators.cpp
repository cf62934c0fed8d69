#include "maldrin_interpret/path_operators.hpp"

namespace sarnitex::maldrin_interpret {

using bezier::PathElKind;
using bezier::Point;

namespace {

bool start_segment(InterpreterContext& context) {
  if (context.path.empty()) return false;
  if (context.path.back().kind == PathElKind::ClosePath) {
    context.path.push_back(PathElement::move_to(context.current_point));
    context.subpath_start = context.current_point;
  }
  return true;
}

}  // namespace

void path_move_to(InterpreterContext& context, Point p) {
  context.subpath_start = p;
  context.path.push_back(PathElement::move_to(p));
  context.current_point = p;
}

void path_line_to(InterpreterContext& context, Point p) {
  if (!start_segment(context)) return;
  context.path.push_back(PathElement::line_to(p));
  context.current_point = p;
}

void path_curve_to(InterpreterContext& context, Point c1, Point c2, Point p) {
  if (!start_segment(context)) return;
  context.path.push_back(PathElement::curve_to(c1, c2, p));
  context.current_point = p;
}

void path_close(InterpreterContext& context) {
  if (context.path.empty() || context.path.back().kind == PathElKind::ClosePath) return;
  context.path.push_back(PathElement::close());
  context.current_point = context.subpath_start;
}

void path_rectangle(InterpreterContext& context, double x, double y, double w, double h) {
  context.path.push_back(PathElement::move_to({x, y}));
  context.path.push_back(PathElement::line_to({x + w, y}));
  context.path.push_back(PathElement::line_to({x + w, y + h}));
  context.path.push_back(PathElement::line_to({x, y + h}));
  context.path.push_back(PathElement::close());
  context.subpath_start = {x, y};
  context.current_point = {x, y};
}

bool construct_path(InterpreterContext& context, const TypedOperation& op) {
  if (!op.op) return false;
  auto pt = [&](std::size_t i) { return Point{op.number(i), op.number(i + 1)}; };
  switch (*op.op) {
    case ContentOperator::m: path_move_to(context, pt(0)); return true;
    case ContentOperator::l: path_line_to(context, pt(0)); return true;
    case ContentOperator::c: path_curve_to(context, pt(0), pt(2), pt(4)); return true;
    case ContentOperator::v: {
      // The first control point is where the segment starts.
      const Point start = context.current_point;
      path_curve_to(context, start, pt(0), pt(2));
      return true;
    }
    case ContentOperator::y: path_curve_to(context, pt(0), pt(2), pt(2)); return true;
    case ContentOperator::h: path_close(context); return true;
    case ContentOperator::re: path_rectangle(context, op.number(0), op.number(1), op.number(2), op.number(3)); return true;
    default: return false;
  }
}

}  // namespace sarnitex::maldrin_interpret
