// libFuzzer target for the CCITT fax decoder. The first six bytes choose the
// settings, the rest is the coded data. Columns and rows are capped so that
// one run never writes more than 16 MiB of rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "filters/ccitt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sarnitex::filters;
  constexpr std::size_t kHeader = 6;
  constexpr std::size_t kMaxOutput = std::size_t{16} << 20;
  if (size < kHeader) return 0;

  CcittDecoderSettings s;
  const std::uint8_t flags = data[0];
  s.coding = flags % 3 == 0 ? CcittCoding::Group4 : flags % 3 == 1 ? CcittCoding::Group3OneD : CcittCoding::Group3TwoD;
  s.end_of_line = (flags & 0x04) != 0;
  s.end_of_block = (flags & 0x08) != 0;
  s.black_is_1 = (flags & 0x10) != 0;
  s.byte_align = (flags & 0x20) != 0;
  s.columns = 1 + (data[1] | (data[2] << 8) | ((data[3] & 0x0F) << 16));  // 1 to 1,048,576
  s.k = data[3] >> 4;
  s.rows = data[4] | (data[5] << 8);
  const std::size_t row_bytes = (s.columns + 7) / 8;
  if (s.rows * row_bytes > kMaxOutput) s.rows = static_cast<std::uint32_t>(kMaxOutput / row_bytes);

  const sarnitex::support::Bytes out = ccitt_fax_decode({data + kHeader, size - kHeader}, s);
  if (out.size() % row_bytes != 0 || out.size() / row_bytes > s.rows) std::abort();
  if (s.columns % 8 != 0) {
    for (std::size_t i = row_bytes - 1; i < out.size(); i += row_bytes)
      if ((out[i] & (0xFFu >> (s.columns % 8))) != 0) std::abort();
  }
  return 0;
}
