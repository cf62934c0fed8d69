// View coordinates to page space, with and without rotation.
#include "text/view_mapping.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sarnitex::text {
namespace {

const PageView kUpright{{0, 0, 600, 800}, 600, 800, 0};
const PageView kTurned{{0, 0, 600, 800}, 800, 600, 90};

TEST(ViewPointToPage, Corners) {
  PagePoint p = view_point_to_page(kUpright, 0.0f, 0.0f);
  EXPECT_EQ(p.x, 0.0f);
  EXPECT_EQ(p.y, 800.0f);
  p = view_point_to_page(kUpright, 600.0f, 800.0f);
  EXPECT_EQ(p.x, 600.0f);
  EXPECT_EQ(p.y, 0.0f);
  p = view_point_to_page(kTurned, 200.0f, 150.0f);
  EXPECT_EQ(p.x, 150.0f);
  EXPECT_EQ(p.y, 200.0f);
  p = view_point_to_page(kTurned, 0.0f, 0.0f);
  EXPECT_EQ(p.x, 0.0f);
  EXPECT_EQ(p.y, 0.0f);
  // A half turn and a three-quarter turn.
  p = view_point_to_page({{0, 0, 600, 800}, 600, 800, 180}, 0.0f, 0.0f);
  EXPECT_EQ(p.x, 600.0f);
  EXPECT_EQ(p.y, 0.0f);
  p = view_point_to_page({{0, 0, 600, 800}, 800, 600, 270}, 0.0f, 0.0f);
  EXPECT_EQ(p.x, 600.0f);
  EXPECT_EQ(p.y, 800.0f);
}

TEST(ViewPointToPage, AbsentAndNonFinite) {
  PagePoint p = view_point_to_page(kTurned, std::nullopt, 100.0f);
  EXPECT_TRUE(p.x.has_value());
  EXPECT_FALSE(p.y.has_value());
  p = view_point_to_page(kUpright, std::nullopt, 100.0f);
  EXPECT_FALSE(p.x.has_value());
  EXPECT_TRUE(p.y.has_value());
  for (float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    p = view_point_to_page(kUpright, bad, 100.0f);
    EXPECT_FALSE(p.x.has_value());
    EXPECT_EQ(p.y, 700.0f);
  }
  // A box of zero width maps every x to its x0; a zero size counts as tiny.
  p = view_point_to_page({{10, 0, 10, 800}, 0, 800, 0}, 300.0f, 0.0f);
  EXPECT_EQ(p.x, 10.0f);
}

TEST(ViewRectToQuad, UprightPage) {
  const std::array<double, 8> q = view_rect_to_quad(kUpright, {150, 200, 450, 600});
  EXPECT_EQ(q, (std::array<double, 8>{150, 600, 450, 600, 150, 200, 450, 200}));
  const std::array<double, 8> nan = view_rect_to_quad(kUpright, {NAN, 0, 1, 1});
  EXPECT_TRUE(std::isnan(nan[0]));
}

}  // namespace
}  // namespace sarnitex::text
