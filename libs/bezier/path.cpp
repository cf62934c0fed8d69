#include "bezier/path.hpp"

namespace sarnitex::bezier {

int PathEl::point_count() const {
  switch (kind) {
    case PathElKind::MoveTo:
    case PathElKind::LineTo: return 1;
    case PathElKind::QuadTo: return 2;
    case PathElKind::CurveTo: return 3;
    case PathElKind::ClosePath: return 0;
  }
  return 0;
}

BezPath BezPath::rect(double x0, double y0, double x1, double y1) {
  BezPath p;
  p.move_to({x0, y0});
  p.line_to({x1, y0});
  p.line_to({x1, y1});
  p.line_to({x0, y1});
  p.close_path();
  return p;
}

BezPath BezPath::circle(Point c, double r) {
  // Four quarter arcs; the control distance keeps the radial error near 3e-4 r.
  constexpr double k = 0.5522847498307936;
  BezPath p;
  p.move_to({c.x + r, c.y});
  p.curve_to({c.x + r, c.y + k * r}, {c.x + k * r, c.y + r}, {c.x, c.y + r});
  p.curve_to({c.x - k * r, c.y + r}, {c.x - r, c.y + k * r}, {c.x - r, c.y});
  p.curve_to({c.x - r, c.y - k * r}, {c.x - k * r, c.y - r}, {c.x, c.y - r});
  p.curve_to({c.x + k * r, c.y - r}, {c.x + r, c.y - k * r}, {c.x + r, c.y});
  p.close_path();
  return p;
}

}  // namespace sarnitex::bezier
