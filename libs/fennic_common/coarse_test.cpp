#include "fennic_common/coarse.hpp"

#include <gtest/gtest.h>

#include "fennic_common/strip_generator.hpp"

namespace sarnitex::fennic_common {
namespace {

template <class C>
bool is(const Cmd& c) {
  return c.is<C>();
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

TEST(Cmd, EveryKindKeepsItsPayloadInSixteenBytes) {
  static_assert(sizeof(Cmd) == 16);
  const Filter f = [] {
    auto g = std::make_shared<FilterGraph>();
    g->primitives.push_back(primitive::Offset{1, 2});
    return Filter{g};
  }();
  const Mask m(std::vector<std::uint8_t>(4, 7), 2, 2);
  const std::vector<Cmd> all = {
      cmd::Fill{{255, 1, 4000000000u}},
      cmd::AlphaFill{{3, 256, 0xFFFFFFF0u, 17}},
      cmd::PushBuf{LayerKind::clip(0xFFFFFFFFu), true},
      cmd::PopBuf{},
      cmd::ClipFill{{0, 256}},
      cmd::ClipStrip{{200, 56, 4096, 2}},
      cmd::PushZeroClip{77},
      cmd::PopZeroClip{},
      cmd::Filter{9, f},
      cmd::Blend{{MixMode::Luminosity, ComposeMode::PlusLighter}},
      cmd::Opacity{0.25f},
      cmd::Mask{m},
      cmd::BatchEnd{},
  };
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].index(), i);
  EXPECT_EQ(all[0].get<cmd::Fill>().attrs_idx, 4000000000u);
  EXPECT_EQ(all[0].get<cmd::Fill>().x, 255);
  const auto a = all[1].get<cmd::AlphaFill>();
  EXPECT_EQ(a.width, 256);
  EXPECT_EQ(a.alpha_offset, 0xFFFFFFF0u);
  EXPECT_EQ(a.attrs_idx, 17u);
  EXPECT_EQ(all[2].get<cmd::PushBuf>().kind, LayerKind::clip(0xFFFFFFFFu));
  EXPECT_TRUE(all[2].get<cmd::PushBuf>().flag);
  EXPECT_EQ(all[4].get<cmd::ClipFill>().width, 256);
  const auto cs = all[5].get<cmd::ClipStrip>();
  EXPECT_EQ(cs.x + cs.width, 256);
  EXPECT_EQ(cs.alpha_offset, 4096u);
  EXPECT_EQ(all[6].get<cmd::PushZeroClip>().layer_id, 77u);
  EXPECT_EQ(all[8].filter().layer_id, 9u);
  EXPECT_EQ(all[9].get<cmd::Blend>().mode, (BlendMode{MixMode::Luminosity, ComposeMode::PlusLighter}));
  EXPECT_EQ(all[10].get<cmd::Opacity>().value, 0.25f);
  EXPECT_TRUE(all[11].mask().mask.same_as(m));
  EXPECT_THROW((void)all[0].get<cmd::AlphaFill>(), InternalError);
  EXPECT_THROW((void)all[3].filter(), InternalError);

