#include "filters/mq.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

namespace sarnitex::filters {
namespace {

using support::Bytes;

// An MQ decoder (INITDEC, DECODE, RENORMD, BYTEIN with the code register
// kept uncomplemented), reading 0xFF past the end of the data.
class MqDecoder {
 public:
  explicit MqDecoder(const Bytes& data) : data_(data) {
    c_ = static_cast<std::uint32_t>(byte(0)) << 16;
    byte_in();
    c_ <<= 7;
    ct_ -= 7;
    a_ = 0x8000;
  }

  unsigned decode(MqState& state) {
    unsigned index = state & 0x7F;
    unsigned mps = state >> 7;
    const MqQeRow& row = kMqQeTable[index];
    unsigned d;
    a_ -= row.qe;
    if ((c_ >> 16) < row.qe) {
      // LPS exchange
      if (a_ < row.qe) {
        d = mps;
        index = row.nmps;
      } else {
        d = 1 - mps;
        if (row.switch_mps) mps = 1 - mps;
        index = row.nlps;
      }
      a_ = row.qe;
    } else {
      c_ -= row.qe << 16;
      if ((a_ & 0x8000) != 0) return mps;
      // MPS exchange
      if (a_ < row.qe) {
        d = 1 - mps;
        if (row.switch_mps) mps = 1 - mps;
        index = row.nlps;
      } else {
        d = mps;
        index = row.nmps;
      }
    }
    state = static_cast<MqState>((mps << 7) | index);
    do {
      if (ct_ == 0) byte_in();
      a_ <<= 1;
      c_ <<= 1;
      --ct_;
    } while ((a_ & 0x8000) == 0);
    return d;
  }

 private:
  std::uint8_t byte(std::size_t i) const { return i < data_.size() ? data_[i] : 0xFF; }
  void byte_in() {
    if (byte(bp_) == 0xFF) {
      if (byte(bp_ + 1) > 0x8F) {
        c_ += 0xFF00;
        ct_ = 8;
      } else {
        ++bp_;
        c_ += static_cast<std::uint32_t>(byte(bp_)) << 9;
        ct_ = 7;
      }
    } else {
      ++bp_;
      c_ += static_cast<std::uint32_t>(byte(bp_)) << 8;
      ct_ = 8;
    }
  }

