#pragma once
// Pattern dictionary segments: GRAYMAX + 1 patterns of one size, cut from one
// collective bitmap coded with MMR or with the arithmetic generic procedure,
// and, for patterns up to 32 × 32, a table of every pattern row shifted to
// each bit offset of a word so that halftone regions draw them word by word.
#include <cstdint>
#include <expected>
#include <vector>

#include "maldrin_jbig2/arithmetic_decoder.hpp"
#include "maldrin_jbig2/bitmap.hpp"
#include "maldrin_jbig2/error.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_jbig2 {

// The most words the pre-shifted row table may hold.
inline constexpr std::uint64_t kMaxShiftedRowWords = 4194304;

struct PatternDictionary {
  // Pattern g at index g, each pattern_width × pattern_height at (0, 0).
  std::vector<Bitmap> patterns;
  // For pattern g, shift s (0 to 31) and row r, the two words at
  // ((g × 32 + s) × pattern_height + r) × 2: the row shifted right by s, and
  // the bits shifted out of it, left-aligned (0 when s is 0). Empty when the
  // patterns are wider or higher than 32, or the table did not fit.
  std::vector<std::uint32_t> shifted_rows;
  std::uint32_t pattern_width = 0;
  std::uint32_t pattern_height = 0;
};

// Decodes the data of a pattern dictionary segment. The work is charged to
// `budget` from the header before anything is allocated; `allowance` is what
// the kept results may still grow by, in words, and only decides whether
// the pre-shifted table is built. `context_list` is refilled and used for
// arithmetic-coded data.
std::expected<PatternDictionary, Jbig2Error> decode_pattern_dictionary(support::ByteView data, std::uint64_t& budget,
                                                                       std::uint64_t allowance,
                                                                       std::vector<Context>& context_list);

// What keeping the dictionary costs, in words, before the entry's own 32:
// each pattern's words plus 12, and the pre-shifted table.
std::uint64_t pattern_dictionary_cost(const PatternDictionary& dictionary);

}  // namespace sarnitex::maldrin_jbig2
