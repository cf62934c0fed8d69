#pragma once
// Encoding stream data with one filter, so that decoding the result with
// the same filter and parameters gives the bytes back: FlateDecode and
// LZWDecode (after the row predictor), ASCIIHexDecode, ASCII85Decode and
// RunLengthDecode. The image codings and Crypt are refused.
#include <expected>

#include "filters/filter.hpp"

namespace sarnitex::filters {

// Only FlateDecode and LZWDecode read the parameters (Predictor, Colors,
// BitsPerComponent, Columns; LZWDecode also EarlyChange). Errors: the
// unsupported variant "encoding with <filter name>" for any other filter,
// and the errors of the row predictor, unchanged.
std::expected<Bytes, FilterError> encode(const Filter& filter, const DecodeParms& parms, ByteView data);

}  // namespace sarnitex::filters
