#include "maldrin_interpret/interpreter_context.hpp"

#include <limits>

namespace sarnitex::maldrin_interpret {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

CacheKey optional_content_key(const InterpreterSettings& settings) {
  SipHasher13 h;
  h.write_counted(support::as_bytes(std::string_view("optional content")));
  h.write_u64(settings.apply_view_usage ? 1 : 0);
  h.write_u64(settings.visibility_overrides.size());
  for (const auto& [ref, show] : settings.visibility_overrides) {
    h.write_u64(ref.number);
    h.write_u64(ref.generation);
    h.write_u64(show ? 1 : 0);
  }
  return h.finish();
}

}  // namespace

std::shared_ptr<const OptionalContent> cached_optional_content(const InterpreterCache& cache,
                                                               const InterpreterSettings& settings) {
  const auto found = cache.get<std::shared_ptr<const OptionalContent>>(optional_content_key(settings));
  return found && *found ? **found : nullptr;
}

std::shared_ptr<const OptionalContent> document_optional_content(const InterpreterCache& cache,
                                                                 const maldrin_syntax::SyntaxDict* catalog,
                                                                 const InterpreterSettings& settings) {
  const CacheKey key = optional_content_key(settings);
  if (const auto found = cache.get<std::shared_ptr<const OptionalContent>>(key); found && *found) return **found;
  // Two threads that miss both build; the later store wins and both
  // results are equal.
  auto built = std::make_shared<const OptionalContent>(
      OptionalContent::from_catalog(catalog, settings.apply_view_usage, settings.visibility_overrides));
  cache.insert<std::shared_ptr<const OptionalContent>>(key, built);
  return built;
}

std::uint64_t GraphicsState::saved_size() const {
  std::uint64_t bytes = sizeof(GraphicsState);
  bytes = saturating_add(bytes, saturating_mul(4, dash_array.size()));
  bytes = saturating_add(bytes, clip_kinds.size());
  bytes = saturating_add(bytes, saturating_mul(sizeof(bezier::PathEl), text_clip_path.size()));
  return bytes;
}

InterpreterContext InterpreterContext::create(const bezier::Affine& initial_transform, const bezier::Rect& clip_box,
                                              InterpreterCache cache, maldrin_syntax::SyntaxDocumentData* document,
                                              InterpreterSettings settings) {
  InterpreterThreadState& thread = interpreter_thread_state();
  thread = InterpreterThreadState{};
  thread.image_budget = settings.image_budget;
  return with_state(initial_transform, clip_box, std::move(cache), document, std::move(settings),
                    GraphicsState::initial(initial_transform), 0);
}

InterpreterContext InterpreterContext::with_state(const bezier::Affine& initial_transform, const bezier::Rect& clip_box,
                                                  InterpreterCache cache, maldrin_syntax::SyntaxDocumentData* document,
                                                  InterpreterSettings settings, GraphicsState initial_state,
                                                  std::uint32_t depth) {
  InterpreterContext context(std::move(cache), std::move(settings));
  context.document_ = document;
  context.states_.push_back(std::move(initial_state));
  context.transform_stack_.push_back(initial_transform);
  context.clip_boxes.push_back(clip_box);
  context.form_depth = depth;
  context.optional_content = cached_optional_content(context.cache_, context.settings_);
  return context;
}

void InterpreterContext::save_state(SaveKind kind) {
  if (states_.empty()) return;
  const std::uint64_t bytes = state().saved_size();
  if (kind == SaveKind::Operator &&
      (counted_saves_ > 0 || states_.size() > kMaxSavedLevels || saturating_add(saved_bytes_, bytes) > kMaxSavedBytes)) {
    // Nothing is copied: the matching Q only unwinds the clips made since.
    saves_.push_back(Save{true, state().clip_kinds.size(), 0});
    ++counted_saves_;
    interpreter_thread_state().limit_reached = true;
    return;
  }
  states_.push_back(state());
  saved_bytes_ = saturating_add(saved_bytes_, bytes);
  saves_.push_back(Save{false, 0, bytes});
}

GroupSnapshot InterpreterContext::group_snapshot(std::optional<maldrin_syntax::SyntaxObjRef> first_ref,
                                                std::optional<maldrin_syntax::SyntaxObjRef> second_ref) const {
  GroupSnapshot snapshot{state().clone(), transform_stack_.empty() ? bezier::Affine::identity() : transform_stack_.back(),
                         clip_boxes.empty() ? bezier::Rect{0, 0, 1, 1} : clip_boxes.back(), cache_,
                         std::make_shared<const InterpreterSettings>(settings_), document_, {first_ref, second_ref},
                         form_depth, nullptr, nullptr};
  snapshot.state.clip_kinds.clear();
  return snapshot;
}

void InterpreterContext::concat_transform(const bezier::Affine& matrix) { state().ctm = state().ctm * matrix; }

bool draw_guard_enter(std::optional<maldrin_syntax::SyntaxObjRef> object) {
  if (!object) return true;
  InterpreterThreadState& thread = interpreter_thread_state();
  for (const maldrin_syntax::SyntaxObjRef& drawing : thread.drawing) {
    if (drawing == *object) {
      thread.limit_reached = true;
      return false;
    }
  }
  thread.drawing.push_back(*object);
  return true;
}

void draw_guard_leave(std::optional<maldrin_syntax::SyntaxObjRef> object) {
  if (!object) return;
  InterpreterThreadState& thread = interpreter_thread_state();
  if (!thread.drawing.empty() && thread.drawing.back() == *object) thread.drawing.pop_back();
}

}  // namespace sarnitex::maldrin_interpret
