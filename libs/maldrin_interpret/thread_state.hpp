#pragma once
// The interpreter's per-thread state. Each thread that interprets content
// has one; a new interpretation context resets it.
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "maldrin_interpret/cache.hpp"
#include "maldrin_syntax/context.hpp"

namespace sarnitex::maldrin_interpret {

struct SoftMask;

inline constexpr std::uint64_t kDecodedContentBudget = std::uint64_t{512} << 20;
inline constexpr std::uint64_t kShadingBudget = 33'554'432;
inline constexpr std::uint32_t kMaxNestedRuns = 50'000;

struct InterpreterThreadState {
  // Objects being drawn, for the draw cycle guard.
  std::vector<maldrin_syntax::SyntaxObjRef> drawing;
  // Decoded nested content held at once; given back when released.
  std::uint64_t content_budget = kDecodedContentBudget;
  std::uint64_t shading_budget = kShadingBudget;
  std::uint64_t image_budget = 0;
  std::uint32_t nested_run_count = 0;
  // Content was skipped at a limit; stays set until the next page.
  bool limit_reached = false;
  // Why the last stream decoding failed, for the image code.
  std::optional<std::uint8_t> decode_failure;
  // A colour could not be computed and was painted in a fallback colour.
  bool fallback_color = false;
  // Nested content streams whose decoding passed the filter layer's output
  // cap: refused again without decoding them again.
  std::vector<std::pair<const std::uint8_t*, std::size_t>> oversized_content;
  // Soft masks by identity, so that a mask set up again under the same
  // conditions is the same mask.
  std::unordered_map<CacheKey, std::weak_ptr<const SoftMask>, CacheKeyHash> soft_masks;
};

inline InterpreterThreadState& interpreter_thread_state() {
  static thread_local InterpreterThreadState state;
  return state;
}

}  // namespace sarnitex::maldrin_interpret
