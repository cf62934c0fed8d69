#include "fennic_common/tile.hpp"

#include <gtest/gtest.h>

#include "fennic_common/testing_raster.hpp"

namespace sarnitex::fennic_common {
namespace {

using testing::LevelTest;
using Tiling = LevelTest;

struct T {
  std::uint16_t x, y;
  bool w;
  friend bool operator==(const T&, const T&) = default;
};

void PrintTo(const T& t, std::ostream* os) { *os << "(" << t.x << "," << t.y << (t.w ? ",w)" : ")"); }

std::vector<T> tiles_of(Tiles& tiles, const std::vector<Line>& lines, std::uint16_t w = 16, std::uint16_t h = 16) {
  tiles.make_tiles(lines, w, h);
  tiles.sort_tiles();
  std::vector<T> out;
  for (const Tile& t : tiles.iter()) out.push_back({t.x, t.y, t.winding()});
  return out;
}

TEST_P(Tiling, LinesGiveTheTilesTheyCross) {
  struct Case {
    const char* name;
    Line line;
    std::vector<T> tiles;
  };
  const Case cases[] = {
      {"inside one tile below the top", {{1, 1}, {3, 2}}, {{0, 0, false}}},
      {"inside one tile from the top", {{1, 0}, {3, 2}}, {{0, 0, true}}},
      {"vertical through three rows", {{2, -3}, {2, 9}}, {{0, 0, true}, {0, 1, true}, {0, 2, true}}},
      {"horizontal on a row boundary", {{1, 4}, {9, 4}}, {}},
      {"horizontal inside a row", {{1, 5}, {9, 5}}, {{0, 1, false}, {1, 1, false}, {2, 1, false}}},
      {"crossing the left edge", {{-4, 0}, {4, 4}}, {{0, 0, true}, {1, 0, false}}},
      {"descending to the left",
       {{11, 0}, {1, 8}},
       {{1, 0, false}, {2, 0, true}, {0, 1, false}, {1, 1, true}}},
      {"left end on the right edge", {{16, 1}, {16.5f, 2}}, {{4, 0, false}}},
  };
  for (const auto& c : cases) {
    Tiles t(level(), 16);
    EXPECT_EQ(tiles_of(t, {c.line}), c.tiles) << c.name;
  }
}

TEST_P(Tiling, LinesLeftOfTheCanvasBecomeCulledWindings) {
  Tiles t(level(), 16);
  EXPECT_TRUE(tiles_of(t, {{{-8, 0}, {-4, 8}}}).empty());
  EXPECT_TRUE(t.windings.culled);
  EXPECT_EQ(t.windings.coarse[0], -1);
  EXPECT_EQ(t.windings.coarse[1], -1);
  EXPECT_EQ(t.windings.coarse[2], 0);
  EXPECT_EQ(t.windings.active[0], 0b11u);

  // A short edge inside pixel row 2 only touches that row's partial.
  EXPECT_TRUE(tiles_of(t, {{{-2, 2}, {-1, 3}}}).empty());
  EXPECT_EQ(t.windings.coarse[0], 0);  // cleared from the previous path
  EXPECT_EQ(t.windings.coarse[1], 0);
  EXPECT_EQ(t.windings.partial[0], (std::array<float, 4>{0, 0, -1, 0}));
  EXPECT_EQ(t.windings.active[0], 0b1u);

  // The part of a crossing line left of x = 0 goes to partial, not coarse.
  tiles_of(t, {{{-4, 0}, {4, 4}}});
  EXPECT_EQ(t.windings.coarse[0], 0);
  EXPECT_NE(t.windings.partial[0], (std::array<float, 4>{0, 0, 0, 0}));

  // A clean path after culling starts from zeroed windings.
  tiles_of(t, {{{1, 1}, {3, 2}}});
  EXPECT_FALSE(t.windings.culled);
  EXPECT_EQ(t.windings.partial[0], (std::array<float, 4>{0, 0, 0, 0}));
}

TEST_P(Tiling, EmptyCanvasGivesNothing) {
  Tiles t(level(), 0);
  t.make_tiles({{{-8, 0}, {4, 8}}}, 0, 0);
  EXPECT_TRUE(t.tile_buf.empty());
  EXPECT_FALSE(t.windings.culled);
}

TEST_P(Tiling, SortingOrdersByRowThenColumnThenLine) {
  Tiles t(level(), 64);
  std::vector<Line> lines;
  // Many lines so the large-input sort runs too.
  for (int i = 0; i < 600; ++i) {
    const float y = float((i * 37) % 60), x = float((i * 53) % 60);
    lines.push_back({{x, y}, {x + 0.5f, y + 0.5f}});
  }
  lines.push_back({{1, 1}, {2, 2}});
  t.make_tiles(lines, 64, 64);
  EXPECT_THROW(t.get(0), InternalError);
  t.sort_tiles();
  const auto& v = t.iter();
  for (std::size_t i = 1; i < v.size(); ++i) EXPECT_LT(v[i - 1].key(), v[i].key());
  EXPECT_EQ(v.size(), lines.size());
}

SARNITEX_ALL_LEVELS(Tiling);

}  // namespace
}  // namespace sarnitex::fennic_common
