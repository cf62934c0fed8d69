#include "maldrin_interpret/font/outline.hpp"

#include <algorithm>

namespace sarnitex::maldrin_interpret {

void OutlinePen::move_to(float x, float y) {
  // Room for most glyphs at once, so that a path rarely grows step by step.
  if (path_.capacity() == 0) path_.reserve(kFirstCapacity);
  OutlineElement e;
  e.verb = PathVerb::MoveTo;
  e.points[0] = {x, y};
  path_.push_back(e);
  open_ = true;
}

void OutlinePen::line_to(float x, float y) {
  if (path_.empty()) return;
  OutlineElement e;
  e.verb = PathVerb::LineTo;
  e.points[0] = {x, y};
  path_.push_back(e);
}

void OutlinePen::quad_to(float cx, float cy, float x, float y) {
  if (path_.empty()) return;
  OutlineElement e;
  e.verb = PathVerb::QuadTo;
  e.points[0] = {cx, cy};
  e.points[1] = {x, y};
  path_.push_back(e);
}

void OutlinePen::curve_to(float c1x, float c1y, float c2x, float c2y, float x, float y) {
  if (path_.empty()) return;
  OutlineElement e;
  e.verb = PathVerb::CurveTo;
  e.points[0] = {c1x, c1y};
  e.points[1] = {c2x, c2y};
  e.points[2] = {x, y};
  path_.push_back(e);
}

void OutlinePen::close() {
  if (open_ && !path_.empty()) path_.push_back(OutlineElement{PathVerb::ClosePath, {}});
  open_ = false;
}

void stretch_to_width(OutlinePath& path, std::optional<float> advance, std::optional<float> width) {
  if (!advance || !width || *advance == 0 || *width == *advance) return;
  const float factor = *width / *advance;
  for (auto& e : path)
    for (auto& p : e.points) p.x = static_cast<double>(static_cast<float>(p.x) * factor);
}

bool control_box(const OutlinePath& path, std::array<double, 4>& box) {
  bool any = false;
  for (const auto& e : path) {
    int n = e.verb == PathVerb::ClosePath ? 0 : e.verb == PathVerb::QuadTo ? 2 : e.verb == PathVerb::CurveTo ? 3 : 1;
    for (int i = 0; i < n; ++i) {
      const auto& p = e.points[i];
      if (!any) {
        box = {p.x, p.y, p.x, p.y};
        any = true;
      } else {
        box[0] = std::min(box[0], p.x);
        box[1] = std::min(box[1], p.y);
        box[2] = std::max(box[2], p.x);
        box[3] = std::max(box[3], p.y);
      }
    }
  }
  return any;
}

}  // namespace sarnitex::maldrin_interpret