  const Bytes& data_;
  std::size_t bp_ = 0;
  std::uint32_t a_ = 0, c_ = 0;
  int ct_ = 0;
};

// The integer decoding procedure of T.88 Annex A.2; empty for out-of-band.
std::optional<std::int64_t> decode_integer(Jbig2IntegerContexts& cx, MqDecoder& d) {
  unsigned prev = 1;
  auto bit = [&]() {
    const unsigned b = d.decode(cx.states[prev]);
    prev = prev < 256 ? (prev << 1) | b : (((prev << 1) | b) & 511) | 256;
    return b;
  };
  auto bits = [&](unsigned n) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  };
  const unsigned s = bit();
  std::uint64_t v;
  if (!bit())
    v = bits(2);
  else if (!bit())
    v = bits(4) + 4;
  else if (!bit())
    v = bits(6) + 20;
  else if (!bit())
    v = bits(8) + 84;
  else if (!bit())
    v = bits(12) + 340;
  else
    v = bits(32) + 4436;
  if (s && v == 0) return std::nullopt;
  return s ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
}

TEST(MqEncoder, MatchesTheStandardsTestSequence) {
  // The arithmetic coder test sequence of T.88 (all decisions in one context).
  const Bytes input = {0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA,
                       0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7, 0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};
  const Bytes expected = {0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20, 0x00, 0x00, 0x41, 0x0D, 0xBB,
                          0x86, 0xF4, 0x31, 0x7F, 0xFF, 0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF, 0xFF, 0xAC};
  MqEncoder enc;
  MqState state = 0;
  for (std::uint8_t byte : input)
    for (int i = 7; i >= 0; --i) enc.encode(state, (byte >> i) & 1);
  EXPECT_EQ(enc.flush(), expected);
}

TEST(MqEncoder, DecisionsDecodeBack) {
  // Skewed and even decisions over several contexts: long MPS streaks make
  // carries and 0xFF bytes, LPS bursts switch the MPS.
  std::mt19937 rng(9);
  for (int trial = 0; trial < 20; ++trial) {
    const int contexts = 1 + trial % 5;
    std::vector<std::pair<int, unsigned>> decisions;
    for (int i = 0; i < 20000; ++i) {
      const int cx = static_cast<int>(rng() % contexts);
      const unsigned skew = 1 + static_cast<unsigned>(trial) * 13 % 200;
      decisions.emplace_back(cx, rng() % 1000 < skew ? 1u : 0u);
    }
    std::vector<MqState> enc_states(contexts, 0), dec_states(contexts, 0);
    MqEncoder enc;
    for (auto [cx, bit] : decisions) enc.encode(enc_states[cx], bit);
    const Bytes coded = enc.flush();
    ASSERT_GE(coded.size(), 2u);
    EXPECT_EQ(coded[coded.size() - 2], 0xFF);
    EXPECT_EQ(coded.back(), 0xAC);
    MqDecoder dec(coded);
    for (std::size_t i = 0; i < decisions.size(); ++i)
      ASSERT_EQ(dec.decode(dec_states[decisions[i].first]), decisions[i].second)
          << "trial " << trial << " decision " << i;
  }
}

TEST(MqEncoder, EmptyCodeEndsInFfAc) {
  MqEncoder enc;
  const Bytes coded = enc.flush();
  ASSERT_GE(coded.size(), 2u);
  EXPECT_EQ(Bytes(coded.end() - 2, coded.end()), (Bytes{0xFF, 0xAC}));
}

TEST(Jbig2Integer, ValuesAndOutOfBandDecodeBack) {
  const std::vector<std::optional<std::int32_t>> values = {0,
                                                           1,
                                                           3,
                                                           4,
                                                           19,
                                                           20,
                                                           83,
                                                           84,
                                                           339,
                                                           340,
                                                           4435,
                                                           4436,
                                                           100000,
                                                           std::numeric_limits<std::int32_t>::max(),
                                                           -1,
                                                           -3,
                                                           -4,
                                                           -20,
                                                           -340,
                                                           -4436,
                                                           std::numeric_limits<std::int32_t>::min() + 1,
                                                           std::nullopt,
                                                           0,
                                                           std::nullopt,
                                                           7};
  Jbig2IntegerContexts enc_cx, dec_cx;
  MqEncoder enc;
  for (const auto& v : values) encode_jbig2_integer(enc_cx, enc, v);
  const Bytes coded = enc.flush();
  MqDecoder dec(coded);
  for (const auto& v : values) {
    const auto got = decode_integer(dec_cx, dec);
    if (v)
      EXPECT_EQ(got, std::optional<std::int64_t>(*v));
    else
      EXPECT_EQ(got, std::nullopt);
  }
}

TEST(Jbig2Integer, SymbolIdsDecodeBack) {
  for (unsigned length : {0u, 1u, 5u, 15u}) {
    Jbig2SymbolIdContexts enc_cx(length), dec_cx(length);
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 0; i < 200; ++i) ids.push_back(length == 0 ? 0 : (i * 2654435761u) >> (32 - length));
    MqEncoder enc;
    for (std::uint32_t id : ids) encode_jbig2_symbol_id(enc_cx, enc, id);
    const Bytes coded = enc.flush();
    MqDecoder dec(coded);
    for (std::uint32_t id : ids) {
      std::uint32_t prev = 1;
      for (unsigned i = 0; i < length; ++i) prev = (prev << 1) | dec.decode(dec_cx.states[prev]);
      EXPECT_EQ(prev - (1u << length), id) << "code length " << length;
    }
  }
}

}  // namespace
}  // namespace sarnitex::filters
