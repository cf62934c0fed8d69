// libFuzzer target: CCITT Group 4 encoding of arbitrary rows, decoded back
// with the fax decoder; the rows (pad bits cleared) must come back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "filters/ccitt.hpp"
#include "filters/ccitt_encode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sarnitex::filters;
  if (size < 3) return 0;
  const std::uint32_t width = 1 + ((data[0] | (data[1] << 8)) % 4000);
  const ByteView rows(data + 2, size - 2);
  const std::size_t row_bytes = (width + 7) / 8;
  const auto height = static_cast<std::uint32_t>(rows.size() / row_bytes);
  if (height == 0) return 0;
  auto coded = encode_ccitt_g4(rows, width, height);
  if (!coded) std::abort();
  CcittDecoderSettings s;
  s.coding = CcittCoding::Group4;
  s.columns = width;
  s.rows = height;
  const Bytes back = ccitt_fax_decode(*coded, s);
  if (back.size() != row_bytes * height) std::abort();
  const std::uint8_t pad_mask = static_cast<std::uint8_t>(0xFF00u >> (width % 8 == 0 ? 8 : width % 8));
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t i = 0; i < row_bytes; ++i) {
      std::uint8_t expected = rows[y * row_bytes + i];
      if (i + 1 == row_bytes) expected &= pad_mask;
      if (back[y * row_bytes + i] != expected) std::abort();
    }
  return 0;
}
