// The walk from a path's strips to the wide tiles' fill commands.
#include <gtest/gtest.h>

#include "fennic_common/coarse.hpp"

namespace sarnitex::fennic_common {
namespace {

const PremulColor kOpaque = PremulColor::from_straight({1, 0, 0, 1});
const PremulColor kHalf = PremulColor::from_straight({1, 0, 0, 0.5f});

Strip S(std::uint16_t x, std::uint16_t y, std::size_t idx, bool gap = false) { return Strip::make(x, y, idx, gap); }

// An empty run at column 0 followed by a filled gap up to `to` and the
// row's end.
std::vector<Strip> gap_row(std::uint16_t from, std::uint16_t to, std::uint16_t y = 0) {
  return {S(from, y, 0), S(to, y, 0, true), S(kTerminatorX, y, 0)};
}

TEST(Generate, RunsAcrossTileBorders) {
  Wide w(1024, 8);
  const std::vector<Strip> s{S(248, 0, 400), S(kTerminatorX, 0, 480)};
  w.generate(s, kOpaque, {}, std::nullopt, {});
  ASSERT_EQ(w.attrs.fill.size(), 1u);
  EXPECT_EQ(w.attrs.fill[0].alpha_base_idx, 400u);
  ASSERT_EQ(w.get(0, 0).cmds.size(), 1u);
  ASSERT_EQ(w.get(1, 0).cmds.size(), 1u);
  const auto a = w.get(0, 0).cmds[0].get<cmd::AlphaFill>();
  const auto b = w.get(1, 0).cmds[0].get<cmd::AlphaFill>();
  EXPECT_EQ(a.x, 248);
  EXPECT_EQ(a.width, 8);
  EXPECT_EQ(a.alpha_offset, 0u);
  EXPECT_EQ(b.x, 0);
  EXPECT_EQ(b.width, 12);
  EXPECT_EQ(b.alpha_offset, 32u);
}

TEST(Generate, OpaqueGapsBecomeBackgrounds) {
  struct Case {
    const char* name;
    Paint paint;
    BlendMode blend;
    std::uint16_t from, to;
    std::size_t tile0_cmds;  // after one earlier half-transparent fill
    bool bg;
  } cases[] = {
      {"opaque 0..512", kOpaque, {}, 0, 512, 0, true},
      {"translucent", kHalf, {}, 0, 512, 2, false},
      {"starts at 8", kOpaque, {}, 8, 512, 2, false},
      {"252 wide", kOpaque, {}, 0, 252, 2, false},
      {"dest out", kOpaque, {MixMode::Normal, ComposeMode::DestOut}, 0, 512, 2, false},
      {"multiply", kOpaque, {MixMode::Multiply, ComposeMode::SrcOver}, 0, 512, 2, false},
  };
  for (const auto& c : cases) {
    Wide w(512, 4);
    w.generate(gap_row(0, 512), kHalf, {}, std::nullopt, {});
    w.generate(gap_row(c.from, c.to), c.paint, c.blend, std::nullopt, {});
    EXPECT_EQ(w.get(0, 0).cmds.size(), c.tile0_cmds) << c.name;
    EXPECT_EQ(w.get(0, 0).bg.premul_u8.a, c.bg ? 255 : 0) << c.name;
  }
  // A mask keeps the fill a command.
  Wide w(512, 4);
  w.generate(gap_row(0, 512), kOpaque, {}, Mask(std::vector<std::uint8_t>(4, 255), 2, 2), {});
  EXPECT_EQ(w.get(0, 0).cmds.size(), 1u);
}

TEST(Generate, ClipBoxRowsAndSingleStrips) {
  Wide w(256, 24);
  Clip clip;
  clip.clip_bbox = {{0, 2, 1, 4}};
  w.clip_stack.push_back(clip);
  std::vector<Strip> s;
  for (std::uint16_t row = 0; row < 6; ++row) {
    s.push_back(S(0, 4 * row, 16 * row));
    s.push_back(S(kTerminatorX, 4 * row, 16 * row + 16));
  }
  w.generate(s, kHalf, {}, std::nullopt, {});
  for (std::uint16_t row = 0; row < 6; ++row) EXPECT_EQ(w.get(0, row).cmds.size(), row == 2 || row == 3 ? 1u : 0u);
  w.clip_stack.clear();
  const std::vector<Strip> one{S(kTerminatorX, 0, 0)};
  w.generate(one, kHalf, {}, std::nullopt, {});
  EXPECT_EQ(w.attrs.fill.size(), 2u);
}

TEST(Generate, GapsPastTheRightEdgeReachTheTileEnd) {
  // A 300-pixel picture: the row's marker fills up to 512.
  Wide w(300, 4);
  const std::vector<Strip> s{S(100, 0, 0), S(kTerminatorX, 0, 16, true)};
  w.generate(s, kHalf, {}, std::nullopt, {});
  ASSERT_EQ(w.get(1, 0).cmds.size(), 1u);
  const auto f = w.get(1, 0).cmds[0].get<cmd::Fill>();
  EXPECT_EQ(f.x, 0);
  EXPECT_EQ(f.width, 256);
  // Strips that start beyond the picture are ignored.
  Wide v(300, 4);
  v.generate(std::vector<Strip>{S(300, 0, 0), S(kTerminatorX, 0, 16)}, kHalf, {}, std::nullopt, {});
  EXPECT_TRUE(v.get(1, 0).cmds.empty());
}

TEST(Generate, ZeroClippedTilesStillWidenTheLayer) {
  Wide w(512, 4);
  w.push_layer(1, std::nullopt, {MixMode::Multiply, ComposeMode::SrcOver}, 1.0f, std::nullopt, std::nullopt, {});
  w.get(1, 0).n_zero_clip = 1;
  w.generate(gap_row(0, 512), kHalf, {}, std::nullopt, {});
  EXPECT_TRUE(w.get(1, 0).cmds.empty());
  EXPECT_FALSE(w.get(0, 0).cmds.empty());
  EXPECT_EQ(w.layer_stack.back().wtile_bbox, (WideTilesBbox{{0, 0, 2, 1}}));
}

TEST(Generate, TheWidestPictureDrawsItsLastColumn) {
  Wide w(65535, 4);
  const std::vector<Strip> s{S(65280, 0, 0), S(65532, 0, 0, true), S(kTerminatorX, 0, 4)};
  w.generate(s, kHalf, {}, std::nullopt, {});
  const auto& cmds = w.get(255, 0).cmds;
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].get<cmd::Fill>().width, 252);
  EXPECT_EQ(cmds[1].get<cmd::AlphaFill>().x, 252);
}

}  // namespace
}  // namespace sarnitex::fennic_common
