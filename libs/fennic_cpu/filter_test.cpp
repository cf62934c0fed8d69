#include "fennic_cpu/filter_stage.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>

namespace sarnitex::fennic_cpu {
namespace {

namespace fc = fennic_common;

LayerBuffer layer(std::uint16_t w, std::uint16_t h, std::uint32_t fill = 0) {
  LayerBuffer b;
  b.width = w;
  b.height = h;
  b.pixels.assign(std::size_t{w} * h, fill);
  return b;
}

fc::BlurParams blur3(std::uint64_t n = 0) {
  fc::BlurParams b;
  b.n_decimations = n;
  b.std_deviation = 1;
  b.kernel_size = 3;
  b.kernel[0] = 0.25f, b.kernel[1] = 0.5f, b.kernel[2] = 0.25f;
  return b;
}

TEST(Filters, FloodPremultipliesTheColour) {
  auto l = layer(5, 3, 0x12345678);
  FilterScratch s;
  run_filter(fc::instantiated::Flood{{1.0f, 0.5f, 0.0f, 0.5f}}, l, s);
  for (auto p : l.pixels) EXPECT_EQ(p, 0x80004080u);  // (128, 64, 0, 128)
}

TEST(Filters, OffsetMovesPixelsAndClearsWhatIsUncovered) {
  const struct {
    float dx, dy;
    int from_x, from_y;  // where the pixel at (2, 1) comes from
  } cases[] = {{1, 0, 1, 1}, {-1, 0, 3, 1}, {0.6f, -1.4f, 1, 2}, {2.5f, 0, -1, 1},
               {std::numeric_limits<float>::quiet_NaN(), 0, 2, 1}, {1e20f, 0, -1, 1}};
  for (const auto& c : cases) {
    auto l = layer(5, 4);
    std::iota(l.pixels.begin(), l.pixels.end(), 1u);
    offset_pixels(l.pixels, 5, 4, c.dx, c.dy);
    const bool inside = c.from_x >= 0 && c.from_x < 5 && c.from_y >= 0 && c.from_y < 4;
    EXPECT_EQ(l.pixels[1 * 5 + 2], inside ? std::uint32_t(c.from_y * 5 + c.from_x + 1) : 0u) << c.dx << "," << c.dy;
  }
}

TEST(Filters, BlurKeepsConstantImagesAndSpreadsAPoint) {
  FilterScratch s;
  for (std::uint64_t n : {0u, 1u, 2u}) {
    auto flat = layer(9, 7, 0xC0804020);
    gaussian_blur(flat.pixels, 9, 7, s, blur3(n), EdgeMode::Duplicate);
    for (auto p : flat.pixels) ASSERT_EQ(p, 0xC0804020u) << n;
  }
  auto dot = layer(5, 5);
  dot.pixels[12] = 0xFFFFFFFF;
  gaussian_blur(dot.pixels, 5, 5, s, blur3(), EdgeMode::None);
  EXPECT_EQ(dot.pixels[12] >> 24, 64u);  // 255 * 0.5 * 0.5
  EXPECT_EQ(dot.pixels[7] >> 24, 32u);
  EXPECT_EQ(dot.pixels[6] >> 24, 16u);
  EXPECT_EQ(dot.pixels[0], 0u);
  EXPECT_EQ(dot.pixels[11], dot.pixels[13]);
  // The scratch buffer grows to the largest layer.
  auto big = layer(20, 3, 0xFF000000);
  gaussian_blur(big.pixels, 20, 3, s, blur3(1), EdgeMode::Wrap);
  EXPECT_GE(s.pixels.size(), 60u);
  for (auto p : big.pixels) ASSERT_EQ(p, 0xFF000000u);
}

TEST(Filters, ZeroDeviationLeavesTheLayer) {
  auto l = layer(4, 4);
  l.pixels[5] = 0xFF0000FF;
  const auto before = l.pixels;
  FilterScratch s;
  fc::instantiated::GaussianBlur g;
  g.blur = blur3();
  g.blur.std_deviation = 0;
  run_filter(g, l, s);
  EXPECT_EQ(l.pixels, before);
}

TEST(Filters, DropShadowLiesUnderTheLayer) {
  auto l = layer(6, 6);
  l.pixels[1 * 6 + 1] = 0xFF0000FF;  // opaque red at (1, 1)
  FilterScratch s;
  fc::instantiated::DropShadow d;
  d.color = {0, 0, 0, 0.5f};
  d.dx = 2;
  d.dy = 2;
  d.blur.std_deviation = 0;
  run_filter(d, l, s);
  EXPECT_EQ(l.pixels[1 * 6 + 1], 0xFF0000FFu);
  EXPECT_EQ(l.pixels[3 * 6 + 3], 0x80000000u);  // black at half alpha
  EXPECT_EQ(l.pixels[0], 0u);
}

TEST(Filters, RefusedGraphs) {
  auto l = layer(2, 2);
  FilterScratch s;
  auto graph = std::make_shared<fc::FilterGraph>();
  graph->primitives.push_back(fc::primitive::Flood{{1, 0, 0, 1}});
  graph->primitives.push_back(fc::primitive::Flood{{1, 0, 0, 1}});
  const auto r = apply_filter(fc::Filter{graph}, l, s, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "not implemented: Multi-primitive filter graphs are not yet supported");
  auto one = std::make_shared<fc::FilterGraph>();
  one->primitives.push_back(fc::primitive::Flood{{0, 0, 1, 1}});
  ASSERT_TRUE(apply_filter(fc::Filter{one}, l, s, {}));
  EXPECT_EQ(l.pixels[0], 0xFFFF0000u);
}

}  // namespace
}  // namespace sarnitex::fennic_cpu
