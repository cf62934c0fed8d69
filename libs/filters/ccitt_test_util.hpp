#pragma once
// Test helpers for Group 4 data: images of one byte per pixel, and their
// encoding with the project's encoder, with where the rows end.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "filters/ccitt_encode.hpp"
#include "support/bytes.hpp"

namespace sarnitex::filters::ccitt_test {

// One byte per pixel, 1 = black, rows one after the other.
struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> px;
};

// Group 4 data for the rows: `full` ends in an end-of-block code and 0 fill
// bits; the rows themselves take `row_bits` bits from the start.
struct G4 {
  support::Bytes full;
  std::size_t row_bits = 0;

  // Only the rows' bytes, the last one filled with 0 bits.
  support::Bytes rows_only() const {
    return support::Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>((row_bits + 7) / 8));
  }
};

// The first `rows` rows of `p`.
inline G4 encode(const Pixels& p, std::uint32_t rows) {
  CcittG4Encoder encoder(p.width);
  for (std::uint32_t y = 0; y < rows; ++y)
    encoder.encode_row(std::span(p.px).subspan(std::size_t{y} * p.width, p.width));
  G4 g{encoder.finish(), 0};
  // The last 1 bit is the end of the end-of-block code.
  std::size_t end = g.full.size() * 8;
  while (((g.full[(end - 1) / 8] >> (7 - (end - 1) % 8)) & 1) == 0) --end;
  g.row_bits = end - 24;
  return g;
}

inline G4 encode(const Pixels& p) { return encode(p, p.height); }

}  // namespace sarnitex::filters::ccitt_test
