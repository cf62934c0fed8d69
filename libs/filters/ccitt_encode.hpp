#pragma once
// CCITT Group 4 (ITU-T T.6) encoding of 1-bit images for the
// CCITTFaxDecode filter with /K -1, /Columns the width, /Rows the height
// (BlackIs1, EncodedByteAlign and EndOfBlock at their defaults).
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "filters/filter.hpp"

namespace sarnitex::filters {

// A Group 4 fax coder: each row is coded two-dimensionally against the
// previous one (the first against an all-white row), with no EOL between
// rows and no byte alignment; `finish` appends the end-of-facsimile block
// and fills the last byte with 0 bits.
class CcittG4Encoder {
 public:
  explicit CcittG4Encoder(std::uint32_t columns);

  // One row of `columns` samples, each 0 (white) or 1 (black).
  void encode_row(std::span<const std::uint8_t> black);
  Bytes finish();

 private:
  void put_bits(std::uint32_t code, unsigned length);
  void put_run(std::uint32_t run, bool black);

  std::uint32_t columns_;
  std::vector<std::uint32_t> reference_;  // changing elements of the row above, then sentinels
  std::vector<std::uint32_t> coding_;
  Bytes out_;
  std::uint32_t acc_ = 0;
  unsigned bits_ = 0;
};

// Codes `height` rows of `width` samples (rows of ceil(width / 8) bytes, the
// first sample in the most significant bit, 1 white and 0 black; bytes after
// the last row are ignored). Errors: a width outside 1 to 32,767 or a height
// of 0 (unsupported), or data shorter than the rows (corrupt data).
std::expected<Bytes, FilterError> encode_ccitt_g4(ByteView data, std::uint32_t width, std::uint32_t height);

}  // namespace sarnitex::filters
