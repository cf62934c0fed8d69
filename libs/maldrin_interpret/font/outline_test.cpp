#include "maldrin_interpret/font/outline.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace sarnitex::maldrin_interpret
