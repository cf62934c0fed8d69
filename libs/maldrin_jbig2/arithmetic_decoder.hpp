#pragma once
// The MQ arithmetic decoder of JBIG2 (T.88 Annex E), with the code register
// holding the complement of the coded bytes. One decoder reads the coded data
// of one segment; every procedure decoding that data shares it while keeping
// its own context list. Past the end of the data, and from a marker on, it
// reads 1-bits: decoding never fails, callers stop by their own counts.
#include <array>
#include <bit>
#include <cstdint>

#include "filters/mq.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_jbig2 {

// The state of one context: index 0 to 46 in bits 0-6, the more probable
// symbol in bit 7. Zero is the initial state. Lists of contexts belong to the
// callers.
using Context = std::uint8_t;

namespace detail {

// One probability row in one word: Qe in bits 0-15, the context byte after
// an MPS renewal in bits 16-23 (MPS bit clear) and the index after an LPS
// renewal in bits 24-30, bit 31 telling whether an LPS renewal swaps the MPS.
constexpr std::array<std::uint32_t, 47> packed_qe_table() {
  std::array<std::uint32_t, 47> rows{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const filters::MqQeRow& r = filters::kMqQeTable[i];
    rows[i] = std::uint32_t{r.qe} | (std::uint32_t{r.nmps} << 16) | (std::uint32_t{r.nlps} << 24) |
              (std::uint32_t{r.switch_mps} << 31);
  }
  return rows;
}
inline constexpr std::array<std::uint32_t, 47> kQeRows = packed_qe_table();

}  // namespace detail

class ArithmeticDecoder {
 public:
  // Starts decoding `data`, which must outlive the decoder. Empty data is allowed.
  explicit ArithmeticDecoder(support::ByteView data) : data_(data) {
    c_ = static_cast<std::uint32_t>(byte_at(0) ^ 0xFF) << 16;
    read_byte();
    c_ <<= 7;
    ct_ -= 7;
    a_ = 0x8000;
  }

  // Decodes one decision in `context` and updates the context. The common
  // case (no renewal) is inline; renewals take the out-of-line path.
  [[gnu::always_inline]] unsigned decode(Context& context) {
    const std::uint32_t row = detail::kQeRows[context & 0x7F];
    const std::uint32_t qe = row & 0xFFFF;
    a_ -= qe;
    if ((c_ >> 16) < a_ && (a_ & 0x8000) != 0) return context >> 7;
    return decode_renewal(context, row, qe);
  }

  // Register views, for tests of the start-up and byte reading.
  std::uint32_t c() const { return c_; }
  std::uint32_t a() const { return a_; }
  std::uint32_t position() const { return position_; }
  std::uint32_t ct() const { return ct_; }

 private:
  // The decision when the interval needs renewal; `a_` already has Qe taken off.
  [[gnu::always_inline]] unsigned decode_renewal(Context& context, std::uint32_t row, std::uint32_t qe) {
    unsigned mps = context >> 7;
    bool lps_renewal;
    if ((c_ >> 16) < a_) {
      lps_renewal = a_ < qe;
    } else {
      c_ -= a_ << 16;
      lps_renewal = a_ >= qe;
      a_ = qe;
    }
    unsigned decision;
    if (lps_renewal) {
      decision = 1 - mps;
      mps ^= row >> 31;
      context = static_cast<Context>(((row >> 24) & 0x7F) | (mps << 7));
    } else {
      decision = mps;
      context = static_cast<Context>(((row >> 16) & 0x7F) | (mps << 7));
    }
    renormalize();
    return decision;
  }

  // An absent byte (at or past the end) reads as 0xFF.
  std::uint32_t byte_at(std::size_t i) const { return i < data_.size() ? data_[i] : 0xFF; }

  void read_byte() {
    if (byte_at(position_) == 0xFF) {
      const std::size_t next = std::size_t{position_} + 1;
      if (next < data_.size() && data_[next] <= 0x8F) {
        ++position_;
        c_ += 0xFE00 - (std::uint32_t{data_[next]} << 9);
        ct_ = 7;
      } else {
        ct_ = 8;  // a marker or the end: stay put and read 1-bits from now on
      }
    } else {
      ++position_;
      c_ += 0xFF00 - (byte_at(position_) << 8);
      ct_ = 8;
    }
  }

  void renormalize() {
    while ((a_ & 0x8000) == 0) {
      if (ct_ == 0) read_byte();
      const std::uint32_t zeros = static_cast<std::uint32_t>(std::countl_zero(static_cast<std::uint16_t>(a_)));
      const std::uint32_t s = zeros < ct_ ? zeros : ct_;
      a_ <<= s;
      c_ <<= s;
      ct_ -= s;
    }
  }

  support::ByteView data_;
  std::uint32_t c_ = 0;
  std::uint32_t a_ = 0;
  std::uint32_t position_ = 0;
  std::uint32_t ct_ = 0;
};

}  // namespace sarnitex::maldrin_jbig2
