#pragma once
// A read-only byte range with a position counted in bits. Segment headers
// read whole big-endian fields at byte positions; Huffman decoding reads
// single bits, most significant bit of each byte first. Reading past the end
// is "unexpected end of input".
#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>

#include "maldrin_jbig2/error.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_jbig2 {

class Reader {
 public:
  explicit Reader(support::ByteView data, std::uint64_t bit_position = 0) : data_(data), bit_(bit_position) {}

  support::ByteView data() const { return data_; }
  std::uint64_t bit_position() const { return bit_; }
  // The byte holding the next bit; a partly read byte counts as read.
  std::size_t byte_position() const { return static_cast<std::size_t>((bit_ + 7) / 8); }
  bool at_end() const { return bit_ >= std::uint64_t{data_.size()} * 8; }
  // Whole bytes from the byte position to the end.
  std::size_t bytes_left() const { return data_.size() - std::min(data_.size(), byte_position()); }
  // The bytes from the byte position to the end.
  support::ByteView rest() const { return data_.subspan(data_.size() - bytes_left()); }

  // Moves to the next byte boundary (nothing when already on one).
  void align() { bit_ = std::uint64_t{byte_position()} * 8; }
  // Moves to byte `position`, which is at most the data size.
  void seek_byte(std::size_t position) { bit_ = std::uint64_t{std::min(position, data_.size())} * 8; }

  // The next `count` bytes, at the next byte boundary.
  std::expected<support::ByteView, Jbig2Error> read_bytes(std::size_t count) {
    align();
    if (count > bytes_left()) return std::unexpected(Jbig2Error::unexpected_end());
    const support::ByteView out = data_.subspan(byte_position(), count);
    bit_ += std::uint64_t{count} * 8;
    return out;
  }
  std::expected<std::uint8_t, Jbig2Error> read_u8() { return read_be<std::uint8_t>(1); }
  std::expected<std::int8_t, Jbig2Error> read_i8() { return read_be<std::int8_t>(1); }
  std::expected<std::uint16_t, Jbig2Error> read_u16() { return read_be<std::uint16_t>(2); }
  std::expected<std::uint32_t, Jbig2Error> read_u32() { return read_be<std::uint32_t>(4); }
  std::expected<std::int32_t, Jbig2Error> read_i32() { return read_be<std::int32_t>(4); }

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
  template <class T>
  std::expected<T, Jbig2Error> read_be(std::size_t n) {
    auto bytes = read_bytes(n);
    if (!bytes) return std::unexpected(bytes.error());
    std::uint32_t v = 0;
    for (std::uint8_t b : *bytes) v = (v << 8) | b;
    return static_cast<T>(v);
  }

  support::ByteView data_;
  std::uint64_t bit_;
};

}  // namespace sarnitex::maldrin_jbig2
