#pragma once
// ASCIIHexDecode and ASCII85Decode step decoders.
#include <cstdint>

#include "filters/filter.hpp"

namespace sarnitex::filters {

StepResult decode_ascii_hex(ByteView input, std::uint64_t limit);
StepResult decode_ascii85(ByteView input, std::uint64_t limit);

}  // namespace sarnitex::filters
