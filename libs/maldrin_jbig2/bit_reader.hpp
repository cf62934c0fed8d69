#pragma once
// A read-only byte range read bit by bit, most significant bit of each byte
// first, with the position counted in bits.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "support/bytes.hpp"

namespace sarnitex::maldrin_jbig2 {

class BitReader {
 public:
  explicit BitReader(support::ByteView data, std::uint64_t bit_position = 0) : data_(data), bit_(bit_position) {}

  std::uint64_t bit_position() const { return bit_; }
  bool at_end() const { return bit_ >= std::uint64_t{data_.size()} * 8; }

  // The next bit; the caller checks `at_end` first.
  unsigned read_bit() {
    const unsigned bit = (data_[bit_ / 8] >> (7 - bit_ % 8)) & 1;
    ++bit_;
    return bit;
  }

  // The next `count` bits (at most 32) as an unsigned number, or nothing when
  // the data ends first; the position then stays at the end.
  std::optional<std::uint32_t> read_bits(unsigned count) {
    const std::uint64_t end = std::uint64_t{data_.size()} * 8;
    if (count > end - std::min(bit_, end)) {
      bit_ = std::max(bit_, end);
      return std::nullopt;
    }
    std::uint64_t value = 0;
    while (count != 0) {
      const unsigned offset = bit_ % 8;
      const unsigned take = std::min(count, 8 - offset);
      const unsigned byte = data_[bit_ / 8];
      value = (value << take) | ((byte >> (8 - offset - take)) & ((1u << take) - 1));
      bit_ += take;
      count -= take;
    }
    return static_cast<std::uint32_t>(value);
  }

 private:
  support::ByteView data_;
  std::uint64_t bit_;
};

}  // namespace sarnitex::maldrin_jbig2
