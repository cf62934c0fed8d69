#include "maldrin/path_draw.hpp"

#include <gtest/gtest.h>

#include "maldrin/device_test_util.hpp"

namespace sarnitex::maldrin {
namespace {

using namespace testing;

TEST(PathDraw, FillRulesOfNestedSquares) {
  for (const auto rule : {mi::FillRule::NonZero, mi::FillRule::EvenOdd}) {
    RasterDevice device = make_device(20, 20);
    std::vector<bezier::PathEl> path = rect_path(2, 2, 18, 18);
    const std::vector<bezier::PathEl> inner = rect_path(6, 6, 14, 14);
    path.insert(path.end(), inner.begin(), inner.end());
    device.fill_path(path, bezier::Affine::identity(), gray(0), rule, false);
    const Pixels p = render(device);
    EXPECT_EQ(p.alpha(3, 3), 255);
    EXPECT_EQ(p.alpha(10, 10), rule == mi::FillRule::NonZero ? 255 : 0);
    EXPECT_EQ(p.alpha(0, 0), 0);
  }
}

}  // namespace
}  // namespace sarnitex::maldrin
