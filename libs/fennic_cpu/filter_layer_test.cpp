// Filtered layers end to end through the dispatcher: the layer is drawn
// into a buffer of its own, filtered, and composited into what lies below,
// with the results checked against the layer filters run on the same
// pixels by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "fennic_cpu/dispatcher.hpp"
#include "fennic_cpu/filter_stage.hpp"
#include "fennic_cpu/kernels.hpp"
#include "fennic_cpu/testing.hpp"

namespace sarnitex::fennic_cpu {
namespace {

namespace fc = fennic_common;
namespace prim = fc::primitive;
using testing::expect_internal_error;
using testing::LevelTest;

std::vector<bezier::PathEl> rect(double x0, double y0, double x1, double y1) {
  return {bezier::PathEl::move_to({x0, y0}), bezier::PathEl::line_to({x1, y0}), bezier::PathEl::line_to({x1, y1}),
          bezier::PathEl::line_to({x0, y1}), bezier::PathEl::close()};
}

Filter filter_of(std::initializer_list<fc::FilterPrimitive> primitives, bezier::Rect reach = {-64, -64, 64, 64}) {
  auto g = std::make_shared<fc::FilterGraph>();
  for (const auto& p : primitives) g->primitives.push_back(p);
  g->expansion_rect = reach;
  return Filter{std::move(g)};
}

fc::Paint solid(float r, float g, float b, float a) { return fc::PremulColor::from_straight({r, g, b, a}); }

// A dispatcher with its paint table, drawing solid rectangles.
struct Scene {
  SingleThreadedDispatcher d;
  PaintTable paints;
  std::uint16_t w, h;

  Scene(std::uint16_t width, std::uint16_t height, Level level) : d(width, height, level), w(width), h(height) {}

