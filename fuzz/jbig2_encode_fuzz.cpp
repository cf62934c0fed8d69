// libFuzzer target: JBIG2 encoding of arbitrary images, alone and as two
// images sharing a dictionary. The first two bytes give the width; the rest
// are rows. Every result must be a well-formed sequence of segments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "filters/jbig2_symbols.hpp"

namespace {

// Walks the segment headers (one-byte references and page association).
void check_segments(const sarnitex::filters::Bytes& s) {
  std::size_t p = 0;
  while (p < s.size()) {
    if (s.size() - p < 11) std::abort();
    const unsigned refs = s[p + 5] >> 5;
    p += 6 + refs + 1;
    if (s.size() - p < 4) std::abort();
    const std::size_t len = (std::size_t{s[p]} << 24) | (s[p + 1] << 16) | (s[p + 2] << 8) | s[p + 3];
    p += 4;
    if (s.size() - p < len) std::abort();
    p += len;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sarnitex::filters;
  if (size < 3) return 0;
  const std::uint32_t width = 1 + ((data[0] | (data[1] << 8)) % 1024);
  const ByteView rows(data + 2, size - 2);
  const std::size_t row_bytes = (width + 7) / 8;
  const auto height = static_cast<std::uint32_t>(rows.size() / row_bytes);
  if (height == 0) return 0;
  auto one = encode_jbig2(rows, width, height);
  if (!one) std::abort();
  check_segments(*one);
  const std::uint32_t half = height / 2;
  if (half == 0) return 0;
  const Jbig2Image images[] = {{rows.first(half * row_bytes), width, half},
                               {rows.subspan(half * row_bytes), width, height - half}};
  auto shared = encode_jbig2_shared(images);
  if (!shared) std::abort();
  if (*shared) {
    check_segments((*shared)->globals);
    for (const auto& page : (*shared)->pages)
      if (page) check_segments(*page);
  }
  return 0;
}
