#pragma once
// FlateDecode: raw inflate within an output limit, the zlib-header test and
// second pass of the FlateDecode step, and the zlib encoder.
#include <cstdint>
#include <optional>
#include <utility>

#include "filters/filter.hpp"

namespace sarnitex::filters {

// What the chain tells the FlateDecode step about the operation's budget.
struct FlateBudget {
  std::optional<std::uint64_t> budget;  // absent: no budget
  std::uint64_t charged = 0;            // charged so far, this step's pre-charge included
  std::uint64_t pre_charge = 0;         // this step's pre-charge (0 when inflation is not charged)
  std::uint64_t caller_limit = 0;       // the decode's own limit
};

// True when the bytes start with a zlib header the FlateDecode step accepts.
bool has_zlib_header(ByteView input);

// The FlateDecode step: returns the step result (before any predictor) and
// the extra charge it reports to the chain.
std::pair<StepResult, std::uint64_t> decode_flate(ByteView input, std::uint64_t step_limit, const FlateBudget& budget);

// Raw deflate within `limit` output bytes: complete output, partial output
// with a FlateDecode corrupt-data error, or the limit error.
StepResult inflate(ByteView data, std::uint64_t limit);

// A zlib stream of the bytes at level 6.
Bytes flate_encode(ByteView bytes);

}  // namespace sarnitex::filters