  void fill(double x0, double y0, double x1, double y1, const fc::Paint& p) {
    d.fill_path(rect(x0, y0, x1, y1), FillRule::NonZero, {}, p, {}, std::nullopt, std::nullopt, paints);
  }
  void push(std::optional<Filter> f, const std::vector<bezier::PathEl>* clip = nullptr, float opacity = 1.0f,
            const bezier::Affine& t = {}) {
    d.push_layer(clip, FillRule::NonZero, t, {}, opacity, std::nullopt, std::nullopt, std::move(f));
  }
  std::vector<std::uint32_t> render() {
    std::vector<std::uint32_t> px(std::size_t{w} * h, 0xDEADBEEF);
    d.rasterize({reinterpret_cast<std::uint8_t*>(px.data()), px.size() * 4}, w, h, paints, {});
    return px;
  }
};

// What the layer's content looks like when drawn alone, filtered through
// the layer filters directly (the layer covers the whole picture).
template <class Draw>
std::vector<std::uint32_t> filtered_by_hand(std::uint16_t w, std::uint16_t h, Level level, Draw draw,
                                            const fc::InstantiatedFilter& f) {
  Scene s(w, h, level);
  draw(s);
  LayerBuffer b;
  b.width = w;
  b.height = h;
  b.pixels = s.render();
  FilterScratch scratch;
  run_filter(f, b, scratch);
  return b.pixels;
}

std::uint32_t over(std::uint32_t src, std::uint32_t dst) {
  const std::uint32_t inv = 255 - (src >> 24);
  std::uint32_t out = 0;
  for (int ch = 0; ch < 4; ++ch) {
    const std::uint32_t s = (src >> (8 * ch)) & 255, d = (dst >> (8 * ch)) & 255;
    out |= (s + div255(d * inv)) << (8 * ch);
  }
  return out;
}

class FilterLayers : public LevelTest {};

// Each filter on a layer that covers the picture gives what the filter
// gives on the layer's pixels, pixel for pixel.
TEST_P(FilterLayers, FilteredLayerEqualsTheFilterRunOnItsPixels) {
  const std::uint16_t w = 200, h = 48;
  auto content = [](Scene& s) {
    s.fill(40, 12, 90, 30, solid(1, 0, 0, 1));
    s.fill(70, 20, 130, 40, solid(0, 0.5f, 1, 0.6f));
  };
  const struct {
    const char* name;
    fc::FilterPrimitive primitive;
  } cases[] = {
      {"offset", prim::Offset{7, -3}},
      {"blur", prim::GaussianBlur{2.5f, fc::EdgeMode::None}},
      {"large blur", prim::GaussianBlur{9.0f, fc::EdgeMode::Duplicate}},
      {"drop shadow", prim::DropShadow{4, 5, 2, {0, 0, 0, 0.7f}, fc::EdgeMode::None}},
      {"flood", prim::Flood{{0.2f, 0.4f, 0.6f, 0.5f}}},
  };
  for (const auto& c : cases) {
    const Filter f = filter_of({c.primitive});
    Scene s(w, h, level());
    s.push(f);
    content(s);
    s.d.pop_layer();
    const auto got = s.render();
    const auto want = filtered_by_hand(w, h, level(), content, *fc::instantiate_filter(f, {}));
    EXPECT_EQ(got, want) << c.name;
  }
}

// The filtered layer is composited over the picture below it, with its
// opacity, and drawing after it lands on top.
TEST_P(FilterLayers, FilteredLayerCompositesOverTheBackdrop) {
  const std::uint16_t w = 120, h = 40;
  const fc::Paint back = solid(0, 0, 1, 1), after = solid(0, 1, 0, 1);
  auto content = [](Scene& s) { s.fill(20, 8, 60, 28, solid(1, 0, 0, 1)); };
  const fc::FilterPrimitive blur = prim::GaussianBlur{3, fc::EdgeMode::None};
  Scene s(w, h, level());
  s.fill(0, 0, w, h, back);
  s.push(filter_of({blur}), nullptr, 0.5f);
  content(s);
  s.d.pop_layer();
  s.fill(100, 0, 120, 40, after);
  const auto got = s.render();

  auto layer = filtered_by_hand(w, h, level(), content, *fc::instantiate_filter(filter_of({blur}), {}));
  const std::uint32_t back_px = std::get<fc::PremulColor>(back).premul_u8.to_u32();
  const std::uint8_t half = opacity_byte(level(), 0.5f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint32_t l = 0;
      for (int ch = 0; ch < 4; ++ch) l |= std::uint32_t{div255(((layer[y * w + x] >> (8 * ch)) & 255) * half)} << (8 * ch);
      const std::uint32_t want =
          x >= 100 ? std::get<fc::PremulColor>(after).premul_u8.to_u32() : over(l, back_px);
      ASSERT_EQ(got[y * w + x], want) << x << "," << y;
    }
}

// A clipped filtered layer is filtered first and clipped after: the blur
// of content outside the clip shows inside it, nothing shows outside, not
// even in rows the clip excludes entirely.
TEST_P(FilterLayers, ClippedLayerIsFilteredThenClipped) {
  const std::uint16_t w = 100, h = 64;
  auto content = [](Scene& s) { s.fill(10, 4, 50, 24, solid(1, 0, 0, 1)); };
  const fc::FilterPrimitive blur = prim::GaussianBlur{3, fc::EdgeMode::None};
  const auto clip = rect(0, 28, 100, 44);
  Scene s(w, h, level());
  s.push(filter_of({blur}), &clip);
  content(s);
  s.d.pop_layer();
  const auto got = s.render();
  const auto want = filtered_by_hand(w, h, level(), content, *fc::instantiate_filter(filter_of({blur}), {}));
  bool reached = false;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool inside = y >= 28 && y < 44;
      ASSERT_EQ(got[y * w + x], inside ? want[y * w + x] : 0u) << x << "," << y;
      reached |= inside && got[y * w + x] != 0;
    }
  EXPECT_TRUE(reached) << "the blur should reach into the clip";
}

// Drawing inside a clip layer is clipped as it is drawn, and the filtered
// result is clipped again: nothing shows outside the clip, also where the
// filter's reach extends over tiles the clip excludes entirely.
TEST_P(FilterLayers, FilteredLayerInsideAClipLayer) {
  const std::uint16_t w = 100, h = 64;
  const auto clip = rect(0, 28, 100, 44);
  Scene s(w, h, level());
  s.push(std::nullopt, &clip);
  s.push(filter_of({prim::Offset{0, 10}}));
  s.fill(10, 30, 50, 60, solid(1, 0, 0, 1));
  s.d.pop_layer();
  s.d.pop_layer();
  const auto got = s.render();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool in = x >= 10 && x < 50 && y >= 40 && y < 44;
      ASSERT_EQ(got[y * w + x], in ? 0xFF0000FFu : 0u) << x << "," << y;
    }
}

