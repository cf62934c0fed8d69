#include "filters/flate.hpp"

#include <gtest/gtest.h>

#include "filters/predictor.hpp"

using namespace sarnitex::filters;
using sarnitex::support::as_bytes;

namespace {
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }
const std::vector<FilterStep> kFlate = {FilterStep{Filter(Filter::FlateDecode), {}}};
}  // namespace

TEST(Flate, ZlibHeaderIsOptionalAndTheChecksumIsNeverRead) {
  Bytes z = flate_encode(as_bytes("abc"));
  ASSERT_GE(z.size(), 6u);
  EXPECT_EQ(z[0], 0x78);
  EXPECT_EQ(z[1], 0x9C);
  Bytes raw(z.begin() + 2, z.end() - 4);
  Bytes bad_sum = z;
  bad_sum.back() ^= 0xFF;
  Bytes trailing = z;
  trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'});
  for (const Bytes& in : {z, raw, bad_sum, trailing}) {
    auto r = decode_limited(kFlate, in, 100);
    ASSERT_TRUE(r);
    EXPECT_EQ(str(*r), "abc");
  }
}

TEST(Flate, PresetDictionaryIsRefused) {
  // 78 BB: a valid zlib header with the preset-dictionary bit.
  Bytes z = {0x78, 0xBB, 0, 0, 0, 0, 0x4B, 0x4C, 0x4A, 0x06, 0x00};
  auto r = decode_limited(kFlate, z, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "FlateDecode: corrupt data: zlib preset dictionary is not allowed in PDF");
}

TEST(Flate, RawDataThatLooksLikeAZlibHeaderGetsASecondPass) {
  // A stored block of one byte ("A") then an empty final stored block. Its
  // first two bytes 78 01 pass the zlib header test; inflating what follows
  // them fails at once, so the whole input is inflated again.
  Bytes raw = {0x78, 0x01, 0x00, 0xFE, 0xFF, 'A', 0x01, 0x00, 0x00, 0xFF, 0xFF};
  ASSERT_TRUE(has_zlib_header(raw));
  auto r = decode(kFlate, raw, 100, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(str(r->bytes), "A");
  EXPECT_FALSE(r->damaged);

  // With a budget the second pass is charged: input + 2 x input twice + output.
  std::uint64_t budget = 1000;
  auto b = decode_with_params(kFlate, raw, 100, budget, true, std::nullopt);
  ASSERT_TRUE(b);
  EXPECT_EQ(budget, 1000 - 11 - 22 - 22 - 1);
  // Not enough budget for the second pass.
  std::uint64_t tight = 11 + 22 + 10;
  auto t = decode_with_params(kFlate, raw, 100, tight, true, std::nullopt);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind(), FilterError::Kind::BudgetExhausted);
  EXPECT_EQ(tight, 0u);
}

TEST(Flate, GarbageIsCorruptDataWithTheInflatersReason) {
  Bytes junk = {0xFF, 0xFF, 0xFF, 0xFF};
  auto r = decode_limited(kFlate, junk, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("FlateDecode: corrupt data: deflate decompression error: ", 0), 0u)
      << r.error().message();
  auto empty = decode_limited(kFlate, Bytes{}, 100);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "FlateDecode: corrupt data: unexpected end of deflate data");
}

TEST(Flate, InflaterStopsOneByteAfterTheLimit) {
  Bytes z = flate_encode(Bytes(1 << 20, 'x'));
  // A bomb-like ratio: a small limit is reached after a little work.
  auto r = inflate(Bytes(z.begin() + 2, z.end()), 4096);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->kind(), FilterError::Kind::LimitExceeded);
  EXPECT_TRUE(r.output.empty());
  auto zero = inflate(Bytes(z.begin() + 2, z.end()), 0);
  EXPECT_EQ(zero.error->kind(), FilterError::Kind::LimitExceeded);
  auto ok = inflate(Bytes(z.begin() + 2, z.end()), 1 << 20);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.output.size(), 1u << 20);
}

TEST(Flate, EncoderRoundTripsLargeAndEmptyInput) {
  Bytes big(3'000'000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  for (const Bytes& in : {Bytes{}, big}) {
    Bytes z = flate_encode(in);
    auto r = decode_limited(kFlate, z, in.size());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, in);
  }
}
