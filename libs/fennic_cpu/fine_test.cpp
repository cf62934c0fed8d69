#include "fennic_cpu/fine.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "fennic_cpu/region.hpp"
#include "fennic_cpu/testing.hpp"

namespace sarnitex::fennic_cpu {
namespace {

namespace fc = fennic_common;
using testing::expect_internal_error;
using testing::LevelTest;
using Px = std::array<std::uint8_t, 4>;

Px pixel(const std::uint8_t* buf, int c, int r) {
  Px p;
  std::memcpy(p.data(), buf + 16 * c + 4 * r, 4);
  return p;
}

std::uint32_t word(Px p) {
  std::uint32_t w;
  std::memcpy(&w, p.data(), 4);
  return w;
}

fc::PremulColor premul(Px p) {
  fc::PremulColor c;
  c.premul_u8 = {p[0], p[1], p[2], p[3]};
  c.premul_f32 = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
  return c;
}

class FineTest : public LevelTest {
 protected:
  void SetUp() override {
    LevelTest::SetUp();
    if (IsSkipped()) return;
    fine = std::make_unique<FineRasterizer>(level());
  }
  void run(const Cmd& c) { fine->run_command(c, alphas, paints, images, attrs); }
  std::unique_ptr<FineRasterizer> fine;
  std::vector<std::uint8_t> alphas;
  PaintTable paints;
  ImageRegistry images;
  CommandAttrs attrs;
};

TEST_P(FineTest, OpacityCommand) {
  const struct {
    float o;
    std::uint8_t from, to;
  } cases[] = {{1.0f, 77, 77},  {0.5f, 255, 128}, {0.5f, 1, 1},   {0.0f, 255, 0},
               {std::numeric_limits<float>::quiet_NaN(), 255, 0}, {1.5f, 200, 200}, {-2.0f, 200, 0}};
  for (const auto& c : cases) {
    fine->fill_top(word({c.from, c.from, c.from, c.from}));
    run(fc::cmd::Opacity{c.o});
    EXPECT_EQ(pixel(fine->top(), 100, 2), (Px{c.to, c.to, c.to, c.to})) << c.o;
  }
}

TEST_P(FineTest, LayerMaskClearsOutsideIt) {
  // A 260 x 5 mask of 128 seen from tile (1, 1): columns 256..259 of rows
  // 4 inside, everything else outside.
  const fc::Mask m(std::vector<std::uint8_t>(260 * 5, 128), 260, 5);
  fine->set_tile(1, 1);
  fine->fill_top(word({255, 255, 255, 255}));
  run(fc::cmd::Mask{m});
  EXPECT_EQ(pixel(fine->top(), 3, 0), (Px{128, 128, 128, 128}));
  EXPECT_EQ(pixel(fine->top(), 4, 0), (Px{0, 0, 0, 0}));
  EXPECT_EQ(pixel(fine->top(), 0, 1), (Px{0, 0, 0, 0}));
}

TEST_P(FineTest, DefaultBlendEqualsClipFillAndBuffersBalance) {
  auto paint_layers = [&](const Cmd& composite) {
    fine->fill_top(word({10, 60, 110, 200}));
    run(fc::cmd::PushBuf{});
    fine->fill_top(word({100, 0, 50, 128}));
    run(composite);
    run(fc::cmd::PopBuf{});
    return std::vector<std::uint8_t>(fine->top(), fine->top() + kTileBytes);
  };
  const auto a = paint_layers(fc::cmd::Blend{BlendMode{}});
  const auto b = paint_layers(fc::cmd::ClipFill{{0, 256}});
  EXPECT_EQ(a, b);
  EXPECT_EQ(fine->depth(), 1u);
  // A pop on an empty stack is accepted.
  run(fc::cmd::PopBuf{});
  run(fc::cmd::PopBuf{});
  EXPECT_EQ(fine->depth(), 0u);
  expect_internal_error([&] { run(fc::cmd::Opacity{0.5f}); }, "the fine stage has no tile buffer");
}

TEST_P(FineTest, ClipStripWithShortCoverageCompositesWholeGroupsOnly) {
  fine->fill_top(0);
  run(fc::cmd::PushBuf{});
  fine->fill_top(word({255, 255, 255, 255}));
  alphas.assign(12, 255);  // three columns: one whole group of two
  attrs.clip.push_back({0, 0});
  run(fc::cmd::ClipStrip{{0, 8, 0, 0}});
  run(fc::cmd::PopBuf{});
  EXPECT_EQ(pixel(fine->top(), 1, 3), (Px{255, 255, 255, 255}));
  EXPECT_EQ(pixel(fine->top(), 2, 0), (Px{0, 0, 0, 0}));
}

TEST_P(FineTest, ZeroClipCommandsAreUnreachable) {
  expect_internal_error([&] { run(fc::cmd::PushZeroClip{1}); }, "internal error: entered unreachable code");
  expect_internal_error([&] { run(fc::cmd::PopZeroClip{}); }, "internal error: entered unreachable code");
}

struct FillCase {
  const char* name;
  Px dst, colour;
  BlendMode blend;
  std::optional<std::uint8_t> cov;
  std::optional<std::uint8_t> mask;  // the mask byte over the span
  Px want;
};

TEST_P(FineTest, SolidFills) {
  const BlendMode multiply{fc::MixMode::Multiply, fc::ComposeMode::SrcOver};
  const FillCase cases[] = {
      {"opaque copy", {1, 2, 3, 4}, {9, 8, 7, 255}, {}, {}, {}, {9, 8, 7, 255}},
      {"opaque under full coverage", {1, 2, 3, 4}, {9, 8, 7, 255}, {}, 255, {}, {9, 8, 7, 255}},
      {"half over white", {255, 255, 255, 255}, {64, 32, 0, 128}, {}, {}, {}, {191, 159, 127, 255}},
      {"zero coverage", {11, 22, 33, 44}, {9, 8, 7, 255}, {}, 0, {}, {11, 22, 33, 44}},
      {"mask zero", {11, 22, 33, 44}, {9, 8, 7, 255}, {}, {}, 0, {11, 22, 33, 44}},
      // Coverage 128 under mask 128 weighs div255(16384) = 64.
      {"coverage and mask", {0, 0, 0, 0}, {255, 255, 255, 255}, {}, 128, 128, {64, 64, 64, 64}},
      {"multiply white", {10, 100, 200, 255}, {255, 255, 255, 255}, multiply, {}, {}, {10, 100, 200, 255}},
  };
  for (const auto& c : cases) {
    fine->fill_top(word(c.dst));
    std::vector<std::uint8_t> cov(16 * 8, c.cov.value_or(0));
    std::optional<fc::Mask> mask;
    if (c.mask) mask = fc::Mask(std::vector<std::uint8_t>(256 * 4, *c.mask), 256, 4);
    fine->fill_span(16, 8, premul(c.colour), c.blend, paints, images,
                    c.cov ? std::optional<std::span<const std::uint8_t>>(cov) : std::nullopt, mask);
    EXPECT_EQ(pixel(fine->top(), 20, 1), c.want) << c.name;
    EXPECT_EQ(pixel(fine->top(), 15, 1), c.dst) << c.name;
    EXPECT_EQ(pixel(fine->top(), 24, 1), c.dst) << c.name;
  }
}

TEST_P(FineTest, FillMaskReadsZeroOutsideItself) {
  // A 4 x 4 mask of 255: columns past it get weight 0 and stay untouched.
  const fc::Mask m(std::vector<std::uint8_t>(16, 255), 4, 4);
  fine->fill_top(word({1, 1, 1, 1}));
  fine->fill_span(0, 8, premul({200, 0, 0, 255}), BlendMode{}, paints, images, std::nullopt, m);
  EXPECT_EQ(pixel(fine->top(), 3, 3), (Px{200, 0, 0, 255}));
  EXPECT_EQ(pixel(fine->top(), 4, 0), (Px{1, 1, 1, 1}));
}

TEST_P(FineTest, FillGuards) {
  const std::vector<std::uint8_t> odd(12, 255);
  expect_internal_error(
      [&] { fine->fill_span(0, 4, premul({1, 1, 1, 1}), BlendMode{}, paints, images, std::span(odd), std::nullopt); },
      "cast_slice");
  paints.push_back(fc::ImageEntry{fc::ImageId{42, true}});
  expect_internal_error(
      [&] { fine->fill_span(0, 4, fc::IndexedPaint{0}, BlendMode{}, paints, images, std::nullopt, std::nullopt); },
      "Image ImageId(42) not found in registry");
  expect_internal_error(
      [&] { fine->fill_span(0, 4, fc::IndexedPaint{1}, BlendMode{}, paints, images, std::nullopt, std::nullopt); },
      "paint index out of range");
  expect_internal_error(
      [&] { fine->fill_span(252, 8, premul({1, 1, 1, 1}), BlendMode{}, paints, images, std::nullopt, std::nullopt); },
      "span reaches past the tile");
}

TEST_P(FineTest, PackAndUnpackRegions) {
  std::vector<std::uint8_t> tile(kTileBytes);
  for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::memcpy(fine->top(), tile.data(), kTileBytes);
  // A full region is one transposition; a partial one writes only itself.
  std::vector<std::uint8_t> out(256 * 4 * 4, 0xEE);
  auto regions = split_regions(256, 4, 0, 0, 256, 4, out);
  ASSERT_EQ(regions.size(), 1u);
  fine->pack_into_region(regions[0]);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 256; ++c) ASSERT_EQ(std::memcmp(&out[(r * 256 + c) * 4], &tile[16 * c + 4 * r], 4), 0);
  fine->fill_top(0);
  fine->unpack_from_region(regions[0]);
  EXPECT_EQ(std::memcmp(fine->top(), tile.data(), kTileBytes), 0);

