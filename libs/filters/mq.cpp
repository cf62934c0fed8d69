#include "filters/mq.hpp"

#include <cstdlib>

namespace sarnitex::filters {

namespace {

constexpr MqState kMpsBit = 0x80;
constexpr MqState kIndexMask = 0x7F;

}  // namespace

MqEncoder::MqEncoder() { out_.push_back(0); }

void MqEncoder::encode(MqState& state, unsigned bit) {
  // Index values above 46 cannot come from this coder; masking to the table
  // keeps a corrupted state from reading past it.
  const unsigned index = (state & kIndexMask) % kMqQeTable.size();
  const unsigned mps = (state & kMpsBit) != 0 ? 1 : 0;
  const MqQeRow& row = kMqQeTable[index];
  const std::uint32_t qe = row.qe;
  a_ -= qe;
  if ((bit != 0 ? 1u : 0u) == mps) {
    if ((a_ & 0x8000) != 0) {
      c_ += qe;
      return;
    }
    if (a_ < qe)
      a_ = qe;
    else
      c_ += qe;
    state = static_cast<MqState>((mps != 0 ? kMpsBit : 0) | row.nmps);
  } else {
    if (a_ < qe)
      c_ += qe;
    else
      a_ = qe;
    const unsigned new_mps = row.switch_mps != 0 ? 1 - mps : mps;
    state = static_cast<MqState>((new_mps != 0 ? kMpsBit : 0) | row.nlps);
  }
  renormalise();
}

void MqEncoder::renormalise() {
  do {
    a_ <<= 1;
    c_ <<= 1;
    if (--ct_ == 0) byte_out();
  } while ((a_ & 0x8000) == 0);
}

void MqEncoder::byte_out() {
  std::uint8_t& last = out_.back();
  if (last == 0xFF) {
    out_.push_back(static_cast<std::uint8_t>(c_ >> 20));
    c_ &= 0xFFFFF;
    ct_ = 7;
    return;
  }
  if (c_ < 0x8000000) {
    out_.push_back(static_cast<std::uint8_t>(c_ >> 19));
    c_ &= 0x7FFFF;
    ct_ = 8;
    return;
  }
  ++last;  // the carry
  if (last == 0xFF) {
    c_ &= 0x7FFFFFF;
    out_.push_back(static_cast<std::uint8_t>(c_ >> 20));
    c_ &= 0xFFFFF;
    ct_ = 7;
  } else {
    out_.push_back(static_cast<std::uint8_t>(c_ >> 19));
    c_ &= 0x7FFFF;
    ct_ = 8;
  }
}

support::Bytes MqEncoder::flush() {
  const std::uint32_t t = c_ + a_;
  c_ |= 0xFFFF;
  if (c_ >= t) c_ -= 0x8000;
  c_ <<= ct_;
  byte_out();
  c_ <<= ct_;
  byte_out();
  if (out_.back() != 0xFF) out_.push_back(0xFF);
  out_.push_back(0xAC);
  return support::Bytes(out_.begin() + 1, out_.end());
}

void encode_jbig2_integer(Jbig2IntegerContexts& contexts, MqEncoder& encoder, std::optional<std::int32_t> value) {
  unsigned prev = 1;
  auto put = [&](unsigned bit) {
    encoder.encode(contexts.states[prev], bit);
    prev = prev < 256 ? (prev << 1) | bit : (((prev << 1) | bit) & 511) | 256;
  };
  auto put_bits = [&](std::uint32_t v, unsigned count) {
    for (unsigned i = count; i-- > 0;) put((v >> i) & 1);
  };

  if (!value) {  // out-of-band: a negative zero
    put(1);
    put(0);
    put_bits(0, 2);
    return;
  }
  const std::int64_t v = *value;
  const std::uint64_t magnitude = static_cast<std::uint64_t>(std::llabs(v));
  put(v < 0 ? 1 : 0);
  struct Range {
    std::uint64_t start;
    std::uint32_t prefix;
    unsigned prefix_bits;
    unsigned bits;
  };
  static constexpr Range kRanges[] = {
      {0, 0b0, 1, 2},     {4, 0b10, 2, 4},       {20, 0b110, 3, 6},
      {84, 0b1110, 4, 8}, {340, 0b11110, 5, 12}, {4436, 0b11111, 5, 32},
  };
  std::size_t r = 0;
  while (r + 1 < std::size(kRanges) && magnitude >= kRanges[r + 1].start) ++r;
  put_bits(kRanges[r].prefix, kRanges[r].prefix_bits);
  put_bits(static_cast<std::uint32_t>(magnitude - kRanges[r].start), kRanges[r].bits);
}

void encode_jbig2_symbol_id(Jbig2SymbolIdContexts& contexts, MqEncoder& encoder, std::uint32_t id) {
  std::size_t prev = 1;
  for (unsigned i = contexts.code_length; i-- > 0;) {
    const unsigned bit = (id >> i) & 1;
    encoder.encode(contexts.states[prev], bit);
    prev = (prev << 1) | bit;
  }
}

}  // namespace sarnitex::filters
