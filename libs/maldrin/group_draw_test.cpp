// Group layers on the raster device: erase passes, group flags, knockout
// pass records and blend modes; the soft-mask cache and the off-screen
// budget.
#include <gtest/gtest.h>

#include "maldrin/device_test_util.hpp"
#include "maldrin/offscreen_budget.hpp"
#include "maldrin/soft_mask_render.hpp"
#include "maldrin_interpret/thread_state.hpp"

namespace sarnitex::maldrin {
namespace {

using namespace testing;
namespace fc = sarnitex::fennic_common;

TEST(GroupLayers, EraseModeOnlyCountsGroups) {
  RasterDevice d = make_device(16, 16);
  d.push_group_layer(nullptr, 0, 1.0f);
  d.erase_mode = true;
  d.push_group_layer(nullptr, 1, 0.5f);
  d.flag_knockout_layer();  // the skipped group's, not the layer below
  d.push_group_layer(nullptr, 0, 1.0f);
  EXPECT_EQ(d.skipped_groups, 2u);
  EXPECT_EQ(d.layer_kinds, std::vector<std::uint8_t>{0});
  EXPECT_EQ(d.canvas.dispatcher().wide().layer_stack.size(), 1u);
  d.pop_transparency_group();
  d.pop_transparency_group();
  d.erase_mode = false;
  EXPECT_EQ(d.skipped_groups, 0u);
  EXPECT_EQ(d.layer_kinds.size(), 1u);
  d.pop_transparency_group();
  EXPECT_TRUE(d.layer_kinds.empty());
  EXPECT_TRUE(d.canvas.dispatcher().wide().layer_stack.empty());
}

TEST(GroupLayers, GroupFlagsInheritFromEnclosingGroups) {
  RasterDevice d = make_device(16, 16);
  d.push_group_layer(nullptr, 0, 1.0f);  // top level, Normal: 0
  d.push_group_layer(nullptr, 0, 0.5f);  // opacity alone does not flag
  d.push_group_layer(nullptr, 1, 1.0f);  // Multiply: 1
  d.push_group_layer(nullptr, 0, 1.0f);  // Normal inside a flagged group: 1
  EXPECT_EQ(d.group_flags, (std::vector<std::uint8_t>{0, 0, 1, 1}));
  for (int i = 0; i < 4; ++i) d.pop_transparency_group();
  EXPECT_TRUE(d.group_flags.empty());
}

// A knockout pass draws with copy; a group of another blend mode met in
// the pass clears its area (destination-out) and is noted for a pass of
// its own; the pass answers the modes it met.
TEST(GroupLayers, KnockoutPassRecordsOtherBlendModes) {
  RasterDevice d = make_device(16, 16);
  d.push_group_layer(nullptr, 0, 1.0f);
  d.push_transparency_group(1.0f, nullptr, 0);
  d.flag_knockout_layer();
  d.begin_knockout_pass(0);
  EXPECT_TRUE(d.inside_flagged_layer());
  d.set_blend_mode(1);
  EXPECT_EQ(d.canvas.blend_mode(), (fc::BlendMode{fc::MixMode::Normal, fc::ComposeMode::Copy}));
  EXPECT_EQ(d.knockout_records.back().current_blend, 1);
  d.push_transparency_group(1.0f, nullptr, 2);  // Screen: cleared here
  EXPECT_EQ(d.canvas.dispatcher().wide().layer_stack.back().blend_mode,
            (fc::BlendMode{fc::MixMode::Normal, fc::ComposeMode::DestOut}));
  EXPECT_EQ(d.group_flags.back(), 1);
  d.pop_transparency_group();
  d.push_transparency_group(0.5f, nullptr, 0);  // the pass's own mode: an ordinary layer
  EXPECT_EQ(d.canvas.dispatcher().wide().layer_stack.back().blend_mode, fc::BlendMode{});
  EXPECT_FLOAT_EQ(d.canvas.dispatcher().wide().layer_stack.back().opacity, 0.5f);
  d.pop_transparency_group();
  EXPECT_EQ(d.end_knockout_pass(), std::vector<mi::BlendMode>{2});
  EXPECT_TRUE(d.knockout_records.empty());
  d.pop_transparency_group();
  EXPECT_EQ(d.end_knockout_pass(), std::vector<mi::BlendMode>{});
  d.set_blend_mode(1);
  EXPECT_EQ(d.canvas.blend_mode(), (fc::BlendMode{fc::MixMode::Multiply, fc::ComposeMode::SrcOver}));
  d.pop_transparency_group();
}

TEST(GroupLayers, PrepassIsEraseMode) {
  RasterDevice d = make_device(8, 8);
  EXPECT_FALSE(d.in_knockout_prepass());
  d.begin_knockout_prepass();
  EXPECT_TRUE(d.in_knockout_prepass());
  EXPECT_TRUE(d.erase_mode);
  d.end_knockout_prepass();
  EXPECT_FALSE(d.erase_mode);
}

fc::Mask mask_of(std::size_t n, std::uint8_t v) {
  return fc::Mask(std::vector<std::uint8_t>(n, v), static_cast<std::uint16_t>(n), 1);
}

TEST(SoftMaskCacheTest, LeastRecentlyUsedGoFirstWithinTheLimit) {
  SoftMaskCache cache(100);
  const mi::CacheKey a{1, 0}, b{2, 0}, c{3, 0}, big{4, 0};
  cache.insert(a, mask_of(40, 1));
  cache.insert(b, mask_of(40, 2));
  ASSERT_TRUE(cache.find(a));  // a is now the most recent
  cache.insert(c, mask_of(40, 3));
  EXPECT_TRUE(cache.find(a));
  EXPECT_FALSE(cache.find(b));
  EXPECT_TRUE(cache.find(c));
  EXPECT_EQ(cache.bytes(), 80u);
  // A mask over the limit on its own is kept alone.
  cache.insert(big, mask_of(150, 4));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.find(big)->data()[0], 4);
  cache.insert(a, mask_of(40, 5));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.find(a)->data()[0], 5);
  EXPECT_EQ(cache.bytes(), 40u);
}

TEST(OffscreenBudgetTest, LiveCanvasesShareOneGibibyte) {
  mi::interpreter_thread_state().limit_reached = false;
  const std::uint64_t base = offscreen_bytes_live();
  {
    auto first = OffscreenReservation::take(kOffscreenBudget / 2);
    ASSERT_TRUE(first);
    fennic_cpu::RenderCanvas canvas(64, 64, test_settings());
    first->attach(canvas);
    // The canvas counts what it records beside the reservation.
    EXPECT_EQ(offscreen_bytes_live(), base + kOffscreenBudget / 2 + 2 * 64 * 64);
    EXPECT_FALSE(OffscreenReservation::take(kOffscreenBudget / 2));
    EXPECT_TRUE(mi::interpreter_thread_state().limit_reached);
    auto second = OffscreenReservation::take(kOffscreenBudget / 4);
    EXPECT_TRUE(second);
    first->detach();
  }
  EXPECT_EQ(offscreen_bytes_live(), base);
  EXPECT_TRUE(OffscreenReservation::take(kOffscreenBudget - base));
  mi::interpreter_thread_state().limit_reached = false;
}

}  // namespace
}  // namespace sarnitex::maldrin