  // Copies share the filter graph and the mask; dropping the commands
  // releases them.
  EXPECT_EQ(f.graph.use_count(), 2);
  std::vector<Cmd> copy = all;
  EXPECT_EQ(f.graph.use_count(), 3);
  EXPECT_EQ(copy[8].filter().filter.graph.get(), f.graph.get());
  Cmd moved = std::move(copy[8]);
  EXPECT_EQ(f.graph.use_count(), 3);
  copy[8] = moved;  // assigned back over the moved-from command
  EXPECT_EQ(f.graph.use_count(), 4);
  moved = all[0];
  EXPECT_EQ(f.graph.use_count(), 3);
  copy.clear();
  EXPECT_EQ(f.graph.use_count(), 2);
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

// ---- filter layers ----

constexpr std::size_t kPushZeroClip = 6, kPopZeroClip = 7, kFilter = 8;

Filter blur_filter(bezier::Rect expansion) {
  auto g = std::make_shared<FilterGraph>();
  g->primitives.push_back(primitive::GaussianBlur{2, EdgeMode::None});
  g->expansion_rect = expansion;
  return {g};
}

// The tiles holding a `Filter` command, as a box (empty when none).
WideTilesBbox filtered_tiles(const Wide& w) {
  WideTilesBbox b = WideTilesBbox::empty_union();
  for (const auto& t : w.tiles)
    for (const auto& c : t.cmds)
      if (is<cmd::Filter>(c)) {
        const auto tx = static_cast<std::uint16_t>(t.x / 256), ty = static_cast<std::uint16_t>(t.y / 4);
        b.union_with({{tx, ty, static_cast<std::uint16_t>(tx + 1), static_cast<std::uint16_t>(ty + 1)}});
      }
  return b;
}

void expect_balanced(const Wide& w) {
  for (const auto& t : w.tiles) {
    EXPECT_EQ(t.n_zero_clip, 0u);
    EXPECT_EQ(t.n_clip, 0u);
    EXPECT_EQ(t.n_bufs, 0u);
    EXPECT_EQ(t.layer_ids.size(), 1u);
  }
  EXPECT_EQ(w.filter_node_stack, std::vector<std::uint64_t>{0});
  EXPECT_EQ(w.clipped_filter_layer_depth, 0u);
  EXPECT_EQ(w.layers_needing_buf_stack.len, 0u);
}

TEST(Wide, FilterLayerCommandsRangesAndNode) {
  // 4 x 4 wide tiles. The layer draws into tile (1, 1) only; its filter
  // reaches one pixel left and right, so one tile on either side.
  PaintTable paints;
  Wide w(1024, 16);
  RenderGraph g;
  g.reset(1024, 16);
  const Filter f = blur_filter({-1, 0, 1, 0});
  w.push_layer(5, std::nullopt, {}, 1.0f, std::nullopt, f, {}, &g);
  EXPECT_EQ(w.filter_node_stack, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_TRUE(g.has_filters);
  for (const auto& t : w.tiles) EXPECT_TRUE(t.cmds.empty());  // buffers are pushed lazily
  w.add_alpha_fill(1, 1, {0, 8, 0, add_attrs(w, kHalf)});
  w.add_fill(1, 1, {8, 100, add_attrs(w, kHalf)}, paints);
  w.layer_stack.back().wtile_bbox = {{1, 1, 2, 2}};  // what the path generator records
  w.pop_layer(&g);

  const WideTile& drawn = w.get(1, 1);
  ASSERT_EQ(kinds(drawn), (std::vector<std::size_t>{kPushBuf, kAlphaFill, kFill, kFilter, kBlend, kPopBuf}));
  EXPECT_EQ(drawn.cmds[0].get<cmd::PushBuf>().kind, LayerKind::filtered(5));
  const cmd::Filter& fc = drawn.cmds[3].filter();
  EXPECT_EQ(fc.layer_id, 5u);
  EXPECT_EQ(fc.filter.graph.get(), f.graph.get());  // shared, not copied
  // The filter stage's spans: the whole layer from its push to its pop, and
  // the drawing inside it.
  auto ranges = w.get(1, 1).layer_cmd_ranges;
  ASSERT_NE(ranges.find(5), nullptr);
  ASSERT_NE(ranges.find(0), nullptr);
  EXPECT_EQ(*ranges.find(5), (LayerCommandRanges{{0, 6}, {1, 3}}));
  EXPECT_EQ(*ranges.find(0), (LayerCommandRanges{{0, 6}, {0, 6}}));

  // Tiles the filter reaches without drawing get the buffer forced.
  for (std::uint16_t x : {0, 2}) {
    EXPECT_EQ(kinds(w.get(x, 1)), (std::vector<std::size_t>{kPushBuf, kFilter, kBlend, kPopBuf})) << x;
    auto r = w.get(x, 1).layer_cmd_ranges;
    ASSERT_NE(r.find(5), nullptr) << x;
    EXPECT_EQ(*r.find(5), (LayerCommandRanges{{0, 4}, {1, 1}})) << x;
  }
  EXPECT_EQ(filtered_tiles(w), (WideTilesBbox{{0, 1, 3, 2}}));
  for (const auto& t : w.tiles) EXPECT_EQ(t.had_filter_layer, t.y == 4 && t.x < 768) << t.x << "," << t.y;

  ASSERT_EQ(g.nodes.size(), 2u);
  const auto& node = std::get<FilterLayerNode>(g.nodes[1].kind);
  EXPECT_EQ(node.layer_id, 5u);
  EXPECT_EQ(node.wtile_bbox, (WideTilesBbox{{0, 1, 3, 2}}));
  ASSERT_EQ(g.edges.size(), 1u);
  EXPECT_EQ(g.edges[0].from, 1u);
  EXPECT_EQ(g.edges[0].to, 0u);
  EXPECT_EQ(g.edges[0].layer_id, 5u);
  EXPECT_EQ(g.node_execution_order, std::vector<std::uint64_t>{1});
  expect_balanced(w);

  // A tile a filter layer was closed over keeps its commands under a later
  // opaque full-tile fill; a tile outside takes it as its background.
  const auto opaque = add_attrs(w, kOpaque);
  w.add_fill(1, 1, {0, 256, opaque}, paints);
  w.add_fill(3, 1, {0, 256, opaque}, paints);
  EXPECT_EQ(w.get(1, 1).cmds.size(), 7u);
  EXPECT_TRUE(w.get(3, 1).cmds.empty());
  EXPECT_EQ(w.get(3, 1).bg.premul_u8, kOpaque.premul_u8);
  // A reset forgets the filter layer and releases the filter its commands
  // held: the shortcut works there again.
  w.reset();
  EXPECT_EQ(f.graph.use_count(), 2);  // `f` and the render graph's node
  g.reset(1024, 16);
  EXPECT_EQ(f.graph.use_count(), 1);
  w.attrs.fill.push_back({0, kOpaque, {}, std::nullopt, 0});
  w.add_fill(1, 1, {0, 256, 0}, paints);
  EXPECT_TRUE(w.get(1, 1).cmds.empty());
}

TEST(Wide, FilterLayerBoxesGrowByTheMappedExpansion) {
  // 4 x 4 wide tiles; the layer drew into tile (1, 1) unless `drawn` is off.
  struct Case {
    const char* name;
    bezier::Affine transform;
    bezier::Rect expansion;
    WideTilesBbox want;  // empty: no tile gets a filter command
    bool drawn = true;
    std::optional<bezier::Rect> outer_clip = std::nullopt;
  };
  const Case cases[] = {
      {"no expansion", {}, {0, 0, 0, 0}, {{1, 1, 2, 2}}},
      {"pixels to whole tiles, saturating at 0", {}, {-10, -5, 300, 2}, {{0, 0, 4, 3}}},
      {"a rectangle right of the origin widens only right and down", {}, {5, 5, 6, 6}, {{1, 1, 3, 4}}},
      {"scaled by 2", bezier::Affine::scale(2, 2), {-1, -1, 1, 1}, {{0, 0, 3, 3}}},
      {"translation is ignored", bezier::Affine::translate(1000, 1000), {0, 0, 0, 0}, {{1, 1, 2, 2}}},
      {"translation ignored, margins kept", bezier::Affine::translate(-1000, 1000), {-1, -1, 1, 1}, {{0, 0, 3, 3}}},
      {"unrotated reach to the right", {}, {0, 0, 512, 0}, {{1, 1, 4, 2}}},
      {"rotated by 90 degrees the same reach goes down", {0, 1, -1, 0, 0, 0}, {0, 0, 512, 0}, {{1, 1, 2, 4}}},
      {"huge reach clamps to the canvas", {}, {-1e9, -1e9, 1e9, 1e9}, {{0, 0, 4, 4}}},
      {"huge reach inside a clip clamps to the clip's box", {}, {-1e9, -1e9, 1e9, 1e9}, {{1, 0, 3, 2}}, true,
       bezier::Rect{300, 0, 700, 8}},
      {"nothing drawn", {}, {-10, -10, 10, 10}, WideTilesBbox::empty_union(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wide w(1024, 16);
    RenderGraph g;
    g.reset(1024, 16);
    std::vector<Strip> clip;
    if (c.outer_clip) {
      clip = rect_strips(1024, 16, *c.outer_clip);
      w.push_layer(1, std::span<const Strip>(clip), {}, 1.0f, std::nullopt, std::nullopt, {}, &g);
    }
    w.push_layer(2, std::nullopt, {}, 1.0f, std::nullopt, blur_filter(c.expansion), c.transform, &g);
    if (c.drawn) {
      w.add_alpha_fill(1, 1, {0, 8, 0, add_attrs(w, kHalf)});
      w.layer_stack.back().wtile_bbox = {{1, 1, 2, 2}};
    }
    w.pop_layer(&g);
    const auto& node = std::get<FilterLayerNode>(g.nodes.back().kind);
    if (c.want.is_empty()) {
      EXPECT_TRUE(node.wtile_bbox.is_empty());
      EXPECT_TRUE(filtered_tiles(w).is_empty());
      for (const auto& t : w.tiles) EXPECT_TRUE(t.cmds.empty());
    } else {
      EXPECT_EQ(node.wtile_bbox, c.want);
      EXPECT_EQ(filtered_tiles(w), c.want);
    }
    // An enclosing layer's box grows by the filtered box.
    if (c.outer_clip) {
      EXPECT_EQ(w.layer_stack.back().wtile_bbox, c.want);
      w.pop_layer(&g);
    }
    expect_balanced(w);
  }
}

TEST(Wide, NestedFilterLayersLinkTheirNodesAndCloseInnerFirst) {
  Wide w(1024, 16);
  RenderGraph g;
  g.reset(1024, 16);
  w.push_layer(1, std::nullopt, {}, 1.0f, std::nullopt, blur_filter({}), {}, &g);
  // The inner filter reaches 300 pixels left: two tiles.
  w.push_layer(2, std::nullopt, {}, 1.0f, std::nullopt, blur_filter({-300, 0, 0, 0}), {}, &g);
  EXPECT_EQ(w.filter_node_stack, (std::vector<std::uint64_t>{0, 1, 2}));
  w.add_alpha_fill(2, 1, {0, 8, 0, add_attrs(w, kHalf)});
  w.layer_stack.back().wtile_bbox = {{2, 1, 3, 2}};
  w.pop_layer(&g);
  EXPECT_EQ(w.layer_stack.back().wtile_bbox, (WideTilesBbox{{0, 1, 3, 2}}));
  w.pop_layer(&g);

  ASSERT_EQ(g.edges.size(), 2u);
  EXPECT_EQ(g.edges[0].from, 1u);
  EXPECT_EQ(g.edges[0].to, 0u);
  EXPECT_EQ(g.edges[1].from, 2u);
  EXPECT_EQ(g.edges[1].to, 1u);  // to the enclosing filter layer, not the root
  EXPECT_EQ(g.edges[1].layer_id, 2u);
  EXPECT_EQ(g.node_execution_order, (std::vector<std::uint64_t>{2, 1}));
  EXPECT_EQ(std::get<FilterLayerNode>(g.nodes[1].kind).wtile_bbox, (WideTilesBbox{{0, 1, 3, 2}}));
  EXPECT_EQ(std::get<FilterLayerNode>(g.nodes[2].kind).wtile_bbox, (WideTilesBbox{{0, 1, 3, 2}}));

  const std::vector<std::size_t> nested = {kPushBuf, kPushBuf, kFilter, kBlend, kPopBuf, kFilter, kBlend, kPopBuf};
  std::vector<std::size_t> drawn = nested;
  drawn.insert(drawn.begin() + 2, kAlphaFill);
  EXPECT_EQ(kinds(w.get(2, 1)), drawn);
  EXPECT_EQ(kinds(w.get(0, 1)), nested);
  EXPECT_EQ(kinds(w.get(1, 1)), nested);
  const WideTile& t = w.get(2, 1);
  EXPECT_EQ(t.cmds[0].get<cmd::PushBuf>().kind, LayerKind::filtered(1));
  EXPECT_EQ(t.cmds[1].get<cmd::PushBuf>().kind, LayerKind::filtered(2));
  EXPECT_EQ(t.cmds[3].get<cmd::Filter>().layer_id, 2u);
  EXPECT_EQ(t.cmds[6].get<cmd::Filter>().layer_id, 1u);
  // The outer layer's drawing is the inner layer, from its push to its pop.
  auto ranges = t.layer_cmd_ranges;
  ASSERT_NE(ranges.find(1), nullptr);
  ASSERT_NE(ranges.find(2), nullptr);
  EXPECT_EQ(*ranges.find(1), (LayerCommandRanges{{0, 9}, {1, 6}}));
  EXPECT_EQ(*ranges.find(2), (LayerCommandRanges{{1, 6}, {2, 3}}));
  expect_balanced(w);
}

TEST(Wide, ClippedFilterLayerForcesItsBufferAndMarksZeroClips) {
  // 3 x 2 wide tiles; the clip covers pixel columns 100..600 of rows 0..3:
  // tiles (0, 0) and (2, 0) lie on its edge, (1, 0) inside, row 1 outside.
  Wide w(768, 8);
  RenderGraph g;
  g.reset(768, 8);
  const auto strips = rect_strips(768, 8, {100, 0, 600, 4});
  w.push_layer(5, std::span<const Strip>(strips), {}, 1.0f, std::nullopt, blur_filter({}), {}, &g);
  EXPECT_EQ(w.clipped_filter_layer_depth, 1u);
  EXPECT_EQ(w.drawing_bbox(), w.viewport());
  for (const auto& t : w.tiles) {
    EXPECT_TRUE(t.in_clipped_filter_layer);
    ASSERT_FALSE(t.cmds.empty());
    EXPECT_EQ(t.cmds[0].get<cmd::PushBuf>().kind, LayerKind::filtered(5));
  }
  EXPECT_EQ(w.get(0, 0).n_clip, 1u);
  EXPECT_EQ(w.get(1, 0).n_clip, 0u);
  EXPECT_EQ(w.get(1, 1).n_zero_clip, 1u);
  EXPECT_EQ(w.get(1, 1).cmds[1].get<cmd::PushZeroClip>().layer_id, 5u);
  // A tile outside the clip still takes drawing: the fine stage brackets it.
  const auto a = add_attrs(w, kHalf);
  w.add_alpha_fill(1, 1, {0, 8, 0, a});
  w.add_alpha_fill(0, 0, {100, 8, 0, a});
  w.layer_stack.back().wtile_bbox = {{0, 0, 2, 2}};
  w.pop_layer(&g);

  struct Want {
    std::uint16_t x, y;
    std::vector<std::size_t> kinds;
  };
  const Want wants[] = {
      {1, 0, {kPushBuf, kFilter, kBlend, kPopBuf}},
      {2, 0, {}},  // both buffers received nothing and vanish
      {0, 1, {kPushBuf, kPushZeroClip, kFilter, kPopZeroClip, kBlend, kPopBuf}},
      {1, 1, {kPushBuf, kPushZeroClip, kAlphaFill, kFilter, kPopZeroClip, kBlend, kPopBuf}},
      {2, 1, {kPushBuf, kPushZeroClip, kPopZeroClip, kBlend, kPopBuf}},
  };
  for (const auto& want : wants) EXPECT_EQ(kinds(w.get(want.x, want.y)), want.kinds) << want.x << "," << want.y;
  // The edge tile: layer and clip buffers, the drawing and the filter inside
  // the clip buffer, the clip's coverage, then both pops.
  const auto edge = kinds(w.get(0, 0));
  ASSERT_GE(edge.size(), 8u);
  EXPECT_EQ(std::vector<std::size_t>(edge.begin(), edge.begin() + 4),
            (std::vector<std::size_t>{kPushBuf, kPushBuf, kAlphaFill, kFilter}));
  EXPECT_EQ(std::vector<std::size_t>(edge.end() - 3, edge.end()), (std::vector<std::size_t>{kPopBuf, kBlend, kPopBuf}));
  for (std::size_t i = 4; i + 3 < edge.size(); ++i) EXPECT_TRUE(edge[i] == kClipStrip || edge[i] == kClipFill) << i;
  expect_balanced(w);

  // A reset in the middle of a clipped filter layer leaves nothing open.
  w.push_layer(6, std::span<const Strip>(strips), {}, 1.0f, std::nullopt, blur_filter({}), {}, &g);
  w.reset();
  g.reset(768, 8);
  for (const auto& t : w.tiles) {
    EXPECT_TRUE(t.cmds.empty());
    EXPECT_FALSE(t.in_clipped_filter_layer);
  }
  EXPECT_TRUE(w.clip_stack.empty());
  EXPECT_TRUE(w.layer_stack.empty());
  expect_balanced(w);
  EXPECT_EQ(g.nodes.size(), 1u);
  EXPECT_FALSE(g.has_filters);
}

TEST(Wide, PopOfTheRootBufferIsAProgrammingError) {
  Wide w(256, 4);
  EXPECT_THROW(w.get(0, 0).pop_buf(), InternalError);
  EXPECT_THROW(w.pop_clip(), InternalError);
}

}  // namespace
}  // namespace sarnitex::fennic_common
