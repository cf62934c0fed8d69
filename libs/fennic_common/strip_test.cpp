#include "fennic_common/strip.hpp"

#include <gtest/gtest.h>

#include <random>

#include "fennic_common/strip_generator.hpp"
#include "fennic_common/testing_raster.hpp"

namespace sarnitex::fennic_common {
namespace {

using testing::Coverage;
using testing::LevelTest;

struct Drawn {
  std::vector<Strip> strips;
  std::vector<std::uint8_t> alphas;
};

// Strips of the given lines on a canvas.
Drawn strips_of(Level level, const std::vector<Line>& lines, std::uint16_t w, std::uint16_t h, FillRule rule,
                std::optional<std::uint8_t> thr = std::nullopt) {
  StripGenerator g(w, h, level);
  g.line_buf = lines;
  StripStorage s;
  g.generate(thr, s, rule, std::nullopt);
  return {s.strips, s.alphas};
}

std::vector<std::uint8_t> bytes(const Drawn& d, std::size_t strip) {
  const std::size_t a = d.strips[strip].alpha_idx(), b = d.strips[strip + 1].alpha_idx();
  return {d.alphas.begin() + long(a), d.alphas.begin() + long(b)};
}

using StripGen = LevelTest;

TEST_P(StripGen, EmptyTileListAppendsNothing) {
  const Drawn d = strips_of(level(), {}, 16, 16, FillRule::NonZero);
  EXPECT_TRUE(d.strips.empty());
  EXPECT_TRUE(d.alphas.empty());
}

TEST_P(StripGen, VerticalLineInOneTileGivesExactColumnCoverage) {
  // Up the page through x = 1.5: columns 0, 0.5, 1, 1 of winding.
  const Drawn d = strips_of(level(), {{{1.5f, 4}, {1.5f, 0}}}, 16, 16, FillRule::NonZero);
  ASSERT_EQ(d.strips.size(), 2u);
  EXPECT_EQ(d.strips[0].x, 0);
  EXPECT_EQ(d.strips[1].x, kTerminatorX);
  EXPECT_EQ(d.strips[1].y, 0);
  EXPECT_EQ(bytes(d, 0), (std::vector<std::uint8_t>{0, 0, 0, 0, 128, 128, 128, 128, 255, 255, 255, 255, 255, 255,
                                                    255, 255}));
  // The winding carried to the right fills the rest of the row.
  EXPECT_TRUE(d.strips[1].fill_gap());
}

TEST_P(StripGen, GapsFillByTheCarriedWindingUnderEachRule) {
  // Two upward edges in tile column 2 make a winding of 2 in the gap up to
  // the two downward edges in column 5.
  const std::vector<Line> lines{{{9, 4}, {9, 0}}, {{10, 4}, {10, 0}}, {{21, 0}, {21, 4}}, {{22, 0}, {22, 4}}};
  for (FillRule rule : {FillRule::NonZero, FillRule::EvenOdd}) {
    const Drawn d = strips_of(level(), lines, 32, 4, rule);
    ASSERT_EQ(d.strips.size(), 3u);
    EXPECT_EQ(d.strips[0].x, 8);
    EXPECT_EQ(d.strips[1].x, 20);
    EXPECT_EQ(d.strips[1].fill_gap(), rule == FillRule::NonZero);
    EXPECT_TRUE(d.strips[2].is_terminator());
  }
}

TEST_P(StripGen, AdjacentTilesMakeOneStrip) {
  const Drawn d = strips_of(level(), {{{9, 4}, {9, 0}}, {{15, 0}, {15, 4}}}, 32, 4, FillRule::NonZero);
  ASSERT_EQ(d.strips.size(), 2u);
  EXPECT_EQ(d.strips[0].x, 8);
  EXPECT_EQ(d.strips[1].alpha_idx() - d.strips[0].alpha_idx(), 32u);
}

TEST_P(StripGen, HorizontalLineChangesNothing) {
  const Drawn d = strips_of(level(), {{{1, 2}, {9, 2}}}, 16, 16, FillRule::NonZero);
  for (std::uint8_t b : d.alphas) EXPECT_EQ(b, 0);
}

TEST_P(StripGen, AliasingThresholdSnapsEveryByte) {
  const std::vector<Line> line{{{1.5f, 4}, {1.5f, 0}}};
  const Drawn at128 = strips_of(level(), line, 16, 4, FillRule::NonZero, 128);
  EXPECT_EQ(bytes(at128, 0)[4], 255);  // 128 reaches the threshold
  const Drawn at129 = strips_of(level(), line, 16, 4, FillRule::NonZero, 129);
  EXPECT_EQ(bytes(at129, 0)[4], 0);
  const Drawn at0 = strips_of(level(), line, 16, 4, FillRule::NonZero, 0);
  for (std::uint8_t b : at0.alphas) EXPECT_EQ(b, 255);
}

TEST_P(StripGen, RowsGetTerminatorsOnlyWhenTheirWindingStaysOpen) {
  // A closed square in row 0 returns to 0; a lone edge in row 1 does not.
  const std::vector<Line> lines{{{1, 1}, {1, 3}}, {{1, 3}, {3, 3}}, {{3, 3}, {3, 1}}, {{3, 1}, {1, 1}},
                                {{2, 8}, {2, 4}}};
  const Drawn d = strips_of(level(), lines, 16, 12, FillRule::NonZero);
  ASSERT_EQ(d.strips.size(), 3u);
  EXPECT_EQ(d.strips[0].y, 0);
  EXPECT_EQ(d.strips[1].y, 4);
  EXPECT_TRUE(d.strips[2].is_terminator());
  EXPECT_EQ(d.strips[2].y, 4);
  EXPECT_TRUE(d.strips[2].fill_gap());
}

TEST_P(StripGen, CulledRowsFillFromTheLeftEdge) {
  // An edge wholly left of the canvas covers rows 0 and 1 (winding -1).
  const std::vector<Line> left{{{-8, 0}, {-4, 8}}};
  for (FillRule rule : {FillRule::NonZero, FillRule::EvenOdd}) {
    const Drawn d = strips_of(level(), left, 16, 16, rule);
    ASSERT_EQ(d.strips.size(), 4u);
    EXPECT_EQ(d.strips[0].x, 0);
    EXPECT_TRUE(d.strips[1].is_terminator());
    EXPECT_TRUE(d.strips[1].fill_gap());
    EXPECT_EQ(d.strips[2].y, 4);
    for (std::uint8_t b : d.alphas) EXPECT_EQ(b, 255);
  }
  // Two such edges: winding 2 fills under non-zero, not under even-odd.
  const std::vector<Line> twice{{{-8, 0}, {-4, 4}}, {{-6, 0}, {-5, 4}}};
  EXPECT_EQ(strips_of(level(), twice, 16, 16, FillRule::NonZero).strips.size(), 2u);
  EXPECT_TRUE(strips_of(level(), twice, 16, 16, FillRule::EvenOdd).strips.empty());
}

TEST_P(StripGen, CulledWindingStartsARowWithAFilledFirstColumn) {
  // Left edge off canvas, right edge at x = 9.5: pixels 0..8 full.
  const std::vector<Line> lines{{{-4, 4}, {-4, 0}}, {{9.5f, 0}, {9.5f, 4}}};
  const Drawn d = strips_of(level(), lines, 16, 4, FillRule::NonZero);
  ASSERT_GE(d.strips.size(), 2u);
  EXPECT_EQ(d.strips[0].x, 0);
  EXPECT_EQ(d.strips[1].x, 8);
  EXPECT_TRUE(d.strips[1].fill_gap());
  const Coverage img = testing::strips_to_coverage(d.strips, d.alphas, 16, 4);
  EXPECT_EQ(img.at(5, 2), 255);
  EXPECT_EQ(img.at(9, 0), 128);
  EXPECT_EQ(img.at(10, 0), 0);
}

TEST(StripGuards, UnsortedTilesAreRefused) {
  Tiles t(Level::Fallback, 16);
  std::vector<Strip> s;
  std::vector<std::uint8_t> a;
  try {
    render_strips(Level::Fallback, t, s, a, FillRule::NonZero, std::nullopt, {});
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "attempted to call `iter` before sorting the tile container.");
  }
  EXPECT_THROW(Strip::make(0, 0, std::size_t{1} << 31, false), InternalError);
}

// Seeded random polygons stay within one level of the exact oracle.
struct PolyCase {
  const char* name;
  double lo, hi;   // coordinate range
  double flat;     // y jitter for near-horizontal edges (0: none)
};

std::vector<Line> random_polygon(std::mt19937& rng, const PolyCase& c, int n) {
  std::uniform_real_distribution<double> u(c.lo, c.hi);
  std::vector<bezier::Point> pts;
  double y0 = u(rng);
  for (int i = 0; i < n; ++i) {
    const double x = u(rng);
    const double y = c.flat > 0 ? y0 + std::uniform_real_distribution<double>(-c.flat, c.flat)(rng) : u(rng);
    pts.push_back({x, y});
    if (c.flat > 0 && i % 3 == 2) y0 = u(rng);
  }
  std::vector<Line> lines;
  for (int i = 0; i < n; ++i) {
    const auto& a = pts[i];
    const auto& b = pts[(i + 1) % n];
    lines.push_back({{float(a.x), float(a.y)}, {float(b.x), float(b.y)}});
  }
  return lines;
}

using Oracle = LevelTest;

TEST_P(Oracle, RandomPolygonsMatchTheExactCoverage) {
  const PolyCase cases[] = {
      {"self_intersecting", 0, 96, 0},
      {"near_horizontal", 0, 96, 0.01},
      {"off_canvas", -60, 160, 0},
      {"huge", -3e4, 3e4, 0},
  };
  std::mt19937 rng(1234);
  std::size_t partial_pixels = 0;
  for (const auto& c : cases) {
    for (int k = 0; k < 12; ++k) {
      const auto lines = random_polygon(rng, c, 3 + k);
      for (FillRule rule : {FillRule::NonZero, FillRule::EvenOdd}) {
        const Drawn d = strips_of(level(), lines, 100, 90, rule);
        const Coverage got = testing::strips_to_coverage(d.strips, d.alphas, 100, 90);
        const Coverage want = testing::exact_coverage(lines, rule, 100, 90);
        for (std::uint8_t v : want.px) partial_pixels += v != 0 && v != 255;
        int worst = 0, wx = 0, wy = 0;
        for (int y = 0; y < 90; ++y)
          for (int x = 0; x < 100; ++x) {
            const int diff = std::abs(int(got.at(x, y)) - int(want.at(x, y)));
            if (diff > worst) worst = diff, wx = x, wy = y;
          }
        EXPECT_LE(worst, 1) << c.name << " polygon " << k << " rule " << int(rule) << " at " << wx << "," << wy
                            << " got " << int(got.at(wx, wy)) << " want " << int(want.at(wx, wy));
      }
    }
  }
  EXPECT_GT(partial_pixels, 1000u);  // the cases really cross pixels
}

TEST(StripLevels, FallbackAndSse42GiveIdenticalStrips) {
  if (!Level::supported(Level::Sse4_2)) GTEST_SKIP() << "no SSE4.2";
  std::mt19937 rng(99);
  const PolyCase c{"mixed", -40, 140, 0};
  for (int k = 0; k < 40; ++k) {
    const auto lines = random_polygon(rng, c, 3 + k % 17);
    for (FillRule rule : {FillRule::NonZero, FillRule::EvenOdd}) {
      const Drawn a = strips_of(Level::Fallback, lines, 120, 100, rule);
      const Drawn b = strips_of(Level::Sse4_2, lines, 120, 100, rule);
      EXPECT_EQ(a.strips, b.strips);
      EXPECT_EQ(a.alphas, b.alphas);
    }
  }
}

SARNITEX_ALL_LEVELS(StripGen);
SARNITEX_ALL_LEVELS(Oracle);

}  // namespace
}  // namespace sarnitex::fennic_common
