#include "filters/mq.hpp"

#include <cstdlib>

namespace sarnitex::filters {

namespace {

struct QeRow {
  std::uint16_t qe;
  std::uint8_t nmps;
  std::uint8_t nlps;
  std::uint8_t switch_mps;
};

// The probability estimation table of the MQ coder (T.88 Table E.1).
constexpr std::array<QeRow, 47> kQe{{
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
}};

constexpr MqState kMpsBit = 0x80;
constexpr MqState kIndexMask = 0x7F;

}  // namespace

MqEncoder::MqEncoder() { out_.push_back(0); }

void MqEncoder::encode(MqState& state, unsigned bit) {
  // Index values above 46 cannot come from this coder; masking to the table
  // keeps a corrupted state from reading past it.
  const unsigned index = (state & kIndexMask) % kQe.size();
  const unsigned mps = (state & kMpsBit) != 0 ? 1 : 0;
  const QeRow& row = kQe[index];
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