  std::vector<std::uint8_t> small(5 * 3 * 4, 0xEE);
  auto part = split_regions(3, 2, 0, 0, 5, 3, small);
  ASSERT_EQ(part.size(), 1u);
  EXPECT_EQ(part[0].width, 3);
  EXPECT_EQ(part[0].height, 2);
  fine->pack_into_region(part[0]);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const bool inside = x < 3 && y < 2;
      if (inside)
        EXPECT_EQ(std::memcmp(&small[(y * 5 + x) * 4], &tile[16 * x + 4 * y], 4), 0);
      else
        EXPECT_EQ(small[(y * 5 + x) * 4], 0xEE) << x << "," << y;
    }
}

SARNITEX_ALL_LEVELS(FineTest);

TEST(Regions, CutBuffers) {
  std::vector<std::uint8_t> buf(600 * 10 * 4);
  auto r = split_regions(600, 10, 0, 0, 600, 10, buf);
  ASSERT_EQ(r.size(), 9u);
  EXPECT_EQ(r[8].x, 2);
  EXPECT_EQ(r[8].y, 2);
  EXPECT_EQ(r[8].width, 88);
  EXPECT_EQ(r[8].height, 2);
  EXPECT_TRUE(r[8].rows[2].empty());
  EXPECT_TRUE(r[8].rows[3].empty());
  EXPECT_EQ(r[8].rows[1].data(), buf.data() + (9 * 600 + 512) * 4);

  std::vector<std::uint8_t> row(600 * 4 * 4);
  auto o = split_regions(1000, 4, 300, 0, 600, 4, row);
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].width, 256);
  EXPECT_EQ(o[1].width, 44);
  EXPECT_EQ(o[0].rows[0].data(), row.data() + 1200);
  EXPECT_TRUE(split_regions(1000, 4, 600, 0, 600, 4, row).empty());

  std::vector<std::uint8_t> short_buf(600 * 9 * 4);
  expect_internal_error([&] { split_regions(600, 10, 0, 0, 600, 10, short_buf); }, "mid > len");
}

TEST(Regions, LayerStore) {
  LayerStore store;
  LayerBuffer b;
  b.width = 200;
  b.height = 8;
  b.pixels.assign(200 * 8, 0);
  b.tile_box = {{3, 5, 5, 7}};
  store.insert(4, b);
  EXPECT_EQ(store.next_id(), 5u);
  EXPECT_FALSE(store.region(4, 4, 5));  // 256 >= 200
  EXPECT_FALSE(store.region(4, 2, 5));
  EXPECT_FALSE(store.region(9, 3, 5));
  const auto r = store.region(4, 3, 6);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->width, 200);
  EXPECT_EQ(r->height, 4);
  EXPECT_EQ(r->rows[0].data(), reinterpret_cast<std::uint8_t*>(store.find(4)->pixels.data()) + 4 * 200 * 4);
  b.width = 10;
  b.pixels.assign(10 * 8, 0);
  store.insert(2, b);
  store.insert(4, b);  // replaces the first
  EXPECT_EQ(store.find(4)->width, 10);
  EXPECT_EQ(store.next_id(), 5u);
}

}  // namespace
}  // namespace sarnitex::fennic_cpu
