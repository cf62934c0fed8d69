// The image resampler: its filter tables, its scratch need and what it
// makes of uniform images, ramps and transparent pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "maldrin/image_resample.hpp"

namespace sarnitex::maldrin {
namespace {

std::vector<std::uint8_t> run_plan(const ResamplePlan& plan, const std::vector<std::uint8_t>& src, std::uint32_t ch,
                                   std::uint32_t sw, std::uint32_t sh, std::uint32_t dw, std::uint32_t dh) {
  std::vector<std::uint8_t> out(std::size_t{dw} * dh * ch, 0xAA);
  std::vector<std::uint8_t> scratch(plan.scratch_size());
  EXPECT_TRUE(plan.run({src, sw, sh, std::size_t{sw} * ch}, {out, dw, dh, std::size_t{dw} * ch}, scratch));
  return out;
}

TEST(CatmullRom, KernelValues) {
  EXPECT_DOUBLE_EQ(catmull_rom(0), 1);
  EXPECT_DOUBLE_EQ(catmull_rom(1), 0);
  EXPECT_DOUBLE_EQ(catmull_rom(-2), 0);
  EXPECT_DOUBLE_EQ(catmull_rom(0.5), 0.5625);
  EXPECT_DOUBLE_EQ(catmull_rom(1.5), -0.0625);
  EXPECT_DOUBLE_EQ(catmull_rom(3), 0);
}

TEST(ResamplePlan, TablesSumToOneAndStayInsideTheSource) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{1, 7}, {2, 9}, {3, 2}, {10, 3}, {100, 7}, {7, 100},
                                                           {1000, 1}, {5, 5000}, {4000, 1000}, {333, 334}};
  for (const auto& [s, d] : cases) {
    SCOPED_TRACE(testing::Message() << s << " -> " << d);
    const auto plan = ResamplePlan::create(1, s, 1, d, 1, {}, false);
    ASSERT_TRUE(plan);
    const ResamplePlan::Axis& ax = plan->horizontal();
    const std::uint32_t budget = std::max<std::uint32_t>((4 * s + d - 1) / d, 4);
    EXPECT_LE(ax.taps, budget);
    for (std::uint32_t i = 0; i < d; ++i) {
      EXPECT_LE(std::uint64_t{ax.first[i]} + ax.taps, s);
      int sum = 0;
      for (std::uint32_t k = 0; k < ax.taps; ++k) sum += ax.weights[std::size_t{i} * ax.taps + k];
      EXPECT_EQ(sum, 1 << ResamplePlan::kWeightBits);
    }
  }
}

TEST(ResamplePlan, ScratchIsOneIntermediateOnlyWhenBothAxesAreFiltered) {
  EXPECT_EQ(ResamplePlan::create(3, 40, 30, 10, 20, {}, false)->scratch_size(), 20u * 40 * 3);
  EXPECT_EQ(ResamplePlan::create(3, 40, 30, 40, 20, {}, false)->scratch_size(), 0u);
  EXPECT_EQ(ResamplePlan::create(3, 40, 30, 10, 30, {}, false)->scratch_size(), 0u);
  EXPECT_EQ(ResamplePlan::create(3, 40, 30, 10, 20, kNearestResampler, false)->scratch_size(), 0u);
  EXPECT_FALSE(ResamplePlan::create(2, 4, 4, 2, 2, {}, false));
  EXPECT_FALSE(ResamplePlan::create(3, 4, 4, 2, 2, {}, true));
  EXPECT_FALSE(ResamplePlan::create(1, 4, 0, 2, 2, {}, false));
}

TEST(ResamplePlan, UniformImagesStayUniform) {
  struct Case {
    std::uint32_t ch, sw, sh, dw, dh;
    ResamplerSettings settings;
  };
  const Case cases[] = {{1, 17, 9, 5, 4, {}},   {3, 17, 9, 40, 31, {}},          {4, 9, 17, 3, 50, {}},
                        {4, 30, 30, 7, 7, {}},  {3, 17, 9, 5, 40, kNearestResampler}, {1, 3, 3, 3, 3, {}}};
  for (const Case& c : cases) {
    const std::uint8_t px[4] = {200, 17, 99, 128};
    std::vector<std::uint8_t> src(std::size_t{c.sw} * c.sh * c.ch);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = px[i % c.ch];
    const auto plan = ResamplePlan::create(c.ch, c.sw, c.sh, c.dw, c.dh, c.settings, c.ch == 4);
    ASSERT_TRUE(plan);
    const auto out = run_plan(*plan, src, c.ch, c.sw, c.sh, c.dw, c.dh);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], px[i % c.ch]) << i;
  }
}

