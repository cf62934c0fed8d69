#include "maldrin_interpret/interpreter_context.hpp"

#include <gtest/gtest.h>

namespace sarnitex::maldrin_interpret {
namespace {

using bezier::Affine;
using maldrin_syntax::SyntaxObjRef;

struct ClipCounter {
  int pops = 0;
  int masks = 0;
  void pop_clip_path() { ++pops; }
  void set_soft_mask(const SharedSoftMask&) { ++masks; }
};

InterpreterContext page_context(const Affine& ctm = Affine::identity()) {
  return InterpreterContext::create(ctm, bezier::Rect{0, 0, 612, 792}, new_interpreter_cache(), nullptr, {});
}

// Records a clip made at the current level, as clipping does.
void add_clip(InterpreterContext& context, bool pushed) {
  context.state().clip_kinds.push_back(pushed ? 1 : 0);
  if (pushed) context.clip_boxes.push_back(bezier::Rect{1, 1, 2, 2});
}

TEST(InterpreterContext, InitialStateStrokesAndFillsBlack) {
  const Affine page{1, 0, 0, -1, 0, 792};
  InterpreterContext context = page_context(page);
  const GraphicsState& s = context.state();
  EXPECT_EQ(s.ctm, page);
  EXPECT_EQ(context.base_transform(), page);
  EXPECT_EQ(s.line_width, 1);
  EXPECT_EQ(s.miter_limit, 10);
  EXPECT_EQ(s.line_cap, LineCap::Butt);
  EXPECT_EQ(s.line_join, LineJoin::Miter);
  EXPECT_TRUE(s.dash_array.empty());
  EXPECT_TRUE(s.fill_color_space->get_if<DeviceGray>());
  EXPECT_TRUE(s.stroke_color_space->get_if<DeviceGray>());
  EXPECT_EQ(s.fill_color, ColorComponents(std::initializer_list<float>{0}.begin(), 1));
  EXPECT_EQ(s.stroke_color, ColorComponents(std::initializer_list<float>{0}.begin(), 1));
  EXPECT_EQ(s.fill_alpha, 1);
  EXPECT_EQ(s.horizontal_scaling, 100);
  EXPECT_EQ(s.font_size, 1);
  EXPECT_EQ(context.clip_boxes.size(), 1u);
  EXPECT_EQ(context.levels(), 1u);
  EXPECT_EQ(context.form_depth, 0u);
}

TEST(InterpreterContext, ConcatTransformAppliesTheMatrixFirst) {
  InterpreterContext context = page_context();
  context.concat_transform(Affine{2, 0, 0, 2, 10, 20});
  EXPECT_EQ(context.state().ctm, (Affine{2, 0, 0, 2, 10, 20}));
  context.concat_transform(Affine{2, 0, 0, 2, 10, 20});
  EXPECT_EQ(context.state().ctm, (Affine{4, 0, 0, 4, 30, 60}));
  // A rotation after a translation: the point moves by the old transform.
  InterpreterContext other = page_context(Affine::translate(100, 0));
  other.concat_transform(Affine{0, 1, -1, 0, 0, 0});
  EXPECT_EQ(other.state().ctm.apply({1, 0}), (bezier::Point{100, 1}));
  other.push_transform();
  EXPECT_EQ(other.base_transform(), other.state().ctm);
  other.pop_transform();
  other.pop_transform();  // the initial entry stays
  EXPECT_EQ(other.base_transform(), Affine::translate(100, 0));
}

TEST(InterpreterContext, SaveLevelLimit) {
  InterpreterContext context = page_context();
  ClipCounter device;
  for (std::size_t i = 0; i < kMaxSavedLevels; ++i) context.save_state();
  EXPECT_EQ(context.levels(), kMaxSavedLevels + 1);
  EXPECT_FALSE(interpreter_thread_state().limit_reached);
  // One more is only counted, and so is every q after it.
  context.save_state();
  context.save_state();
  EXPECT_EQ(context.levels(), kMaxSavedLevels + 1);
  EXPECT_EQ(context.counted_saves(), 2u);
  EXPECT_EQ(context.save_depth(), kMaxSavedLevels + 3);
  EXPECT_TRUE(interpreter_thread_state().limit_reached);
  context.state().line_width = 7;  // not undone by the counted saves' restores
  context.restore_state(device);
  context.restore_state(device);
  EXPECT_EQ(context.counted_saves(), 0u);
  EXPECT_EQ(context.levels(), kMaxSavedLevels + 1);
  EXPECT_EQ(context.state().line_width, 7);
  context.restore_state(device);
  EXPECT_EQ(context.levels(), kMaxSavedLevels);
  EXPECT_EQ(context.state().line_width, 1);
  while (context.levels() > 1) context.restore_state(device);
  EXPECT_EQ(context.saved_bytes(), 0u);
  device.masks = 0;
  context.restore_state(device);  // nothing saved: only the mask is handed over again
  EXPECT_EQ(context.levels(), 1u);
  EXPECT_EQ(device.pops, 0);
  EXPECT_EQ(device.masks, 1);
}

TEST(InterpreterContext, SaveByteLimit) {
  InterpreterContext context = page_context();
  ClipCounter device;
  // About 4 MiB a level: the 64 MiB budget runs out long before 4,095 levels.
  context.state().dash_array = DashArray(std::vector<float>(1 << 20, 1.0f).data(), 1 << 20);
  for (int i = 0; i < 20; ++i) context.save_state();
  EXPECT_EQ(context.levels(), 16u);
  EXPECT_EQ(context.counted_saves(), 5u);
  EXPECT_LE(context.saved_bytes(), kMaxSavedBytes);
  EXPECT_TRUE(interpreter_thread_state().limit_reached);
  for (int i = 0; i < 20; ++i) context.restore_state(device);
  EXPECT_EQ(context.levels(), 1u);
  EXPECT_EQ(context.saved_bytes(), 0u);

  // The text clip path counts too.
  InterpreterContext text = page_context();
  text.state().text_clip_path.assign((kMaxSavedBytes / sizeof(bezier::PathEl)) + 1, bezier::PathEl::close());
  text.save_state();
  EXPECT_EQ(text.levels(), 1u);
  EXPECT_EQ(text.counted_saves(), 1u);
}

TEST(InterpreterContext, InternalSavesAlwaysCopyAndRestoreTheirOwnLevel) {
  InterpreterContext context = page_context();
  ClipCounter device;
  for (std::size_t i = 0; i <= kMaxSavedLevels; ++i) context.save_state();
  ASSERT_EQ(context.counted_saves(), 1u);
  // A form drawn now still gets a level of its own: its transform does not
  // leak into the content after it.
  const Affine before = context.state().ctm;
  context.save_state(SaveKind::Internal);
  context.concat_transform(Affine::scale(3, 3));
  context.state().fill_alpha = 0.5f;
  // A q inside it is still only counted.
  context.save_state();
  EXPECT_EQ(context.counted_saves(), 2u);
  context.restore_state(device);
  context.restore_state(device);
  EXPECT_EQ(context.state().ctm, before);
  EXPECT_EQ(context.state().fill_alpha, 1);
  EXPECT_EQ(context.counted_saves(), 1u);
}

TEST(InterpreterContext, RestoreUnwindsOnlyItsOwnClips) {
  InterpreterContext context = page_context();
  ClipCounter device;
  add_clip(context, true);  // the page's own clip
  context.save_state();
  add_clip(context, true);
  add_clip(context, false);
  add_clip(context, true);
  EXPECT_EQ(context.clip_boxes.size(), 4u);
  context.restore_state(device);
  EXPECT_EQ(device.pops, 2);
  EXPECT_EQ(context.clip_boxes.size(), 2u);
  EXPECT_EQ(context.state().clip_kinds.size(), 1u);

  // A counted save: its restore pops the clips made since, nothing else.
  for (std::size_t i = 0; i < kMaxSavedLevels; ++i) context.save_state();
  context.save_state();
  ASSERT_EQ(context.counted_saves(), 1u);
  context.state().line_width = 4;
  add_clip(context, true);
  add_clip(context, false);
  device.pops = 0;
  device.masks = 0;
  context.restore_state(device);
  EXPECT_EQ(device.pops, 1);
  EXPECT_EQ(device.masks, 0);  // a counted save hands no mask over
  EXPECT_EQ(context.state().line_width, 4);
  EXPECT_EQ(context.state().clip_kinds.size(), 1u);
}

TEST(DrawGuard, RefusesAnObjectBeingDrawn) {
  InterpreterContext context = page_context();
  const SyntaxObjRef form{12, 0};
  {
    DrawGuard outer(form);
    EXPECT_TRUE(outer.entered());
    DrawGuard same_number_other_generation(SyntaxObjRef{12, 1});
    EXPECT_TRUE(same_number_other_generation.entered());
    DrawGuard direct(std::nullopt);
    EXPECT_TRUE(direct.entered());
    EXPECT_FALSE(interpreter_thread_state().limit_reached);
    DrawGuard again(form);
    EXPECT_FALSE(again.entered());
    EXPECT_TRUE(interpreter_thread_state().limit_reached);
  }
  EXPECT_TRUE(interpreter_thread_state().drawing.empty());
  // Leaving an object that is not on top changes nothing.
  EXPECT_TRUE(draw_guard_enter(SyntaxObjRef{1, 0}));
  draw_guard_leave(SyntaxObjRef{2, 0});
  EXPECT_EQ(interpreter_thread_state().drawing.size(), 1u);
  draw_guard_leave(SyntaxObjRef{1, 0});
  EXPECT_TRUE(interpreter_thread_state().drawing.empty());
}

TEST(InterpreterContext, OnlyANewPageResetsTheThreadState) {
  InterpreterSettings settings;
  settings.image_budget = 1234;
  InterpreterContext page = InterpreterContext::create(Affine::identity(), {}, new_interpreter_cache(), nullptr, settings);
  InterpreterThreadState& thread = interpreter_thread_state();
  EXPECT_EQ(thread.image_budget, 1234u);
  EXPECT_EQ(thread.content_budget, kDecodedContentBudget);
  thread.limit_reached = true;
  thread.nested_run_count = 7;
  ASSERT_TRUE(draw_guard_enter(SyntaxObjRef{3, 0}));

  InterpreterContext nested = InterpreterContext::with_state(Affine::scale(2, 2), {0, 0, 5, 5}, page.cache(), nullptr,
                                                             page.settings(), page.state(), 3);
  EXPECT_EQ(nested.form_depth, 3u);
  EXPECT_EQ(nested.base_transform(), Affine::scale(2, 2));
  EXPECT_TRUE(thread.limit_reached);
  EXPECT_EQ(thread.nested_run_count, 7u);
  EXPECT_FALSE(draw_guard_enter(SyntaxObjRef{3, 0}));

  page_context();
  EXPECT_FALSE(thread.limit_reached);
  EXPECT_EQ(thread.nested_run_count, 0u);
  EXPECT_TRUE(thread.drawing.empty());
  EXPECT_EQ(thread.image_budget, kDefaultImageBudget);
}

TEST(InterpreterSettings, WarningsAndCancellation) {
  InterpreterSettings settings;
  settings.warn(InterpreterWarning::LimitReached);  // no sink: nothing happens
  std::vector<InterpreterWarning> seen;
  settings.warning_sink = std::make_shared<const WarningSink>([&](InterpreterWarning w) { seen.push_back(w); });
  settings.warn(InterpreterWarning::FallbackColor);
  EXPECT_EQ(seen, std::vector<InterpreterWarning>{InterpreterWarning::FallbackColor});
  EXPECT_FALSE(settings.is_cancelled());
  settings.cancelled = std::make_shared<std::atomic<bool>>(false);
  InterpreterSettings copy = settings;
  settings.cancelled->store(true);
  EXPECT_TRUE(copy.is_cancelled());
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret

namespace sarnitex::maldrin_interpret {
namespace {

TEST(GraphicsState, LineStyleOperandsAndCopies) {
  struct Case {
    std::int64_t operand;
    LineCap cap;
    LineJoin join;
  };
  const Case cases[] = {{0, LineCap::Butt, LineJoin::Miter},  {1, LineCap::Round, LineJoin::Round},
                        {2, LineCap::Square, LineJoin::Bevel}, {3, LineCap::Butt, LineJoin::Miter},
                        {-1, LineCap::Butt, LineJoin::Miter}};
  for (const Case& c : cases) {
    EXPECT_EQ(line_cap_from_operand(c.operand), c.cap) << c.operand;
    EXPECT_EQ(line_join_from_operand(c.operand), c.join) << c.operand;
  }
  GraphicsState source = GraphicsState::default_attributes();
  source.dash_array.push_back(3);
  GraphicsState copy = source.clone();
  source.dash_array.push_back(4);
  source.fill_color[0] = 0.5f;
  EXPECT_EQ(copy.dash_array.size(), 1u);
  EXPECT_EQ(copy.fill_color[0], 0);
  EXPECT_EQ(copy.fill_color_space, source.fill_color_space);  // shared, not copied
}

TEST(GroupSnapshot, CapturesTheStateWithoutItsClips) {
  InterpreterContext context = page_context(Affine::scale(2, 2));
  add_clip(context, true);
  context.concat_transform(Affine::translate(5, 5));
  context.push_transform();
  context.form_depth = 4;
  context.state().fill_alpha = 0.25f;
  const GroupSnapshot snapshot = context.group_snapshot(SyntaxObjRef{7, 0}, std::nullopt);
  EXPECT_TRUE(snapshot.state.clip_kinds.empty());
  EXPECT_EQ(context.state().clip_kinds.size(), 1u);
  EXPECT_EQ(snapshot.state.fill_alpha, 0.25f);
  EXPECT_EQ(snapshot.transform, context.state().ctm);
  EXPECT_EQ(snapshot.clip_bounds.x1, 2);
  EXPECT_EQ(snapshot.depth, 4u);
  EXPECT_EQ(snapshot.caller_refs[0], (SyntaxObjRef{7, 0}));
  EXPECT_FALSE(snapshot.caller_refs[1]);
  ASSERT_TRUE(snapshot.settings);
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
