#include "filters/lzw.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "support/numeric.hpp"

namespace sarnitex::filters {

namespace {

constexpr std::string_view kLzw = "LZWDecode";
constexpr unsigned kTableSize = 4096;
constexpr unsigned kClear = 256;
constexpr unsigned kEnd = 257;
constexpr unsigned kFirstFree = 258;

struct Table {
  std::uint16_t prefix[kTableSize];
  std::uint8_t last[kTableSize];
  std::uint8_t first[kTableSize];
  std::uint16_t length[kTableSize];
};

}  // namespace

StepResult decode_lzw(ByteView input, std::int64_t early_change_parm, std::uint64_t limit) {
  auto table = std::make_unique<Table>();
  for (unsigned i = 0; i < 256; ++i) {
    table->prefix[i] = 0;
    table->last[i] = static_cast<std::uint8_t>(i);
    table->first[i] = static_cast<std::uint8_t>(i);
    table->length[i] = 1;
  }
  const unsigned early = early_change_parm != 0 ? 1 : 0;
  Bytes out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(support::saturating_mul<std::uint64_t>(2, input.size()), limit)));

  unsigned next = kFirstFree;
  unsigned width = 9;
  int prev = -1;
  std::uint32_t acc = 0;
  unsigned acc_bits = 0;
  std::size_t pos = 0;

  for (;;) {
    while (acc_bits < width && pos < input.size()) {
      acc = (acc << 8) | input[pos++];
      acc_bits += 8;
    }
    if (acc_bits < width) break;  // the data ends without an end-of-data code
    const unsigned code = (acc >> (acc_bits - width)) & ((1u << width) - 1);
    acc_bits -= width;
    acc &= (1u << acc_bits) - 1;

    if (code == kClear) {
      next = kFirstFree;
      width = 9;
      prev = -1;
      continue;
    }
    if (code == kEnd) break;

    if (prev < 0) {
      if (code >= 256)
        return StepResult::partial(std::move(out), FilterError::corrupt(kLzw, fmt::format("code {} before any table entry", code)));
    } else if (code < next) {
      if (next < kTableSize) {
        table->prefix[next] = static_cast<std::uint16_t>(prev);
        table->last[next] = table->first[code];
        table->first[next] = table->first[prev];
        table->length[next] = static_cast<std::uint16_t>(table->length[prev] + 1);
        ++next;
      }
    } else if (code == next) {
      // next < 4096 here, since codes are at most 12 bits wide and the
      // table stops growing at 4096.
      table->prefix[next] = static_cast<std::uint16_t>(prev);
      table->last[next] = table->first[prev];
      table->first[next] = table->first[prev];
      table->length[next] = static_cast<std::uint16_t>(table->length[prev] + 1);
      ++next;
    } else {
      return StepResult::partial(std::move(out),
                                 FilterError::corrupt(kLzw, fmt::format("code {} not in table (next {})", code, next)));
    }

    const std::size_t len = table->length[code];
    if (out.size() + len > limit) return StepResult::failed(FilterError::limit_exceeded(limit));
    const std::size_t at = out.size();
    out.resize(at + len);
    unsigned c = code;
    for (std::size_t i = len; i-- > 0;) {
      out[at + i] = table->last[c];
      c = table->prefix[c];
    }

    const unsigned n = next + early;
    width = n < 512 ? 9 : n < 1024 ? 10 : n < 2048 ? 11 : 12;
    prev = static_cast<int>(code);
  }
  return StepResult::complete(std::move(out));
}

}  // namespace sarnitex::filters