// A clipped filtered layer inside a clip layer: the outer clip still
// bounds what shows, though the filtered layer's own clip lets all through.
TEST_P(FilterLayers, ClippedFilteredLayerInsideAClipLayer) {
  const std::uint16_t w = 100, h = 64;
  const auto outer = rect(0, 28, 100, 44);
  const auto inner = rect(0, 0, 100, 64);
  Scene s(w, h, level());
  s.push(std::nullopt, &outer);
  s.push(filter_of({prim::Offset{0, 0}}), &inner);
  s.fill(10, 0, 50, 64, solid(1, 0, 0, 1));
  s.d.pop_layer();
  s.d.pop_layer();
  const auto got = s.render();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool in = x >= 10 && x < 50 && y >= 28 && y < 44;
      ASSERT_EQ(got[y * w + x], in ? 0xFF0000FFu : 0u) << x << "," << y;
    }
}

// Tiles between the two parts of a clip are excluded entirely: the
// filtered layer moved into them shows nothing there.
TEST_P(FilterLayers, FilteredLayerInsideATwoPartClip) {
  const std::uint16_t w = 100, h = 64;
  auto clip = rect(0, 0, 100, 8);
  for (const auto& el : rect(0, 40, 100, 48)) clip.push_back(el);
  Scene s(w, h, level());
  s.push(std::nullopt, &clip);
  s.push(filter_of({prim::Offset{0, 16}}));
  s.fill(10, 0, 50, 8, solid(1, 0, 0, 1));
  s.d.pop_layer();
  s.d.pop_layer();
  const auto got = s.render();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(got[y * w + x], 0u) << x << "," << y;
}

// Layers nest: an offset layer inside an offset layer moves by both, and a
// regular group inside a filtered layer is part of what is filtered.
TEST_P(FilterLayers, NestedLayers) {
  const std::uint16_t w = 300, h = 40;  // two tile columns
  Scene s(w, h, level());
  s.push(filter_of({prim::Offset{0, 8}}));
  s.push(filter_of({prim::Offset{230, 0}}));
  s.push(std::nullopt, nullptr, 0.5f);
  s.fill(4, 4, 20, 12, solid(1, 1, 1, 1));
  s.d.pop_layer();
  s.d.pop_layer();
  s.d.pop_layer();
  const auto got = s.render();
  const std::uint32_t half_white = 0x80808080u;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool in = x >= 234 && x < 250 && y >= 12 && y < 20;
      ASSERT_EQ(got[y * w + x], in ? half_white : 0u) << x << "," << y;
    }
}

// The filter's reach, mapped by the layer transform, sets the buffer the
// layer is drawn into: a flood fills the wide tiles the layer covers.
TEST_P(FilterLayers, FloodFillsTheTilesOfTheLayer) {
  const std::uint16_t w = 600, h = 40;
  Scene s(w, h, level());
  s.push(filter_of({prim::Flood{{0, 0, 1, 1}}}, {0, 0, 0, 0}));
  s.fill(10, 10, 20, 18, solid(1, 0, 0, 1));
  s.d.pop_layer();
  const auto got = s.render();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool in = x < 256 && y >= 8 && y < 20;
      ASSERT_EQ(got[y * w + x], in ? 0xFFFF0000u : 0u) << x << "," << y;
    }
}

