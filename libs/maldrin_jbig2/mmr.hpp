#pragma once
// MMR-coded bitmaps (two-dimensional T.6 coding): generic regions, pattern
// dictionaries, gray-scale bitplanes and the collective bitmaps of Huffman
// symbol dictionaries all decode through one entry.
#include <cstddef>
#include <expected>

#include "maldrin_jbig2/bitmap.hpp"
#include "maldrin_jbig2/error.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_jbig2 {

// Decodes `data` into `target`, which must be all 0, and returns the number
// of bytes read (a partly read byte counts as whole, an end-of-block code
// that ended the data included), or "invalid MMR-encoded data". Data that
// stops at a line boundary before the last row leaves the rest 0.
std::expected<std::size_t, Jbig2Error> decode_mmr(Bitmap& target, support::ByteView data);

}  // namespace sarnitex::maldrin_jbig2
