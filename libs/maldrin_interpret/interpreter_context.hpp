#pragma once
// The state of one interpretation of content besides its content and its
// device: the graphics-state stack with its save limits, the current path,
// the transform and clip bookkeeping, the caller's settings and caches, and
// the per-thread budgets and the draw cycle guard shared by nested runs.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bezier/path.hpp"
#include "maldrin_cmap/cmap.hpp"
#include "maldrin_interpret/cache.hpp"
#include "maldrin_interpret/device.hpp"
#include "maldrin_interpret/font/standard_font.hpp"
#include "maldrin_interpret/graphics_state.hpp"
#include "maldrin_interpret/optional_content.hpp"
#include "maldrin_interpret/thread_state.hpp"
#include "maldrin_syntax/context.hpp"
#include "maldrin_syntax/resources.hpp"

namespace sarnitex::maldrin_syntax {
class SyntaxDocumentData;
}

namespace sarnitex::maldrin_interpret {

class FormXObject;

// Warnings of the content interpreter, as one-byte kinds.
enum class InterpreterWarning : std::uint8_t {
  LimitReached = 2,    // content was skipped at a budget, a nesting limit or a drawing cycle
  FallbackColor = 3,   // a colour that could not be computed was painted in a fallback colour
  BadIndexedTable = 4, // an image's indexed colour table is malformed
};

using WarningSink = std::function<void(InterpreterWarning)>;

inline constexpr std::uint64_t kDefaultImageBudget = std::uint64_t{1} << 30;

// What the caller hands every context; copied into each.
struct InterpreterSettings {
  // Font loading: the bytes of a named CMap (none serves the built-in
  // collection).
  maldrin_cmap::CMapResolver cmap_resolver;
  // Font loading: programs for fonts the document does not embed (none
  // uses the built-in faces).
  FontResolver font_resolver;
  std::shared_ptr<const WarningSink> warning_sink;
  // Another thread may set it; the loop stops before its next operation.
  std::shared_ptr<std::atomic<bool>> cancelled;
  std::uint64_t image_budget = kDefaultImageBudget;
  std::uint8_t options[4] = {};
  // Optional content: apply the default configuration's View usage, then
  // these group states in order (false hides, true shows).
  bool apply_view_usage = false;
  std::vector<std::pair<maldrin_syntax::SyntaxObjRef, bool>> visibility_overrides;

  void warn(InterpreterWarning w) const {
    if (warning_sink && *warning_sink) (*warning_sink)(w);
  }
  bool is_cancelled() const { return cancelled && cancelled->load(std::memory_order_relaxed); }
};

// The document's optional content under these settings (View usage and
// overrides): read from the catalog once per interpreter cache and settings,
// then shared read-only by every context made with that cache.
std::shared_ptr<const OptionalContent> document_optional_content(const InterpreterCache& cache,
                                                                 const maldrin_syntax::SyntaxDict* catalog,
                                                                 const InterpreterSettings& settings);
// What an earlier call made for this cache and settings, if any.
std::shared_ptr<const OptionalContent> cached_optional_content(const InterpreterCache& cache,
                                                               const InterpreterSettings& settings);

// `q` meets the level and byte limits; the saves the interpreter makes
// itself (nested runs, forms, images, shadings) always copy a level, so
// what they change is always undone by their restore.
enum class SaveKind : std::uint8_t { Operator, Internal };

inline constexpr std::size_t kMaxSavedLevels = 4095;
inline constexpr std::uint64_t kMaxSavedBytes = std::uint64_t{64} << 20;
inline constexpr std::uint32_t kMaxFormDepth = 50;

class InterpreterContext {
 public:
  // A top-level run: resets the thread's budgets, counters, flags and
  // drawing stack, then builds the context from the initial state.
  static InterpreterContext create(const bezier::Affine& initial_transform, const bezier::Rect& clip_box,
                                   InterpreterCache cache, maldrin_syntax::SyntaxDocumentData* document,
                                   InterpreterSettings settings);
  // A run nested in a page (glyph procedures, pattern cells, soft-mask
  // groups, groups drawn apart): the thread's state is left as it is.
  static InterpreterContext with_state(const bezier::Affine& initial_transform, const bezier::Rect& clip_box,
                                       InterpreterCache cache, maldrin_syntax::SyntaxDocumentData* document,
                                       InterpreterSettings settings, GraphicsState initial_state,
                                       std::uint32_t depth);

  GraphicsState& state() { return states_.back(); }
  const GraphicsState& state() const { return states_.back(); }
  std::size_t levels() const { return states_.size(); }
  // Saves in force that copied nothing.
  std::size_t counted_saves() const { return counted_saves_; }
  // The depth `Q` compares with the restore floor: levels plus counted saves.
  std::uint64_t save_depth() const { return states_.size() + counted_saves_; }
  std::uint64_t saved_bytes() const { return saved_bytes_; }

  void save_state(SaveKind kind = SaveKind::Operator);

