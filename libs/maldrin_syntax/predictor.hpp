#pragma once
// The predictor stage after Flate and LZW decoding (TIFF predictor 2 and the
// PNG row filters), the packed-sample reader it uses for 1-, 2- and 4-bit
// samples, and the Huffman table builder of the layer's Flate decoder.
#include <cstdint>
#include <optional>
#include <vector>

#include "maldrin_syntax/small_vec.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_syntax {

struct PredictorParams {
  std::uint64_t columns = 1;
  std::uint8_t predictor = 1;
  std::uint8_t colors = 1;
  std::uint8_t bits_per_component = 8;
  std::uint8_t early_change = 1;  // read by the LZW decoder
};

class SyntaxDict;

// The predictor parameters of a decode-parameters dictionary (references
// followed); an entry that is absent or unreadable as its kind takes its
// default.
PredictorParams maldrin_predictor_params(const SyntaxDict& decode_parms);
inline PredictorParams maldrin_read_predictor_params(const SyntaxDict& decode_parms) {
  return maldrin_predictor_params(decode_parms);
}

// The bytes with the predictor undone, or nothing (row bits 0, a
// BitsPerComponent other than 1, 2, 4, 8 or 16, a Predictor other than 1, 2
// or 10 and above). Input shorter than one row gives empty output.
std::optional<support::Bytes> maldrin_apply_predictor(support::Bytes bytes, const PredictorParams& params);

// TIFF predictor 2 over whole bytes, in place: the buffer cut to whole rows.
support::Bytes maldrin_tiff_predictor_bytes(support::Bytes bytes, std::uint64_t row_bytes,
                                            std::uint64_t bytes_per_pixel, std::uint64_t bytes_per_component);

// Reads `count` samples of `width` bits (1 to 32), most significant bit
// first, each kept to its low 16 bits.
struct SampleReader {
  support::ByteView data;
  std::uint64_t bit_pos = 0;
  std::uint64_t count = 0;
  std::uint8_t width = 0;

  std::optional<SmallVec<std::uint16_t, 4>> next_pixel();
};

// A canonical Huffman decoding table for codes read least significant bit
// first: 2^max_bits entries of (length << 16) | symbol, 0 where no code
// reaches.
struct HuffmanTable {
  std::vector<std::uint32_t> entries;
  std::uint8_t max_bits = 0;
};

// The longest code length accepted: deflate never uses more, and each extra
// bit doubles the table.
inline constexpr std::uint8_t kMaxHuffmanCodeLength = 15;

// Nothing when a length exceeds 15.
std::optional<HuffmanTable> maldrin_huffman_table(const std::vector<std::uint8_t>& lengths);

}  // namespace sarnitex::maldrin_syntax
