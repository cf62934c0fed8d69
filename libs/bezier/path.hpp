#pragma once
// 2-D geometry shared by the interpreter and the rasteriser: points, affine
// transforms, path elements and rectangles, all in double precision.
#include <cstdint>
#include <vector>

namespace sarnitex::bezier {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Vec2 {
  double x = 0;
  double y = 0;
};

inline Point operator+(Point p, Vec2 v) { return {p.x + v.x, p.y + v.y}; }
inline Vec2 operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 operator*(Vec2 v, double s) { return {v.x * s, v.y * s}; }
inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline double dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
inline double cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }

struct Rect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// (x, y) -> (a*x + c*y + e, b*x + d*y + f).
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  static constexpr Affine identity() { return {}; }
  static constexpr Affine translate(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
  static constexpr Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }

  Point apply(Point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  // this after other: first other, then this.
  Affine operator*(const Affine& o) const {
    return {a * o.a + c * o.b, b * o.a + d * o.b, a * o.c + c * o.d,
            b * o.c + d * o.d, a * o.e + c * o.f + e, b * o.e + d * o.f + f};
  }
  friend bool operator==(const Affine&, const Affine&) = default;
};

enum class PathElKind : std::uint8_t { MoveTo = 0, LineTo = 1, QuadTo = 2, CurveTo = 3, ClosePath = 4 };

// One element; p[0..2] hold its points in order (control points first).
struct PathEl {
  PathElKind kind = PathElKind::ClosePath;
  Point p[3] = {};

  static PathEl move_to(Point a) { return {PathElKind::MoveTo, {a, {}, {}}}; }
  static PathEl line_to(Point a) { return {PathElKind::LineTo, {a, {}, {}}}; }
  static PathEl quad_to(Point a, Point b) { return {PathElKind::QuadTo, {a, b, {}}}; }
  static PathEl curve_to(Point a, Point b, Point c) { return {PathElKind::CurveTo, {a, b, c}}; }
  static PathEl close() { return {PathElKind::ClosePath, {}}; }
  // Number of points the element carries.
  int point_count() const;
  Point end() const { return p[point_count() - 1]; }
};

class BezPath {
 public:
  BezPath() = default;
  explicit BezPath(std::vector<PathEl> els) : els_(std::move(els)) {}

  void move_to(Point p) { els_.push_back(PathEl::move_to(p)); }
  void line_to(Point p) { els_.push_back(PathEl::line_to(p)); }
  void quad_to(Point a, Point b) { els_.push_back(PathEl::quad_to(a, b)); }
  void curve_to(Point a, Point b, Point c) { els_.push_back(PathEl::curve_to(a, b, c)); }
  void close_path() { els_.push_back(PathEl::close()); }
  void push(const PathEl& el) { els_.push_back(el); }
  void clear() { els_.clear(); }
  void reserve(std::size_t n) { els_.reserve(n); }

  const std::vector<PathEl>& elements() const { return els_; }
  std::vector<PathEl>& elements() { return els_; }
  bool empty() const { return els_.empty(); }
  std::size_t size() const { return els_.size(); }

  // Closed rectangle from (x0, y0) to (x1, y1).
  static BezPath rect(double x0, double y0, double x1, double y1);
  // Circle of radius r as four cubics.
  static BezPath circle(Point centre, double r);

 private:
  std::vector<PathEl> els_;
};

}  // namespace sarnitex::bezier
