#include "maldrin_interpret/path_prep.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace sarnitex::maldrin_interpret {
namespace {

using bezier::Affine;
using bezier::Rect;

// "x y m", "x y l", "cx cy x y q", "x1 y1 x2 y2 x y c", "h".
std::vector<PathElement> path(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<double> n;
  std::vector<PathElement> out;
  std::string token;
  while (in >> token) {
    if (token == "m") out.push_back(PathElement::move_to({n[0], n[1]}));
    else if (token == "l") out.push_back(PathElement::line_to({n[0], n[1]}));
    else if (token == "q") out.push_back(PathElement::quad_to({n[0], n[1]}, {n[2], n[3]}));
    else if (token == "c") out.push_back(PathElement::curve_to({n[0], n[1]}, {n[2], n[3]}, {n[4], n[5]}));
    else if (token == "h") out.push_back(PathElement::close());
    else {
      n.push_back(token == "inf" ? INFINITY : token == "nan" ? NAN : std::stod(token));
      continue;
    }
    n.clear();
  }
  return out;
}

std::string text(const std::optional<std::vector<PathElement>>& p) {
  if (!p) return "none";
  std::ostringstream out;
  out.precision(8);
  for (const PathElement& el : *p) {
    for (int k = 0; k < el.point_count(); ++k) out << el.p[k].x << " " << el.p[k].y << " ";
    out << "mlqch"[static_cast<int>(el.kind)] << " ";
  }
  std::string s = out.str();
  if (!s.empty()) s.pop_back();
  return s;
}

TEST(PathPreparation, HairlineFills) {
  const Affine rot45{std::sqrt(0.5), std::sqrt(0.5), -std::sqrt(0.5), std::sqrt(0.5), 0, 0};
  struct Case {
    std::string_view path;
    Affine transform;
    std::string_view expected;
  };
  const Case cases[] = {
      {"0 0 m 100 0 l", Affine::identity(), "0 0 m 100 0 l 100 1 l 0 1 l h"},
      // A band one unit wide around the rotated segment, counter-clockwise.
      {"0 0 m 100 0 l", rot45, "0.35355339 -0.35355339 m 71.064232 70.357125 l 70.357125 71.064232 l -0.35355339 0.35355339 l h"},
      // Shorter than 1/256 on both axes: one device pixel at the midpoint's floor.
      {"0 0 m 100 0 l", Affine::scale(0.00001, 0.00001), "0 0 m 1 0 l 1 1 l 0 1 l h"},
      {"10.2 5.5 m 10.2 9.5 l", Affine::identity(), "10 5 m 11 5 l 11 10 l 10 10 l h"},
      // A point, and a box with area: not hairlines.
      {"5 5 m 5 5 l", Affine::identity(), "none"},
      {"0 0 m 10 0 l 0 5 m 0 9 l", Affine::identity(), "none"},
      // A subpath that maps to non-finite corners gives nothing; the others do.
      {"0 0 m 1e308 0 l 0 0 m 50 0 l", Affine::scale(10, 10), "0 0 m 500 0 l 500 1 l 0 1 l h"},
      // The whole box is zero high but one subpath is a single point.
      {"0 0 m 0 0 l 3 0 m 8 0 l", Affine::identity(), "3 0 m 8 0 l 8 1 l 3 1 l h"},
      {"", Affine::identity(), "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(hairline_fill_path(path(c.path), c.transform)), c.expected) << c.path;
}

TEST(PathPreparation, ZeroLengthStrokes) {
  struct Case {
    std::string_view path;
    LineCap cap;
    float width;
    std::string_view expected;
  };
  const Case cases[] = {
      {"10 10 m 10 10 l", LineCap::Round, 4, "9.998 10 m 10.002 10 l"},
      {"10 10 m 10 10 l", LineCap::Round, 0, "9.99995 10 m 10.00005 10 l"},
      {"10 10 m 10 10 l", LineCap::Round, 2000, "9.5 10 m 10.5 10 l"},
      {"10 10 m 10 10 l 0 0 m 5 5 l", LineCap::Butt, 4, "0 0 m 5 5 l"},
      {"10 10 m 10 10 l 20 20 m", LineCap::Square, 4, "20 20 m"},
      {"10 10 m h", LineCap::Round, 1000, "9.5 10 m 10.5 10 l"},
      {"10 10 m 10 10 10 10 10 10 c h", LineCap::Round, 1000, "9.5 10 m 10.5 10 l"},
      // A control point elsewhere: not zero-length; a lone MoveTo is not either.
      {"10 10 m 10 11 10 10 10 10 c", LineCap::Round, 4, "none"},
      {"10 10 m", LineCap::Round, 4, "none"},
      {"0 0 m 5 0 l", LineCap::Round, 4, "none"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text(expand_zero_length_subpaths(path(c.path), c.cap, c.width)), c.expected) << c.path;
}

TEST(PathPreparation, Rectangles) {
  struct Case {
    std::string_view path;
    std::optional<Rect> expected;
  };
  const Case cases[] = {
      {"0 0 m 0 10 l 10 10 l 10 0 l h", Rect{0, 0, 10, 10}},
      {"0 0 m 0 10 l 10 10 l 10 0 l 0 0 l", Rect{0, 0, 10, 10}},
      {"5 5 l 5 -5 l -5 -5 l -5 5 l h", Rect{-5, -5, 5, 5}},
      {"0 0 m 10 0 l 10 10 l 0 10 l 5 5 l", std::nullopt},
      {"0 0 m 10 0 l 10 10 5 10 q 0 10 l h", std::nullopt},
      {"0 0 m 10 0 l 10 0 l 0 0 l h", std::nullopt},
      {"0 0 m 10 0 l 10 10 l 0 10 l", std::nullopt},
      {"0 0 m 10 0 l 10 10 l 0 10 l h h", std::nullopt},
      {"0 0 m 10 1 l 10 10 l 0 10 l h", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Rect> r = path_as_rect(path(c.path));
    ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.path;
    if (r) EXPECT_TRUE(r->x0 == c.expected->x0 && r->y0 == c.expected->y0 && r->x1 == c.expected->x1 &&
                       r->y1 == c.expected->y1)
               << c.path;
  }
}

TEST(PathPreparation, ControlBoxSkipsNaN) {
  const Rect box = control_box(path("nan 3 m 4 nan l 1 2 9 -1 2 2 c"));
  EXPECT_EQ(box.x0, 1);
  EXPECT_EQ(box.x1, 9);
  EXPECT_EQ(box.y0, -1);
  EXPECT_EQ(box.y1, 3);
  const Rect empty = control_box(path("h nan nan m"));
  EXPECT_EQ(empty.x1, 0);
  EXPECT_EQ(empty.y1, 0);
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
