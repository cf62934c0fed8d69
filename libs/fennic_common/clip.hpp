#pragma once
// Clips as strip lists on a stack, each the intersection of its own path
// with every clip below it, and the row-by-row intersection of two strip
// lists.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fennic_common/strip.hpp"

namespace sarnitex::fennic_common {

struct StripView {
  std::span<const Strip> strips;
  std::span<const std::uint8_t> alphas;
  RectU16 bbox;
};

struct ClipData {
  std::uint32_t alpha_start = 0;
  std::uint32_t strip_start = 0;
  RectU16 bbox;
};

struct ClipContext {
  StripStorage storage{{}, {}, GenerationMode::append()};
  StripStorage temp_storage{{}, {}, GenerationMode::replace()};
  std::vector<ClipData> clip_stack;

  // Push, first half: empties the scratch storage into which the caller
  // then generates the clip path's strips (intersected with `current()`
  // when a clip is already on the stack).
  void begin_push();
  // Push, second half: moves the scratch strips onto the stack with the
  // clip's box (its path's box intersected with the box below it).
  void finish_push(RectU16 bbox);
  // Removes the innermost clip and cuts the storage back to its length
  // before the matching push.
  void pop();
  // The innermost clip, if any.
  std::optional<StripView> current() const;
};

// Appends the intersection of two strip lists to `target` (whose generation
// mode the caller has applied).
void intersect_strips(Level level, const StripView& clip, const StripView& path, StripStorage& target);

}  // namespace sarnitex::fennic_common
