#pragma once
// RunLengthDecode step decoder.
#include <cstdint>

#include "filters/filter.hpp"

namespace sarnitex::filters {

StepResult decode_run_length(ByteView input, std::uint64_t limit);

}  // namespace sarnitex::filters
