// Arithmetic integer and symbol-ID decoding against the project's encoders,
// and exact decision sequences at the edges of the integer coding.
#include "maldrin_jbig2/integer_decoder.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <vector>

#include "filters/mq.hpp"

namespace sarnitex::maldrin_jbig2 {
namespace {

using filters::MqEncoder;

// Codes `decisions` with the context walk of the integer procedure, so that
// the decoder sees exactly these decisions; then a sentinel integer.
support::Bytes integer_decisions(const std::vector<unsigned>& decisions, std::int32_t sentinel) {
  MqEncoder encoder;
  filters::Jbig2IntegerContexts contexts;
  unsigned prev = 1;
  for (unsigned d : decisions) {
    encoder.encode(contexts.states[prev], d);
    prev = prev < 256 ? (prev << 1) | d : (((prev << 1) | d) & 511) | 256;
  }
  filters::Jbig2IntegerContexts other;
  filters::encode_jbig2_integer(other, encoder, sentinel);
  return encoder.flush();
}

std::vector<unsigned> bits(std::initializer_list<unsigned> prefix, unsigned count, unsigned value) {
  std::vector<unsigned> out(prefix);
  for (unsigned i = count; i-- > 0;) out.push_back(value);
  return out;
}

TEST(Jbig2IntegerDecoder, DecisionSequencesAtTheEdges) {
  struct Case {
    const char* name;
    std::vector<unsigned> decisions;
    std::optional<std::int32_t> expected;
  };
  const Case cases[] = {
      {"negative zero is out-of-band", {1, 0, 0, 0}, std::nullopt},
      {"zero", {0, 0, 0, 0}, 0},
      {"three", {0, 0, 1, 1}, 3},
      {"minus four", {1, 1, 0, 0, 0, 0, 0}, -4},
      {"19 in four bits", bits({0, 1, 0}, 4, 1), 19},
      {"20 in six bits", bits({0, 1, 1, 0}, 6, 0), 20},
      {"83 in six bits", bits({0, 1, 1, 0}, 6, 1), 83},
      {"84 in eight bits", bits({0, 1, 1, 1, 0}, 8, 0), 84},
      {"-339 in eight bits", bits({1, 1, 1, 1, 0}, 8, 1), -339},
      {"340 in twelve bits", bits({0, 1, 1, 1, 1, 0}, 12, 0), 340},
      {"4435 in twelve bits", bits({0, 1, 1, 1, 1, 0}, 12, 1), 4435},
      {"4436 in 32 bits", bits({0, 1, 1, 1, 1, 1}, 32, 0), 4436},
      // 2^32 - 1 + 4436 wraps to 4435.
      {"wrapping 32 bits", bits({0, 1, 1, 1, 1, 1}, 32, 1), 4435},
      {"wrapping 32 bits, negative", bits({1, 1, 1, 1, 1, 1}, 32, 1), -4435},
  };
  for (const Case& c : cases) {
    const support::Bytes data = integer_decisions(c.decisions, -77);
    ArithmeticDecoder decoder(data);
    IntegerDecoder integers, sentinel;
    EXPECT_EQ(integers.decode(decoder), c.expected) << c.name;
    // Exactly the coded decisions were read: the next value follows.
    EXPECT_EQ(sentinel.decode(decoder), -77) << c.name;
  }
}

// The context numbers a long value visits: after eight decisions they stay
// between 256 and 511.
TEST(Jbig2IntegerDecoder, LongValuesUseTheUpperHalfOfTheContexts) {
  const support::Bytes data = integer_decisions(bits({0, 1, 1, 1, 1, 1}, 32, 1), 0);
  ArithmeticDecoder decoder(data);
  IntegerDecoder integers;
  ASSERT_EQ(integers.decode(decoder), 4435);
  // Sign 0 and five prefix 1s, then value 1s: after eight decisions the
  // walk reaches 383 and then stays at 511 for the remaining value bits.
  std::vector<unsigned> touched;
  for (unsigned i = 0; i < 512; ++i)
    if (integers.contexts()[i] != 0) touched.push_back(i);
  EXPECT_EQ(touched, (std::vector<unsigned>{1, 2, 5, 11, 23, 47, 95, 191, 383, 511}));
}

TEST(Jbig2IntegerDecoder, ValuesOfEveryRangeRoundTripWithSeparateContextsPerKind) {
  const std::vector<std::optional<std::int32_t>> values = {
      0,   1,   -1,   3,    -3,   4,    -4,    19,     20,      -20,     83,      84,      339, 340,
      -340, 4435, 4436, -4436, 65535, 1000000, INT32_MAX, INT32_MIN, std::nullopt, 7,     std::nullopt, -2};
  MqEncoder encoder;
  filters::Jbig2IntegerContexts first, second;
  for (std::size_t i = 0; i < values.size(); ++i) {
    filters::encode_jbig2_integer(i % 3 == 0 ? second : first, encoder, values[i]);
  }
  const support::Bytes data = encoder.flush();
  ArithmeticDecoder decoder(data);
  IntegerDecoder a, b;
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ((i % 3 == 0 ? b : a).decode(decoder), values[i]) << i;
}

TEST(Jbig2SymbolIdDecoder, CodeLengthsZeroToTwenty) {
  struct Case {
    unsigned code_length;
    std::vector<std::uint32_t> ids;
  };
  const Case cases[] = {
      {0, {0, 0, 0}},
      {1, {1, 0, 1, 1}},
      {3, {5, 0, 7, 5, 2}},
      {20, {0, 1048575, 524288, 12345, 12345}},
  };
  for (const Case& c : cases) {
    MqEncoder encoder;
    filters::Jbig2SymbolIdContexts ids(c.code_length);
    filters::Jbig2IntegerContexts after;
    for (std::uint32_t id : c.ids) filters::encode_jbig2_symbol_id(ids, encoder, id);
    filters::encode_jbig2_integer(after, encoder, 99);
    const support::Bytes data = encoder.flush();
    ArithmeticDecoder decoder(data);
    SymbolIdDecoder symbols(c.code_length);
    EXPECT_EQ(symbols.contexts().size(), std::size_t{1} << c.code_length);
    for (std::uint32_t id : c.ids) EXPECT_EQ(symbols.decode(decoder), id) << c.code_length;
    // With code length 0 nothing was read, so the integer is next anyway.
    IntegerDecoder integer;
    EXPECT_EQ(integer.decode(decoder), 99) << c.code_length;
  }
}

// A text region's set: ten lists on one decoder, none sharing contexts.
TEST(Jbig2TextRegionDecoders, KindsKeepTheirOwnContexts) {
  MqEncoder encoder;
  std::array<filters::Jbig2IntegerContexts, 9> kinds;
  filters::Jbig2SymbolIdContexts ids(4);
  for (int round = 0; round < 3; ++round) {
    for (std::size_t k = 0; k < kinds.size(); ++k)
      filters::encode_jbig2_integer(kinds[k], encoder, static_cast<std::int32_t>(k * 10 + round) - 30);
    filters::encode_jbig2_symbol_id(ids, encoder, static_cast<std::uint32_t>(round * 5));
  }
  const support::Bytes data = encoder.flush();
  ArithmeticDecoder decoder(data);
  TextRegionDecoders set(4);
  IntegerDecoder* order[] = {&set.iadt, &set.iafs, &set.iads, &set.iait, &set.iari,
                             &set.iardw, &set.iardh, &set.iardx, &set.iardy};
  for (int round = 0; round < 3; ++round) {
    for (std::size_t k = 0; k < 9; ++k)
      EXPECT_EQ(order[k]->decode(decoder), static_cast<std::int32_t>(k * 10 + round) - 30) << round << " " << k;
    EXPECT_EQ(set.iaid.decode(decoder), static_cast<std::uint32_t>(round * 5));
  }
}

}  // namespace
}  // namespace sarnitex::maldrin_jbig2
