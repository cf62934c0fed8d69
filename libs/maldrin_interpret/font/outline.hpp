#pragma once
// Glyph outlines: Bézier paths in glyph space (1000 units per em, y up),
// collected by a pen that font readers drive.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace sarnitex::maldrin_interpret {

struct OutlinePoint {
  double x = 0;
  double y = 0;
  bool operator==(const OutlinePoint&) const = default;
};

enum class PathVerb : std::uint8_t { MoveTo, LineTo, QuadTo, CurveTo, ClosePath };

struct OutlineElement {
  PathVerb verb = PathVerb::MoveTo;
  std::array<OutlinePoint, 3> points{};  // the end point is the last used one
  OutlinePoint end() const {
    switch (verb) {
      case PathVerb::QuadTo: return points[1];
      case PathVerb::CurveTo: return points[2];
      default: return points[0];
    }
  }
};

using OutlinePath = std::vector<OutlineElement>;

// Collects a path: segments before the first move are dropped, and a close
// is written only for an open contour of a non-empty path.
class OutlinePen {
 public:
  void move_to(float x, float y);
  void line_to(float x, float y);
  void quad_to(float cx, float cy, float x, float y);
  void curve_to(float c1x, float c1y, float c2x, float c2y, float x, float y);
  void close();
  OutlinePath& path() { return path_; }
  OutlinePath take() { return std::move(path_); }

 private:
  static constexpr std::size_t kFirstCapacity = 32;  // elements
  OutlinePath path_;
  bool open_ = false;
};

// The horizontal stretch of a substituted CID glyph to its PDF width:
// x scaled by width / advance (in 32-bit floats) unless either is missing,
// the advance is 0 or the two are equal.
void stretch_to_width(OutlinePath& path, std::optional<float> advance, std::optional<float> width);

// The control-point box of a path: x0, y0, x1, y1; false for a path with
// no points.
bool control_box(const OutlinePath& path, std::array<double, 4>& box);

}  // namespace sarnitex::maldrin_interpret
