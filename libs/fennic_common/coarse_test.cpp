#include "fennic_common/coarse.hpp"

#include <gtest/gtest.h>

#include "fennic_common/strip_generator.hpp"

namespace sarnitex::fennic_common {
namespace {

template <class C>
bool is(const Cmd& c) {
  return std::holds_alternative<C>(c);
}

std::vector<std::size_t> kinds(const WideTile& t) {
  std::vector<std::size_t> k;
  for (const auto& c : t.cmds) k.push_back(c.index());
  return k;
}

// Command tags, as the fine stage numbers them.
constexpr std::size_t kFill = 0, kAlphaFill = 1, kPushBuf = 2, kPopBuf = 3, kClipFill = 4, kClipStrip = 5,
                      kBlend = 9, kOpacity = 10, kMask = 11;

std::uint32_t add_attrs(Wide& w, Paint p) {
  w.attrs.fill.push_back({0, p, {}, std::nullopt, 0});
  return static_cast<std::uint32_t>(w.attrs.fill.size() - 1);
}

const PremulColor kOpaque = PremulColor::from_straight({1, 0, 0, 1});
const PremulColor kHalf = PremulColor::from_straight({1, 0, 0, 0.5f});

// Strips of a rectangle on a canvas.
std::vector<Strip> rect_strips(std::uint16_t w, std::uint16_t h, bezier::Rect r) {
  StripGenerator g(w, h, Level::Fallback);
  StripStorage s;
  generate_rect_strips(g, r, s, std::nullopt);
  return s.strips;
}

TEST(Wide, GridShape) {
  EXPECT_TRUE(Wide(0, 0).tiles.empty());
  const Wide w(257, 5);
  EXPECT_EQ(w.tiles.size(), 4u);
  EXPECT_EQ(w.get(1, 1).x, 256);
  EXPECT_EQ(w.get(1, 1).y, 4);
  EXPECT_EQ(Wide(256, 4).tiles.size(), 1u);
  EXPECT_EQ(WideTilesBbox::canvas(1000, 1000), (WideTilesBbox{{0, 0, 4, 250}}));
  try {
    (void)w.get(2, 0);
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_STREQ(e.what(), "attempted to access out-of-bounds wide tile");
  }
  const WideTile& t = w.get(0, 0);
  EXPECT_EQ(t.layer_ids.size(), 1u);
  EXPECT_EQ(t.layer_ids[0], LayerKind::regular(0));
  EXPECT_TRUE(t.cmds.empty());
  EXPECT_EQ(t.bg.premul_u8, PremulRgba8{});
}

TEST(Wide, OpaqueFullTileFillBecomesTheBackground) {
  PaintTable paints;
  Wide w(512, 4);
  const auto a = add_attrs(w, kOpaque);
  w.add_alpha_fill(0, 0, {0, 4, 0, a});
  w.add_fill(0, 0, {0, 256, a}, paints);
  EXPECT_TRUE(w.get(0, 0).cmds.empty());
  EXPECT_EQ(w.get(0, 0).bg.premul_u8, kOpaque.premul_u8);

  const auto h = add_attrs(w, kHalf);
  w.add_fill(1, 0, {0, 256, h}, paints);
  EXPECT_EQ(kinds(w.get(1, 0)), std::vector<std::size_t>{kFill});

  // Another blend mode depends on the backdrop: no background shortcut.
  for (ComposeMode m : {ComposeMode::DestOut, ComposeMode::SrcOver}) {
    Wide b(256, 4);
    b.attrs.fill.push_back({0, kOpaque, {m == ComposeMode::SrcOver ? MixMode::Multiply : MixMode::Normal, m},
                            std::nullopt, 0});
    b.add_alpha_fill(0, 0, {0, 4, 0, 0});
    b.add_fill(0, 0, {0, 256, 0}, paints);
    EXPECT_EQ(kinds(b.get(0, 0)), (std::vector<std::size_t>{kAlphaFill, kFill}));
  }

  w.enable_bg_optimization = false;
  w.add_fill(0, 0, {0, 256, a}, paints);
  EXPECT_EQ(kinds(w.get(0, 0)), std::vector<std::size_t>{kFill});
}

TEST(Wide, OpaqueImagesClearTheTileButStillFill) {
  PaintTable paints;
  auto pix = std::make_shared<Pixmap>(Pixmap::from_parts(std::vector<PremulRgba8>(4, {1, 2, 3, 255}), 2, 2, false));
  const Paint img = encode_image({pix, {}}, bezier::Affine::identity(), paints, std::nullopt);
  Wide w(256, 4);
  const auto h = add_attrs(w, kHalf);
  w.add_fill(0, 0, {0, 10, h}, paints);
  w.add_fill(0, 0, {0, 256, add_attrs(w, img)}, paints);
  EXPECT_EQ(kinds(w.get(0, 0)), std::vector<std::size_t>{kFill});
  EXPECT_EQ(w.get(0, 0).bg.premul_u8, PremulRgba8{});
}

TEST(Wide, LayersPushBuffersOnlyWhereSomethingIsDrawn) {
  PaintTable paints;
  Wide w(512, 8);
  w.push_layer(1, std::nullopt, {}, 1.0f, std::nullopt, std::nullopt, {});
  w.add_alpha_fill(1, 1, {0, 8, 0, add_attrs(w, kHalf)});
  // A full opaque fill inside a layer never clears the tile.
  w.add_fill(1, 1, {0, 256, add_attrs(w, kOpaque)}, paints);
  w.pop_layer();
  EXPECT_EQ(kinds(w.get(1, 1)), (std::vector<std::size_t>{kPushBuf, kAlphaFill, kFill, kBlend, kPopBuf}));
  for (const auto& t : w.tiles) {
    EXPECT_EQ(t.n_bufs, 0u);
    EXPECT_EQ(t.layer_ids.size(), 1u);
  }
  EXPECT_TRUE(w.get(0, 0).cmds.empty());
}

TEST(Wide, OpacityAndMaskCommandsFollowTheLayer) {
  struct Case {
    float opacity;
    bool mask;
    std::vector<std::size_t> tail;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {1.0f, false, {kBlend, kPopBuf}},
      {0.999f, false, {kOpacity, kBlend, kPopBuf}},
      {nan, false, {kOpacity, kBlend, kPopBuf}},
      {0.5f, true, {kMask, kOpacity, kBlend, kPopBuf}},
  };
  for (const auto& c : cases) {
    Wide w(256, 4);
    std::optional<Mask> m;
    if (c.mask) m = Mask(std::vector<std::uint8_t>(4, 9), 2, 2);
    w.push_layer(1, std::nullopt, {}, c.opacity, m, std::nullopt, {});
    w.add_alpha_fill(0, 0, {0, 4, 0, add_attrs(w, kHalf)});
    w.pop_layer();
    auto k = kinds(w.get(0, 0));
    k.erase(k.begin(), k.begin() + 2);  // PushBuf, AlphaFill
    EXPECT_EQ(k, c.tail) << c.opacity;
  }
}

TEST(Wide, DestructiveLayersTouchEveryTileOfTheirBox) {
  Wide w(512, 8);
  w.push_layer(1, std::nullopt, {MixMode::Normal, ComposeMode::Clear}, 1.0f, std::nullopt, std::nullopt, {});
  w.pop_layer();
  for (const auto& t : w.tiles) EXPECT_EQ(kinds(t), (std::vector<std::size_t>{kPushBuf, kBlend, kPopBuf}));

  Wide quiet(512, 8);
  quiet.push_layer(1, std::nullopt, {}, 1.0f, std::nullopt, std::nullopt, {});
  quiet.pop_layer();
  for (const auto& t : quiet.tiles) EXPECT_TRUE(t.cmds.empty());
}

TEST(Wide, PureClipLayerCommands) {
  // Canvas of 3 x 2 wide tiles; the clip covers pixel columns 100..600 of
  // rows 0..3, so tile (1, 0) lies wholly inside it.
  PaintTable paints;
  Wide w(768, 8);
  const auto strips = rect_strips(768, 8, {100, 0, 600, 4});
  w.push_layer(7, std::span<const Strip>(strips), {}, 1.0f, std::nullopt, std::nullopt, {});
  EXPECT_EQ(w.get(0, 0).n_clip, 1u);
  EXPECT_EQ(w.get(1, 0).n_clip, 0u);  // inside: no clip buffer
  EXPECT_EQ(w.get(2, 0).n_clip, 1u);
  EXPECT_EQ(w.drawing_bbox(), (WideTilesBbox{{0, 0, 3, 1}}));
  const auto a = add_attrs(w, kHalf);
  for (std::uint16_t x = 0; x < 3; ++x) w.add_fill(x, 0, {0, 256, a}, paints);
  w.pop_layer();
  // Edge tiles: the clip buffer, the fill, then the clip's coverage and pop.
  const auto edge = kinds(w.get(0, 0));
  ASSERT_GE(edge.size(), 4u);
  EXPECT_EQ(edge[0], kPushBuf);
  EXPECT_EQ(edge[1], kFill);
  EXPECT_EQ(edge.back(), kPopBuf);
  EXPECT_NE(std::find(edge.begin(), edge.end(), kClipStrip), edge.end());
  EXPECT_NE(std::find(edge.begin(), edge.end(), kClipFill), edge.end());
  // The inside tile gets the fill straight into the parent buffer.
  EXPECT_EQ(kinds(w.get(1, 0)), std::vector<std::size_t>{kFill});
  for (const auto& t : w.tiles) {
    EXPECT_EQ(t.n_clip, 0u);
    EXPECT_EQ(t.n_zero_clip, 0u);
    EXPECT_EQ(t.n_bufs, 0u);
    EXPECT_EQ(t.layer_ids.size(), 1u);
  }
  EXPECT_EQ(w.attrs.clip.size(), 1u);
}

TEST(Wide, ZeroClipsSuppressDrawingUntilPopped) {
  PaintTable paints;
  Wide w(512, 8);
  // A clip of two small squares, one per row: the tiles of its box that
  // neither square touches get zero clips.
  StripGenerator g(512, 8, Level::Fallback);
  StripStorage s;
  bezier::BezPath two = bezier::BezPath::rect(0, 0, 10, 4);
  const bezier::BezPath second = bezier::BezPath::rect(300, 4, 310, 8);
  for (const auto& el : second.elements()) two.push(el);
  g.fill_path(two.elements(), bezier::Affine::identity(), FillRule::NonZero, {0, 0, 512, 8}, std::nullopt, s,
              std::nullopt);
  w.push_clip(s.strips, 3);
  EXPECT_EQ(w.get(1, 0).n_zero_clip, 1u);
  EXPECT_EQ(w.get(0, 1).n_zero_clip, 1u);
  EXPECT_EQ(w.get(0, 0).n_clip, 1u);
  const auto a = add_attrs(w, kOpaque);
  w.add_fill(1, 0, {0, 100, a}, paints);
  EXPECT_TRUE(w.get(1, 0).cmds.empty());
  w.pop_clip();
  EXPECT_EQ(w.get(1, 0).n_zero_clip, 0u);
  w.add_fill(1, 0, {0, 100, a}, paints);
  EXPECT_EQ(kinds(w.get(1, 0)), std::vector<std::size_t>{kFill});

  // A clip with no strips in the viewport zero-clips nothing, and drawing
  // reaches no tile because the drawing box is empty.
  Wide e(512, 8);
  e.push_clip({}, 4);
  EXPECT_TRUE(e.drawing_bbox().is_empty());
  for (const auto& t : e.tiles) EXPECT_EQ(t.n_zero_clip, 0u);
  e.pop_clip();
}

TEST(Wide, BalancedNestingRestoresEveryCounter) {
  PaintTable paints;
  Wide w(600, 12);
  const auto outer = rect_strips(600, 12, {10, 1, 590, 11});
  const auto inner = rect_strips(600, 12, {300.5, 3, 400, 9});
  w.push_layer(1, std::span<const Strip>(outer), {MixMode::Multiply, ComposeMode::SrcOver}, 0.5f, std::nullopt,
               std::nullopt, {});
  w.push_layer(2, std::span<const Strip>(inner), {}, 1.0f, std::nullopt, std::nullopt, {});
  const auto a = add_attrs(w, kHalf);
  for (std::uint16_t y = 0; y < 3; ++y)
    for (std::uint16_t x = 0; x < 3; ++x) w.add_alpha_fill(x, y, {0, 16, 0, a});
  w.pop_layer();
  w.pop_layer();
  for (const auto& t : w.tiles) {
    EXPECT_EQ(t.n_zero_clip, 0u);
    EXPECT_EQ(t.n_clip, 0u);
    EXPECT_EQ(t.n_bufs, 0u);
    EXPECT_EQ(t.layer_ids.size(), 1u);
    // Every buffer push has its pop.
    int depth = 0;
    for (const auto& c : t.cmds) {
      depth += is<cmd::PushBuf>(c) ? 1 : (is<cmd::PopBuf>(c) ? -1 : 0);
      EXPECT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);
  }
  w.reset();
  for (const auto& t : w.tiles) EXPECT_TRUE(t.cmds.empty());
  EXPECT_TRUE(w.attrs.fill.empty());
  EXPECT_EQ(w.layers_needing_buf_stack.len, 0u);
}

TEST(Wide, PopOfTheRootBufferIsAProgrammingError) {
  Wide w(256, 4);
  EXPECT_THROW(w.get(0, 0).pop_buf(), InternalError);
  EXPECT_THROW(w.pop_clip(), InternalError);
}

}  // namespace
}  // namespace sarnitex::fennic_common