TEST(ResamplePlan, CubicReproducesARampAwayFromTheEdges) {
  std::vector<std::uint8_t> src(20);
  for (int x = 0; x < 20; ++x) src[x] = static_cast<std::uint8_t>(10 * x);
  const auto plan = ResamplePlan::create(1, 20, 1, 40, 1, {}, false);
  const auto out = run_plan(*plan, src, 1, 20, 1, 40, 1);
  for (int i = 4; i < 36; ++i) {
    const double centre = (2 * i + 1) / 4.0 - 0.5;
    EXPECT_NEAR(out[i], 10 * centre, 1.0) << i;
  }
}

TEST(ResamplePlan, NearestTakesThePixelUnderEachCentre) {
  const std::vector<std::uint8_t> src{10, 20, 30, 40, 50, 60, 70, 80};
  const auto plan = ResamplePlan::create(1, 8, 1, 3, 1, kNearestResampler, false);
  EXPECT_EQ(run_plan(*plan, src, 1, 8, 1, 3, 1), (std::vector<std::uint8_t>{20, 50, 70}));
}

TEST(ResamplePlan, TransparentColourDoesNotBleedWhenAlphaWeighted) {
  // Opaque green beside transparent red, reduced in both directions.
  std::vector<std::uint8_t> src;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      if (x < 4) src.insert(src.end(), {0, 255, 0, 255});
      else src.insert(src.end(), {255, 0, 0, 0});
    }
  }
  const auto weighted = ResamplePlan::create(4, 8, 8, 3, 3, {}, true);
  const auto out = run_plan(*weighted, src, 4, 8, 8, 3, 3);
  for (int p = 0; p < 9; ++p) {
    if (out[p * 4 + 3] == 0) continue;
    EXPECT_EQ(out[p * 4], 0) << p;
    EXPECT_EQ(out[p * 4 + 1], 255) << p;
  }
  EXPECT_GT(out[1 * 4 + 3], 0);
  const auto plain = ResamplePlan::create(4, 8, 8, 3, 3, {}, false);
  EXPECT_GT(run_plan(*plain, src, 4, 8, 8, 3, 3)[1 * 4], 0);
}

TEST(ResamplePlan, RunRefusesViewsThatDoNotFit) {
  const auto plan = ResamplePlan::create(3, 8, 8, 4, 4, {}, false);
  std::vector<std::uint8_t> src(8 * 8 * 3), out(4 * 4 * 3), scratch(plan->scratch_size());
  EXPECT_TRUE(plan->run({src, 8, 8, 24}, {out, 4, 4, 12}, scratch));
  EXPECT_FALSE(plan->run({std::span(src).first(src.size() - 1), 8, 8, 24}, {out, 4, 4, 12}, scratch));
  EXPECT_FALSE(plan->run({src, 8, 8, 24}, {std::span(out).first(out.size() - 1), 4, 4, 12}, scratch));
  EXPECT_FALSE(plan->run({src, 8, 8, 24}, {out, 4, 4, 12}, std::span(scratch).first(scratch.size() - 1)));
  EXPECT_FALSE(plan->run({src, 8, 8, 20}, {out, 4, 4, 12}, scratch));
  EXPECT_FALSE(plan->run({src, 7, 8, 24}, {out, 4, 4, 12}, scratch));
}

}  // namespace
}  // namespace sarnitex::maldrin

namespace sarnitex::maldrin {
namespace {

// Many small sizes, up and down, every kernel and channel count: every
// access stays inside its buffers (the sanitizers watch) and a uniform
// image stays uniform.
TEST(ResamplePlan, SweepOfSmallSizes) {
  std::uint32_t seed = 12345;
  const auto next = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return 1 + (seed >> 8) % n;
  };
  for (int round = 0; round < 300; ++round) {
    const std::uint32_t ch = std::array<std::uint32_t, 3>{1, 3, 4}[round % 3];
    const std::uint32_t sw = next(40), sh = next(40), dw = next(40), dh = next(40);
    const ResamplerSettings settings = round % 4 == 0 ? kNearestResampler : ResamplerSettings{};
    const auto plan = ResamplePlan::create(ch, sw, sh, dw, dh, settings, ch == 4);
    ASSERT_TRUE(plan);
    const std::uint8_t px[4] = {static_cast<std::uint8_t>(next(255)), 0, 255, static_cast<std::uint8_t>(next(255))};
    std::vector<std::uint8_t> src(std::size_t{sw} * sh * ch);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = px[i % ch];
    const auto out = run_plan(*plan, src, ch, sw, sh, dw, dh);
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i], px[i % ch]) << ch << " " << sw << "x" << sh << " -> " << dw << "x" << dh << " at " << i;
    }
  }
}

}  // namespace
}  // namespace sarnitex::maldrin
