#pragma once
// LZWDecode step decoder (without the row predictor, which the chain runs).
#include <cstdint>

#include "filters/filter.hpp"

namespace sarnitex::filters {

StepResult decode_lzw(ByteView input, std::int64_t early_change, std::uint64_t limit);

}  // namespace sarnitex::filters
