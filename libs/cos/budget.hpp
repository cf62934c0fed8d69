#pragma once
// Per-operation decoding budgets that a caller owns and passes to every
// decode of one operation.
#include <cstdint>

namespace sarnitex::cos {

// Budgeted stream decoding: every stream of one operation draws on it.
struct DecodeBudget {
  std::uint64_t total = 0;
  std::uint64_t remaining = 0;
  std::uint64_t refused = 0;  // streams refused because the budget was spent

  static DecodeBudget of(std::uint64_t bytes) { return DecodeBudget{bytes, bytes, 0}; }
};

// Image decoding of one operation.
struct ImageBudget {
  std::uint64_t remaining = 0;
  std::uint64_t refused = 0;  // images refused because the budget was spent
};

}  // namespace sarnitex::cos
