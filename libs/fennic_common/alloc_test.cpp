// Drawing reuses its buffers: a scene drawn a second time allocates nothing.
// This binary counts every allocation through a replaced operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "fennic_common/clip.hpp"
#include "fennic_common/coarse.hpp"
#include "fennic_common/strip_generator.hpp"

namespace {
std::atomic<std::size_t> g_allocations{0};
}

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace sarnitex::fennic_common {
namespace {

// A canvas's drawing state and a scene whose paths and styles are built
// once, so that only drawing is measured.
struct Canvas {
  StripGenerator gen{600, 400, Level::detect()};
  ClipContext clips;
  StripStorage store;
  Wide wide{600, 400};
  bezier::BezPath clip = bezier::BezPath::circle({300, 200}, 180);
  std::vector<bezier::BezPath> paths;
  std::vector<bezier::Stroke> strokes;

  Canvas() {
    for (int i = 0; i < 20; ++i) {
      bezier::BezPath p;
      p.move_to({10.0 + i * 25, 30});
      p.curve_to({40.0 + i * 25, 300}, {i * 13.0, -50}, {300, 390 - i * 7.0});
      p.quad_to({500, 100 + i * 3.0}, {590, 390});
      paths.push_back(p);
      bezier::Stroke st;
      st.width = 1 + i % 5;
      st.join = static_cast<bezier::Join>(i % 3);
      st.start_cap = st.end_cap = static_cast<bezier::Cap>(i % 3);
      if (i % 2) st.dash_pattern = {5, 3, 0, 3};
      strokes.push_back(st);
    }
  }

  void draw_scene() {
    const RectU16 canvas{0, 0, 600, 400};
    wide.reset();
    store.clear();
    // A clip, pushed onto the stack and opened as a layer.
    clips.begin_push();
    gen.fill_path(clip.elements(), bezier::Affine::identity(), FillRule::NonZero, canvas, std::nullopt,
                  clips.temp_storage, std::nullopt);
    clips.finish_push({120, 20, 480, 380});
    const auto cv = clips.current();
    wide.push_layer(1, cv->strips, {MixMode::Multiply, ComposeMode::SrcOver}, 0.5f, std::nullopt, std::nullopt, {});
    wide.attrs.fill.push_back({0, PremulColor::from_straight({1, 0, 0, 1}), {}, std::nullopt, 0});
    // Filled curves, strokes with dashes, and rectangles under the clip.
    for (std::size_t i = 0; i < paths.size(); ++i) {
      store.clear();
      gen.fill_path(paths[i].elements(), bezier::Affine::identity(), i % 2 ? FillRule::EvenOdd : FillRule::NonZero,
                    cv->bbox, std::nullopt, store, cv);
      store.clear();
      gen.stroke_path(paths[i].elements(), strokes[i], {1.5, 0.2, -0.1, 1.2, 5, 5}, cv->bbox, std::nullopt, store, cv);
      store.clear();
      const double x = double(i) * 20.5, y = double(i) * 10.25;
      generate_rect_strips(gen, {x, y, x + 90, y + 30}, store, cv);
      for (std::uint16_t ty = 0; ty < 100; ty += 7) wide.add_alpha_fill(1, ty, {0, 16, 0, 0});
    }
    wide.pop_layer();
    clips.pop();
  }
};

TEST(Allocations, ASceneDrawnTwiceAllocatesNothingTheSecondTime) {
  Canvas c;
  c.draw_scene();
  c.draw_scene();  // warm every buffer to the sizes this scene needs
  const std::size_t before = g_allocations.load();
  c.draw_scene();
  EXPECT_EQ(g_allocations.load() - before, 0u);
}

TEST(Allocations, AFreshWideTileAllocatesNothing) {
  const std::size_t before = g_allocations.load();
  WideTile t(0, 0);
  EXPECT_EQ(g_allocations.load() - before, 0u);
  EXPECT_EQ(t.layer_ids.size(), 1u);
}

TEST(Allocations, AOnePrimitiveFilterGraphKeepsItsPrimitiveInline) {
  FilterGraph g;
  std::size_t before = g_allocations.load();
  g.primitives.push_back(primitive::GaussianBlur{2.5f, EdgeMode::Wrap});
  EXPECT_EQ(g_allocations.load() - before, 0u);
  // A second primitive goes to the heap; both read back in order.
  before = g_allocations.load();
  g.primitives.push_back(primitive::Offset{3, 4});
  EXPECT_GT(g_allocations.load() - before, 0u);
  ASSERT_EQ(g.primitives.size(), 2u);
  EXPECT_EQ(std::get<primitive::GaussianBlur>(g.primitives.front()).std_deviation, 2.5f);
  EXPECT_EQ(std::get<primitive::GaussianBlur>(g.primitives[0]).edge_mode, EdgeMode::Wrap);
  EXPECT_EQ(std::get<primitive::Offset>(g.primitives[1]).dy, 4.0f);
}

}  // namespace
}  // namespace sarnitex::fennic_common
