#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "fennic_cpu/canvas.hpp"
#include "fennic_cpu/gradient_kernels.hpp"
#include "fennic_cpu/painters.hpp"
#include "fennic_cpu/testing.hpp"

namespace sarnitex::fennic_cpu {
namespace {

namespace fc = fennic_common;
using testing::LevelTest;

class GradientTest : public LevelTest {};

TEST_P(GradientTest, ExtendModes) {
  const auto& k = detail::gradient_kernels(level());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    std::uint8_t mode;
    float t, want;
  } cases[] = {{0, -0.5f, 0.0f}, {0, 1.7f, 1.0f},   {0, nan, 0.0f},     {0, 0.3f, 0.3f},
               {1, 1.25f, 0.25f}, {1, -0.25f, 0.75f}, {1, 3.0f, 0.0f},
               {2, 1.25f, 0.75f}, {2, 2.25f, 0.25f},  {2, -0.25f, 0.25f}, {2, 0.5f, 0.5f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(k.extend(c.t, c.mode), c.want) << int(c.mode) << " " << c.t;
}

TEST_P(GradientTest, TableLookups) {
  const auto& k = detail::gradient_kernels(level());
  std::vector<std::uint8_t> table(256 * 4);
  for (int i = 0; i < 256; ++i) std::memset(&table[4 * i], i, 4);
  std::vector<float> pos(16, 0.5f);
  pos[1] = std::numeric_limits<float>::quiet_NaN();
  pos[2] = 1.0f;
  std::vector<std::uint8_t> out(64);
  ASSERT_TRUE(k.paint_u8(pos.data(), 16, 0, table.data(), 256, out.data()));
  EXPECT_EQ(out[0], 127);  // trunc(0.5 * 255)
  EXPECT_EQ(out[4], 0);    // NaN takes the first entry
  EXPECT_EQ(out[8], 255);
  // The float table: NaN takes the last entry, and the clearing pass makes
  // it transparent.
  std::vector<float> ftable(256 * 4);
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 4; ++c) ftable[4 * i + c] = i / 255.0f;
  std::fill(out.begin(), out.end(), 0xEE);
  k.paint_f32(pos.data(), 16, 0, ftable.data(), 256, out.data());
  EXPECT_EQ(out[0], 127);
  EXPECT_EQ(out[4], 255);
  k.clear_undefined(pos.data(), 16, out.data());
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(out[7], 0);
  EXPECT_EQ(out[8], 255);
}

fc::GradientSpec two_stop(fc::GradientShape shape, fc::ExtendMode extend) {
  fc::GradientSpec g;
  g.shape = shape;
  g.extend = extend;
  g.stops = {{0.0f, {{1, 0, 0, 1}}}, {1.0f, {{0, 0, 1, 1}}}};
  return g;
}

std::vector<std::uint8_t> draw(Level level, const fc::GradientSpec& g, std::uint16_t w, std::uint16_t h) {
  RenderCanvas c(w, h, {level});
  c.set_paint(g);
  c.fill_rect({0, 0, double(w), double(h)});
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
  c.render_to_pixmap(ImageRegistry{}, px, w, h);
  return px;
}

TEST_P(GradientTest, LinearGradientAcrossTheCanvas) {
  const auto px = draw(level(), two_stop(fc::LinearShape{{0, 0}, {256, 0}}, fc::ExtendMode::Pad), 300, 4);
  auto at = [&](int x) { return std::array<int, 4>{px[4 * x], px[4 * x + 1], px[4 * x + 2], px[4 * x + 3]}; };
  EXPECT_EQ(at(0)[3], 255);
  EXPECT_GE(at(0)[0], 254);
  EXPECT_NEAR(at(128)[0], 127, 2);
  EXPECT_NEAR(at(128)[2], 128, 2);
  EXPECT_EQ(at(299), (std::array<int, 4>{0, 0, 255, 255}));  // padded past the end
  for (int x = 1; x < 256; ++x) EXPECT_LE(at(x)[0], at(x - 1)[0]);
}

TEST_P(GradientTest, FocalOutsideLeavesUndefinedPixelsTransparent) {
  // The start circle lies outside the end circle: pixels outside the cone
  // of circles have no position.
  const auto px = draw(level(), two_stop(fc::RadialShape{{10, 32}, 2, {40, 32}, 8}, fc::ExtendMode::Pad), 64, 64);
  EXPECT_EQ(px[(32 * 64 + 40) * 4 + 3], 255);
  EXPECT_EQ(px[(2 * 64 + 2) * 4 + 3], 0);
}

SARNITEX_ALL_LEVELS(GradientTest);

TEST(GradientTables, SizesAndContents) {
  auto segs = [](std::vector<float> ends) {
    std::vector<fc::ColorSegment> s;
    for (float e : ends) {
      fc::ColorSegment c;
      c.end = e;
      c.bias = {0, 0, 0, 1};
      c.slope = {1, 0, 0, 0};
      s.push_back(c);
    }
    return s;
  };
  EXPECT_EQ(color_table_size(segs({1.0f})), 256u);
  EXPECT_EQ(color_table_size(segs({0.5f, 1.0f})), 512u);
  EXPECT_EQ(color_table_size(segs({0.2f, 0.4f, 1.0f})), 1024u);
  EXPECT_EQ(color_table_size(segs({0.0005f, 1.0f})), 2048u);
  EXPECT_EQ(color_table_size(segs({0.0f, 1e-9f, 1.0f})), 4096u);
  const auto t = build_color_table(segs({1.0f}));
  EXPECT_FLOAT_EQ(t[0][0], 0.0f);
  EXPECT_FLOAT_EQ(t[255][0], 1.0f);
  EXPECT_FLOAT_EQ(t[255][3], 1.0f);
}

TEST(GradientLevels, EveryShapeAndExtendAgreesAcrossLevels) {
  if (!Level::supported(Level::Sse4_2)) GTEST_SKIP() << "this processor lacks level sse42";
  const fc::GradientShape shapes[] = {
      fc::LinearShape{{10, 20}, {200, 90}},         fc::RadialShape{{128, 64}, 0, {128, 64}, 60},
      fc::RadialShape{{100, 64}, 5, {140, 60}, 50}, fc::RadialShape{{30, 64}, 20, {200, 64}, 10},
      fc::RadialShape{{60, 64}, 20, {120, 64}, 20}, fc::SweepShape{{128, 64}, 0.5f, 5.0f}};
  for (const auto& s : shapes)
    for (auto e : {fc::ExtendMode::Pad, fc::ExtendMode::Repeat, fc::ExtendMode::Reflect}) {
      const auto g = two_stop(s, e);
      const auto a = draw(Level::Fallback, g, 256, 128), b = draw(Level::Sse4_2, g, 256, 128);
      EXPECT_EQ(a, b) << s.index() << " " << int(e);
      if (!Level::supported(Level::Avx2)) continue;
      const auto c = draw(Level::Avx2, g, 256, 128);
      std::size_t diff = 0;
      for (std::size_t i = 0; i < a.size(); i += 4) diff += std::memcmp(&a[i], &c[i], 4) != 0;
      EXPECT_LE(diff, a.size() / 4 / 1000 + 1) << s.index() << " " << int(e);
    }
}

}  // namespace
}  // namespace sarnitex::fennic_cpu
