#pragma once
// Filter lists of a stream on its own: /Filter and /DecodeParms read into
// the filter chain's steps, without following references.
#include <vector>

#include "cos/object.hpp"

namespace sarnitex::cos {

// Every stream-decoding entry caps its caller's limit at this.
inline constexpr std::uint64_t kMaxDecodeLimit = 1ull << 30;

// The steps of a stream dictionary; a Crypt step is dropped with its
// parameters (loaded objects are already decrypted).
std::vector<filters::FilterStep> read_decode_parms(const Dictionary& dictionary);

// The decode error of a filter error.
inline Error decode_error(const filters::FilterError& e) { return Error::decode(e.message()); }

}  // namespace sarnitex::cos
