#include "maldrin_interpret/font/outline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "maldrin_interpret/font/freetype_face.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

TEST(OutlinePen, Rules) {
  OutlinePen pen;
  pen.line_to(5, 5);  // before any move: dropped
  pen.close();        // nothing open: nothing written
  EXPECT_TRUE(pen.path().empty());
  pen.move_to(0, 0);
  pen.line_to(10, 0);
  pen.quad_to(10, 10, 0, 10);
  pen.close();
  pen.close();  // a second close writes nothing
  pen.move_to(1.5f, 2.5f);
  pen.curve_to(1, 2, 3, 4, 5, 6);
  pen.close();
  auto path = pen.take();
  ASSERT_EQ(path.size(), 7u);
  EXPECT_EQ(path[0].verb, PathVerb::MoveTo);
  EXPECT_EQ(path[3].verb, PathVerb::ClosePath);
  EXPECT_EQ(path[4].points[0], (OutlinePoint{1.5, 2.5}));
  EXPECT_EQ(path[5].end(), (OutlinePoint{5, 6}));
  std::array<double, 4> box{};
  ASSERT_TRUE(control_box(path, box));
  EXPECT_EQ(box, (std::array<double, 4>{0, 0, 10, 10}));
  EXPECT_FALSE(control_box(OutlinePath{}, box));
}

TEST(OutlinePen, StretchToWidth) {
  auto square = [] {
    OutlinePen pen;
    pen.move_to(100, 0);
    pen.line_to(500, 700);
    pen.close();
    return pen.take();
  };
  struct Case {
    std::optional<float> advance, width;
    double x;
  } cases[] = {
      {500, 600, 600}, {500, 500, 500}, {500, std::nullopt, 500}, {0, 600, 500}, {std::nullopt, 600, 500},
  };
  for (const auto& c : cases) {
    auto path = square();
    stretch_to_width(path, c.advance, c.width);
    EXPECT_DOUBLE_EQ(path[1].points[0].x, c.x);
    EXPECT_DOUBLE_EQ(path[1].points[0].y, 700);
  }
}

// FreeType outlines as paths: the decomposition rules on a small outline,
// and coordinates far beyond any real glyph (a damaged hinted outline or
// font matrix), which saturate to infinities instead of converting out of
// range.
struct RawContour {
  std::vector<FT_Vector> points;
  std::vector<char> tags;
};

std::string path_text(const OutlinePath& path) {
  std::string s;
  for (const auto& e : path) {
    int n = e.verb == PathVerb::ClosePath ? 0 : e.verb == PathVerb::QuadTo ? 2 : e.verb == PathVerb::CurveTo ? 3 : 1;
    s += "MLQCZ"[static_cast<int>(e.verb)];
    for (int i = 0; i < n; ++i) s += " " + std::to_string(e.points[i].x) + "," + std::to_string(e.points[i].y);
    for (int i = n; i < 3; ++i)
      if (e.points[i] != OutlinePoint{}) s += " (unused point set)";
    s += ";";
  }
  return s;
}

OutlinePath decompose(const std::vector<RawContour>& contours, double scale) {
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<std::remove_pointer_t<decltype(FT_Outline::contours)>> ends;
  for (const auto& c : contours) {
    points.insert(points.end(), c.points.begin(), c.points.end());
    tags.insert(tags.end(), c.tags.begin(), c.tags.end());
    ends.push_back(static_cast<std::remove_pointer_t<decltype(FT_Outline::contours)>>(points.size() - 1));
  }
  FT_Outline outline{};
  outline.n_points = static_cast<decltype(outline.n_points)>(points.size());
  outline.n_contours = static_cast<decltype(outline.n_contours)>(ends.size());
  outline.points = points.data();
  outline.tags = tags.data();
  outline.contours = ends.data();
  return decompose_outline(&outline, scale);
}

TEST(DecomposeOutline, RulesAndRange) {
  constexpr char on = FT_CURVE_TAG_ON, conic = FT_CURVE_TAG_CONIC, cubic = FT_CURVE_TAG_CUBIC;
  const FT_Pos big = FT_Pos(1) << 62, limit = FT_Pos(1) << 40;
  const std::string inf = std::to_string(std::numeric_limits<double>::infinity());
  struct Case {
    const char* name;
    std::vector<RawContour> contours;
    double scale;
    std::string want;
  } cases[] = {
      {"lines; the last line back to the start is dropped",
       {{{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {on, on, on, on}}},
       0.5,
       "M 0.000000,0.000000;L 50.000000,0.000000;L 50.000000,50.000000;L 0.000000,50.000000;Z;"},
      {"starting on a control after an on-curve last point; an implied midpoint",
       {{{{0, 200}, {100, 200}, {100, 300}}, {conic, conic, on}}},
       0.5,
       "M 50.000000,150.000000;Q 0.000000,100.000000 25.000000,100.000000;Q 50.000000,100.000000 50.000000,150.000000;"
       "Z;"},
      {"cubic controls closing onto the start",
       {{{{0, 0}, {10, 20}, {30, 20}}, {on, cubic, cubic}}},
       1,
       "M 0.000000,0.000000;C 10.000000,20.000000 30.000000,20.000000 0.000000,0.000000;Z;"},
      {"at the limit and just past it",
       {{{{limit - 1, -limit}, {limit, 0}}, {on, on}}},
       1,
       "M 1099511627776.000000,-1099511627776.000000;L 1099511627776.000000,0.000000;Z;"},
      {"far beyond the float range",
       {{{{big, 0}, {0, big}, {-big, -(FT_Pos(1) << 41)}}, {on, on, on}}},
       0x1p70,
       "M " + inf + ",0.000000;L 0.000000," + inf + ";L -" + inf + ",-" + std::to_string(0x1p111) + ";Z;"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_text(decompose(c.contours, c.scale)), c.want) << c.name;
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