  // Undoes the latest save: clips made since are popped from the device
  // (`pop_clip_path`) and from the clip boxes; a save that copied a level
  // pops it and hands the soft mask of the level below to the device. A
  // save that copied nothing undoes nothing else; without a save in force
  // only the soft mask is handed over again.
  template <class Device>
  void restore_state(Device& device) {
    if (!saves_.empty()) {
      const Save save = saves_.back();
      saves_.pop_back();
      if (save.counted_only) {
        --counted_saves_;
        unwind_clips(device, save.clip_kinds);
        return;
      }
      unwind_clips(device, states_[states_.size() - 2].clip_kinds.size());
      states_.pop_back();
      saved_bytes_ = save.bytes > saved_bytes_ ? 0 : saved_bytes_ - save.bytes;
    }
    device.set_soft_mask(state().soft_mask);
  }

  // `cm`: the matrix is applied first, then the current transform.
  void concat_transform(const bezier::Affine& matrix);
  void push_transform() { transform_stack_.push_back(state().ctm); }
  void pop_transform() {
    if (transform_stack_.size() > 1) transform_stack_.pop_back();
  }
  const bezier::Affine& base_transform() const { return transform_stack_.back(); }

  std::vector<bezier::PathEl> path;
  bezier::Point subpath_start;
  bezier::Point current_point;
  std::vector<bezier::Rect> clip_boxes;
  std::vector<std::uint8_t> visibility;  // 1 visible, 0 hidden
  // The document's hidden groups; none hides nothing.
  std::shared_ptr<const OptionalContent> optional_content;
  std::uint64_t restore_floor = 0;
  std::uint32_t form_depth = 0;
  std::optional<FillRule> pending_clip;
  bool cmyk_paint_flag = false;

  // What a transparency group needs to be interpreted apart, on a context
  // of its own, after this one is gone.
  GroupSnapshot group_snapshot(std::optional<maldrin_syntax::SyntaxObjRef> first_ref,
                               std::optional<maldrin_syntax::SyntaxObjRef> second_ref) const;

  const InterpreterCache& cache() const { return cache_; }
  maldrin_syntax::SyntaxDocumentData* document() const { return document_; }
  const InterpreterSettings& settings() const { return settings_; }

 private:
  InterpreterContext(InterpreterCache cache, InterpreterSettings settings) : cache_(std::move(cache)), settings_(std::move(settings)) {}

  struct Save {
    bool counted_only = false;
    std::uint64_t clip_kinds = 0;  // counted only: the clip count of the level at the save
    std::uint64_t bytes = 0;       // a copied level: what it added to saved_bytes
  };

  template <class Device>
  void unwind_clips(Device& device, std::size_t keep) {
    auto& kinds = state().clip_kinds;
    while (kinds.size() > keep) {
      const std::uint8_t pushed = kinds.back();
      kinds.pop_back();
      if (pushed) {
        device.pop_clip_path();
        if (clip_boxes.size() > 1) clip_boxes.pop_back();
      }
    }
  }

  std::vector<GraphicsState> states_;
  std::vector<Save> saves_;
  std::size_t counted_saves_ = 0;
  std::uint64_t saved_bytes_ = 0;
  std::vector<bezier::Affine> transform_stack_;
  InterpreterCache cache_;
  maldrin_syntax::SyntaxDocumentData* document_ = nullptr;
  InterpreterSettings settings_;
};

// A captured group drawing: the current level without its clip record,
// the base transform, the clip bounds in force, shared copies of the cache
// and settings, the document and the depth (not increased).
struct GroupSnapshot {
  GraphicsState state;
  bezier::Affine transform;
  bezier::Rect clip_bounds{0, 0, 1, 1};
  InterpreterCache cache;
  std::shared_ptr<const InterpreterSettings> settings;
  maldrin_syntax::SyntaxDocumentData* document = nullptr;
  std::optional<maldrin_syntax::SyntaxObjRef> caller_refs[2];
  std::uint32_t depth = 0;
  // For a form offered to the device while it is drawn: the form (valid
  // only during that call) and the resources its content runs with.
  const FormXObject* form = nullptr;
  maldrin_syntax::SharedResources resources;
};
using FormDrawJob = GroupSnapshot;

// The draw cycle guard: an object drawn again while it is being drawn
// (through any chain of forms, soft masks, patterns or glyphs) is refused
// and sets the limit flag. A direct object (no reference) is never guarded.
bool draw_guard_enter(std::optional<maldrin_syntax::SyntaxObjRef> object);
void draw_guard_leave(std::optional<maldrin_syntax::SyntaxObjRef> object);

// Enters the guard on construction and leaves it on destruction when it was
// entered.
class DrawGuard {
 public:
  explicit DrawGuard(std::optional<maldrin_syntax::SyntaxObjRef> object)
      : object_(object), entered_(draw_guard_enter(object)) {}
  ~DrawGuard() {
    if (entered_) draw_guard_leave(object_);
  }
  DrawGuard(const DrawGuard&) = delete;
  DrawGuard& operator=(const DrawGuard&) = delete;
  bool entered() const { return entered_; }

 private:
  std::optional<maldrin_syntax::SyntaxObjRef> object_;
  bool entered_;
};

}  // namespace sarnitex::maldrin_interpret
