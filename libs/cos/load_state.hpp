#pragma once
// Per-thread state of object loading: the stack of loads in progress, the
// dependency recorder and edit epoch that decide what may be cached, the
// /Length memo of one outermost load and the reference budgets. The load
// stack and the memo are keyed by document as well as object number, so
// nested loads from two documents cannot mix up. Internal.
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cos/document.hpp"

namespace sarnitex::cos::detail {

inline constexpr std::size_t kMaxLoadStack = 32;
inline constexpr std::size_t kMaxRecorderNumbers = 4096;
inline constexpr std::size_t kMaxDependencies = 64;
inline constexpr std::uint32_t kReferenceBudget = 32;
inline constexpr std::uint32_t kSearchLengthBudget = 32;

struct LengthMemoKey {
  const void* document;
  std::uint32_t number;
  std::uint16_t generation;
  bool operator==(const LengthMemoKey&) const = default;
};
struct LengthMemoKeyHash {
  std::size_t operator()(const LengthMemoKey& k) const noexcept {
    return std::hash<const void*>{}(k.document) ^ (std::size_t{k.number} * 0x9E3779B97F4A7C15ull) ^ k.generation;
  }
};
struct LengthMemo {
  std::optional<std::int64_t> value;
  bool edited = false;
  DependencyList dependencies;
};

struct LoadThreadState {
  std::vector<std::pair<const void*, std::uint32_t>> load_stack;
  std::uint64_t edit_epoch = 0;
  std::vector<std::uint32_t> recorder_numbers;
  std::uint32_t recorder_depth = 0;
  std::uint64_t recorder_overflow = 0;
  std::unordered_map<LengthMemoKey, LengthMemo, LengthMemoKeyHash> length_memo;
  std::uint32_t load_depth = 0;
  std::uint32_t reference_budget = 0;
  std::uint32_t reference_refusals = 0;
  std::uint32_t search_depth = 0;
  std::uint32_t search_length_budget = 0;
};

LoadThreadState& load_state();

// Dependency recording.
void record_dependency(std::uint32_t number, const DependencyList& list = {});
struct Recording {
  std::size_t start = 0;
  std::uint64_t overflow = 0;
};
Recording begin_recording();
DependencyList take_dependencies(const Recording& recording);

// Draws one reference from the per-thread budget of the current outermost
// load: false (and one more refusal) once it is spent.
bool draw_reference();

}  // namespace sarnitex::cos::detail