TEST_P(FilterLayers, UnsupportedFiltersStopWithTheirText) {
  const struct {
    Filter filter;
    const char* text;
  } cases[] = {
      {filter_of({prim::Offset{1, 1}, prim::Offset{2, 2}}),
       "not implemented: Multi-primitive filter graphs are not yet supported"},
      {filter_of({prim::Morphology{}}), "not implemented: Other filter primitives not yet implemented"},
  };
  for (const auto& c : cases) {
    Scene s(64, 16, level());
    s.push(c.filter);
    s.fill(2, 2, 10, 10, solid(1, 0, 0, 1));
    s.d.pop_layer();
    expect_internal_error([&] { s.render(); }, c.text);
  }
}

SARNITEX_ALL_LEVELS(FilterLayers);

// The filtered layer's road gives the same bytes at every level for
// integer kernels (opaque and translucent solid fills, blur, shadow).
TEST(FilterLayerLevels, FallbackEqualsSse) {
  if (!Level::supported(Level(Level::Sse4_2))) GTEST_SKIP() << "no SSE4.2";
  auto draw = [](Level level) {
    Scene s(300, 50, level);
    s.fill(0, 0, 300, 50, solid(1, 1, 0.8f, 1));
    s.push(filter_of({prim::DropShadow{3, 3, 4, {0, 0, 0, 0.5f}, fc::EdgeMode::None}}));
    s.fill(30.3, 10.7, 270.2, 33.1, solid(0.2f, 0.3f, 0.9f, 0.8f));
    s.d.pop_layer();
    return s.render();
  };
  EXPECT_EQ(draw(Level(Level::Fallback)), draw(Level(Level::Sse4_2)));
}

// Random nestings of filtered, clipped, translucent and destructive layers
// with fills between them always render, and the same at Fallback and
// SSE4.2.
TEST(FilterLayerLevels, RandomNestingsRender) {
  if (!Level::supported(Level(Level::Sse4_2))) GTEST_SKIP() << "no SSE4.2";
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
  auto coord = [&](int limit) { return double(next() % (limit * 4)) / 4.0 - 8; };
  for (int round = 0; round < 40; ++round) {
    const std::uint32_t start = seed;
    auto draw = [&](Level level) {
      seed = start;
      Scene s(300, 40, level);
      int open = 0;
      for (int op = 0; op < 24; ++op) {
        const std::uint32_t k = next() % 8;
        if (k < 3 || (k == 7 && open == 0)) {
          s.fill(coord(300), coord(40), coord(300), coord(40), solid(0.9f, 0.1f * k, 0.5f, 0.3f + 0.1f * k));
        } else if (k < 6 && open < 4) {
          const auto clip = rect(coord(300), coord(40), coord(300), coord(40));
          std::optional<Filter> f;
          switch (next() % 4) {
            case 0: f = filter_of({prim::GaussianBlur{float(next() % 6), fc::EdgeMode(next() % 4)}}); break;
            case 1: f = filter_of({prim::Offset{coord(40), coord(20)}}); break;
            case 2: f = filter_of({prim::DropShadow{2, 2, 1.5f, {0, 0, 0, 0.5f}, fc::EdgeMode::None}}); break;
            default: break;
          }
          const BlendMode blend = next() % 3 == 0 ? BlendMode{fc::MixMode::Normal, fc::ComposeMode::DestOut}
                                                  : BlendMode{fc::MixMode(next() % 16), fc::ComposeMode::SrcOver};
          s.d.push_layer(next() % 2 ? &clip : nullptr, FillRule::NonZero, {}, blend, 0.5f + 0.5f * (next() % 2),
                         std::nullopt, std::nullopt, f);
          ++open;
        } else if (open > 0) {
          s.d.pop_layer();
          --open;
        }
      }
      while (open-- > 0) s.d.pop_layer();
      return s.render();
    };
    EXPECT_EQ(draw(Level(Level::Fallback)), draw(Level(Level::Sse4_2))) << "round " << round;
  }
}

}  // namespace
}  // namespace sarnitex::fennic_cpu
