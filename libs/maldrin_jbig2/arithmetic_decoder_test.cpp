#include "maldrin_jbig2/arithmetic_decoder.hpp"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

namespace sarnitex::maldrin_jbig2 {
namespace {

using support::Bytes;

TEST(Jbig2ArithmeticDecoder, DecodesTheStandardsTestSequence) {
  // The arithmetic coder test sequence of T.88: its coded form decodes back
  // to the 256 decisions, all in one context.
  const Bytes decisions = {0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87,
                           0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7,
                           0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};
  const Bytes coded = {0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20, 0x00, 0x00, 0x41, 0x0D, 0xBB,
                       0x86, 0xF4, 0x31, 0x7F, 0xFF, 0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF, 0xFF, 0xAC};
  ArithmeticDecoder dec(coded);
  Context cx = 0;
  for (std::size_t i = 0; i < decisions.size(); ++i) {
    unsigned byte = 0;
    for (int b = 0; b < 8; ++b) byte = (byte << 1) | dec.decode(cx);
    ASSERT_EQ(byte, decisions[i]) << "byte " << i;
  }
}

TEST(Jbig2ArithmeticDecoder, RandomDecisionsRoundTripThroughTheEncoder) {
  // Skewed and even decisions over several contexts: long MPS runs make
  // carries and stuffed 0xFF bytes, LPS bursts switch the MPS.
  std::mt19937 rng(17);
  int stuffed = 0;  // coded streams with a 0xFF byte before their end marker
  for (int trial = 0; trial < 24; ++trial) {
    const unsigned contexts = 1 + static_cast<unsigned>(trial) % 7;
    const unsigned skew = 1 + static_cast<unsigned>(trial) * 41 % 500;
    std::vector<std::pair<unsigned, unsigned>> decisions;
    for (int i = 0; i < 20000; ++i) decisions.emplace_back(rng() % contexts, rng() % 1000 < skew ? 1u : 0u);
    std::vector<filters::MqState> enc_cx(contexts, 0);
    std::vector<Context> dec_cx(contexts, 0);
    filters::MqEncoder enc;
    for (auto [cx, bit] : decisions) enc.encode(enc_cx[cx], bit);
    const Bytes coded = enc.flush();
    for (std::size_t i = 0; i + 2 < coded.size(); ++i) stuffed += coded[i] == 0xFF;
    ArithmeticDecoder dec(coded);
    for (std::size_t i = 0; i < decisions.size(); ++i)
      ASSERT_EQ(dec.decode(dec_cx[decisions[i].first]), decisions[i].second) << "trial " << trial << " at " << i;
    EXPECT_EQ(dec_cx, enc_cx) << "trial " << trial;
  }
  EXPECT_GT(stuffed, 0);
}

TEST(Jbig2ArithmeticDecoder, StartsOnEveryKindOfFirstBytes) {
  struct Case {
    Bytes data;
    std::uint32_t c, position, ct;
  };
  const Case cases[] = {
      {{}, 0, 0, 1},
      // One ordinary byte: the absent second byte adds nothing.
      {{0x12}, ((0xEDu << 16) + 0xFF00 - (0xFFu << 8)) << 7, 1, 1},
      {{0x12, 0x34}, ((0xEDu << 16) + 0xFF00 - (0x34u << 8)) << 7, 1, 1},
      // A stuffed byte after 0xFF is read with seven bits.
      {{0xFF, 0x8F}, (0xFE00u - (0x8Fu << 9)) << 7, 1, 0},
      // A marker or the end after 0xFF: nothing moves.
      {{0xFF, 0x90}, 0, 0, 1},
      {{0xFF, 0xAC}, 0, 0, 1},
      {{0xFF}, 0, 0, 1},
  };
  for (const Case& c : cases) {
    ArithmeticDecoder dec(c.data);
    EXPECT_EQ(dec.c(), c.c) << c.data.size();
    EXPECT_EQ(dec.a(), 0x8000u);
    EXPECT_EQ(dec.position(), c.position);
    EXPECT_EQ(dec.ct(), c.ct);
  }
}

TEST(Jbig2ArithmeticDecoder, ReadsOneBitsForeverAtAMarkerOrTheEnd) {
  // A marker stops the decoder where it is; so does the end of the data. Both
  // then decode as an endless run of 0xFF bytes, which an empty stream shows.
  for (const Bytes& data : {Bytes{}, Bytes{0xFF, 0x90}, Bytes{0xFF, 0xAC, 0x00, 0x00}}) {
    ArithmeticDecoder dec(data), ones(Bytes{});
    std::vector<Context> cx(4, 0), ones_cx(4, 0);
    for (int i = 0; i < 100000; ++i) ASSERT_EQ(dec.decode(cx[i % 4]), ones.decode(ones_cx[i % 4])) << i;
    EXPECT_EQ(dec.position(), 0u);
    EXPECT_EQ(dec.ct(), ones.ct());
  }
}

TEST(Jbig2ArithmeticDecoder, ContextZeroSwitchesTheMpsOnAnLpsRenewal) {
  // Empty data has C = 0, the LPS sub-interval of a fresh context: state 0's
  // LPS renewal gives decision 1, swaps the MPS and moves to state 1.
  ArithmeticDecoder dec(Bytes{});
  Context cx = 0;
  EXPECT_EQ(dec.decode(cx), 1u);
  EXPECT_EQ(cx, 0x81);
}

}  // namespace
}  // namespace sarnitex::maldrin_jbig2
