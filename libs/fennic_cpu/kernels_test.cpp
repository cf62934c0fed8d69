#include "fennic_cpu/kernels.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "fennic_cpu/testing.hpp"

namespace sarnitex::fennic_cpu {
namespace {

using fennic_common::ComposeMode;
using fennic_common::MixMode;
using Group = std::array<std::uint8_t, 32>;
using testing::LevelTest;

Group fill(std::array<std::uint8_t, 4> px) {
  Group g{};
  for (int p = 0; p < 8; ++p)
    for (int c = 0; c < 4; ++c) g[4 * p + c] = px[c];
  return g;
}

std::array<std::uint8_t, 4> first(const Group& g) { return {g[0], g[1], g[2], g[3]}; }

class BlendKernels : public LevelTest {};

struct MixCase {
  const char* name;
  MixMode mix;
  std::array<std::uint8_t, 4> src, dst, want;
};

TEST_P(BlendKernels, MixEdgeCases) {
  const auto& k = fine_kernels(level());
  const MixCase cases[] = {
      // A transparent backdrop leaves the source as it was.
      {"multiply over transparent", MixMode::Multiply, {40, 80, 120, 200}, {0, 0, 0, 0}, {40, 80, 120, 200}},
      {"hue over transparent", MixMode::Hue, {10, 20, 30, 60}, {0, 0, 0, 0}, {10, 20, 30, 60}},
      // White multiplies to the backdrop.
      {"multiply white", MixMode::Multiply, {255, 255, 255, 255}, {10, 100, 200, 255}, {10, 100, 200, 255}},
      {"screen black", MixMode::Screen, {0, 0, 0, 255}, {10, 100, 200, 255}, {10, 100, 200, 255}},
      // cb = 0, cs = 1 dodges to 0; cb = 1, cs = 0 burns to 1.
      {"dodge", MixMode::ColorDodge, {255, 255, 255, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}},
      {"burn", MixMode::ColorBurn, {0, 0, 0, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}},
      {"difference", MixMode::Difference, {200, 50, 0, 255}, {50, 200, 0, 255}, {150, 150, 0, 255}},
      {"darken", MixMode::Darken, {200, 50, 9, 255}, {50, 200, 10, 255}, {50, 50, 9, 255}},
      {"lighten", MixMode::Lighten, {200, 50, 9, 255}, {50, 200, 10, 255}, {200, 200, 10, 255}},
      {"exclusion of white", MixMode::Exclusion, {255, 255, 255, 255}, {0, 255, 0, 255}, {255, 0, 255, 255}},
      // A grey source under Hue and Saturation gives a grey at the backdrop's luminosity.
      {"hue grey", MixMode::Hue, {128, 128, 128, 255}, {255, 0, 0, 255}, {77, 77, 77, 255}},
      {"saturation grey", MixMode::Saturation, {128, 128, 128, 255}, {255, 0, 0, 255}, {77, 77, 77, 255}},
      {"luminosity of black", MixMode::Luminosity, {0, 0, 0, 255}, {255, 0, 0, 255}, {0, 0, 0, 255}},
      {"normal returns the source", MixMode::Normal, {1, 2, 3, 4}, {9, 9, 9, 9}, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    Group out{};
    const Group s = fill(c.src), d = fill(c.dst);
    k.mix_pixels(s.data(), d.data(), static_cast<std::uint8_t>(c.mix), out.data());
    EXPECT_EQ(first(out), c.want) << c.name;
  }
}

struct ComposeCase {
  const char* name;
  ComposeMode compose;
  std::array<std::uint8_t, 4> src, dst;
  std::optional<std::uint8_t> cov;
  std::array<std::uint8_t, 4> want;
};

TEST_P(BlendKernels, ComposeEdgeCases) {
  const auto& k = fine_kernels(level());
  const ComposeCase cases[] = {
      {"src over", ComposeMode::SrcOver, {64, 0, 0, 128}, {255, 255, 255, 255}, {}, {191, 127, 127, 255}},
      {"src over transparent", ComposeMode::SrcOver, {0, 0, 0, 0}, {7, 70, 170, 200}, {}, {7, 70, 170, 200}},
      {"dest in opaque", ComposeMode::DestIn, {1, 2, 3, 255}, {7, 70, 170, 200}, {}, {7, 70, 170, 200}},
      {"dest in transparent", ComposeMode::DestIn, {0, 0, 0, 0}, {7, 70, 170, 200}, {}, {0, 0, 0, 0}},
      {"dest out opaque", ComposeMode::DestOut, {1, 2, 3, 255}, {7, 70, 170, 200}, {}, {0, 0, 0, 0}},
      {"dest out transparent", ComposeMode::DestOut, {0, 0, 0, 0}, {7, 70, 170, 200}, {}, {7, 70, 170, 200}},
      {"plus saturates", ComposeMode::Plus, {255, 255, 255, 255}, {255, 255, 255, 255}, {}, {255, 255, 255, 255}},
      {"plus lighter adds", ComposeMode::PlusLighter, {10, 20, 30, 40}, {1, 2, 3, 4}, {}, {11, 22, 33, 44}},
      {"copy", ComposeMode::Copy, {10, 20, 30, 40}, {100, 100, 100, 255}, {}, {10, 20, 30, 40}},
      {"dest", ComposeMode::Dest, {10, 20, 30, 40}, {100, 100, 100, 255}, {}, {100, 100, 100, 255}},
      {"xor opaque", ComposeMode::Xor, {255, 0, 0, 255}, {0, 255, 0, 255}, {}, {0, 0, 0, 0}},
      // Clear under coverage m fades the destination: (d (255 - m) + 255) >> 8.
      {"clear with coverage", ComposeMode::Clear, {9, 9, 9, 9}, {200, 100, 50, 255}, 64, {150, 75, 38, 191}},
      {"clear full", ComposeMode::Clear, {9, 9, 9, 9}, {200, 100, 50, 255}, {}, {0, 0, 0, 0}},
      {"copy under zero coverage", ComposeMode::Copy, {9, 9, 9, 9}, {200, 100, 50, 255}, 0, {200, 100, 50, 255}},
  };
  for (const auto& c : cases) {
    Group out{};
    const Group s = fill(c.src), d = fill(c.dst);
    Group cov{};
    if (c.cov) cov.fill(*c.cov);
    k.compose_pixels(static_cast<std::uint8_t>(c.compose), s.data(), d.data(), c.cov ? cov.data() : nullptr,
                     out.data());
    EXPECT_EQ(first(out), c.want) << c.name;
  }
}

TEST_P(BlendKernels, OpacityByteIsClampedAndRounded) {
  const struct {
    float o;
    std::uint8_t want;
  } cases[] = {{1.0f, 255}, {0.5f, 128}, {0.0f, 0}, {1.5f, 255}, {-0.5f, 0},
               {std::numeric_limits<float>::quiet_NaN(), 0}, {std::numeric_limits<float>::infinity(), 255}};
  for (const auto& c : cases) EXPECT_EQ(opacity_byte(level(), c.o), c.want) << c.o;
}

SARNITEX_ALL_LEVELS(BlendKernels);

// A random valid premultiplied group: every colour byte at most its alpha.
Group random_group(std::mt19937& rng) {
  Group g{};
  for (int p = 0; p < 8; ++p) {
    const int kind = rng() % 4;
    const std::uint8_t a = kind == 0 ? 0 : kind == 1 ? 255 : static_cast<std::uint8_t>(rng() % 256);
    for (int c = 0; c < 3; ++c) g[4 * p + c] = static_cast<std::uint8_t>(a == 0 ? 0 : rng() % (a + 1));
    g[4 * p + 3] = a;
  }
  return g;
}

TEST(BlendLevels, EveryMixAndComposeAgreesAcrossLevels) {
  if (!Level::supported(Level::Sse4_2)) GTEST_SKIP() << "this processor lacks level sse42";
  const auto& fb = fine_kernels(Level::Fallback);
  const auto& s4 = fine_kernels(Level::Sse4_2);
  const bool have_avx2 = Level::supported(Level::Avx2);
  const auto& a2 = fine_kernels(have_avx2 ? Level::Avx2 : Level::Fallback);
  std::mt19937 rng(7);
  std::size_t avx2_differing = 0, total = 0;
  for (int mix = 0; mix < 16; ++mix)
    for (int compose = 0; compose < 14; ++compose)
      for (int round = 0; round < 200; ++round) {
        const Group s = random_group(rng), d = random_group(rng);
        std::array<std::uint8_t, 8> w{};
        for (auto& v : w) v = static_cast<std::uint8_t>(rng() % 4 == 0 ? 255 : rng() % 256);
        const BlendMode mode{static_cast<MixMode>(mix), static_cast<ComposeMode>(compose)};
        for (const bool with_cov : {false, true}) {
          Group x = d, y = d, z = d;
          fb.blend(x.data(), s.data(), 4, 8, mode, with_cov ? w.data() : nullptr);
          s4.blend(y.data(), s.data(), 4, 8, mode, with_cov ? w.data() : nullptr);
          a2.blend(z.data(), s.data(), 4, 8, mode, with_cov ? w.data() : nullptr);
          ASSERT_EQ(x, y) << "mix " << mix << " compose " << compose;
          for (int i = 0; i < 32; ++i) {
            // The fused rounding moves a byte by at most one step, and only
            // through the float mix step.
            ASSERT_LE(std::abs(int(x[i]) - int(z[i])), 1) << "mix " << mix << " compose " << compose;
            if (x[i] != z[i]) { ASSERT_NE(mix, 0); }
            avx2_differing += x[i] != z[i];
          }
          total += 32;
        }
      }
  RecordProperty("avx2_differing_bytes", std::to_string(avx2_differing) + "/" + std::to_string(total));
}

TEST(BlendLevels, SourceOverKernelsAgreeAcrossLevels) {
  std::mt19937 rng(11);
  for (Level l : {Level::Sse4_2, Level::Avx2}) {
    if (!Level::supported(l)) continue;
    const auto& a = fine_kernels(Level::Fallback);
    const auto& b = fine_kernels(l);
    std::vector<std::uint8_t> d(4096), s(4096), cov(1024);
    for (int i = 0; i < 1024; ++i) {
      Group g = random_group(rng);
      std::memcpy(&d[4 * i], &g[0], 4);
      g = random_group(rng);
      std::memcpy(&s[4 * i], &g[0], 4);
      cov[i] = static_cast<std::uint8_t>(rng());
    }
    auto x = d, y = d;
    a.src_over_span_cov(x.data(), s.data(), 1024, cov.data());
    b.src_over_span_cov(y.data(), s.data(), 1024, cov.data());
    EXPECT_EQ(x, y);
    a.src_over_solid(x.data(), 1024, 0x80402010u);
    b.src_over_solid(y.data(), 1024, 0x80402010u);
    EXPECT_EQ(x, y);
  }
}

}  // namespace
}  // namespace sarnitex::fennic_cpu
