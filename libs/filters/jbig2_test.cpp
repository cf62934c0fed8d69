// JBIG2 page decoding through the decoder interface, with a fake decoder.
#include "filters/jbig2.hpp"

#include <gtest/gtest.h>

namespace sarnitex::filters {
namespace {

// Hands back a page of the given size whose pixels come from a function.
class FakeDecoder final : public Jbig2Decoder {
 public:
  std::uint32_t width = 10, height = 10;
  std::size_t segments = 3;
  std::uint64_t work = 5;  // work used per decode
  std::optional<Jbig2Error> parse_error, decode_error;
  bool (*black)(std::uint32_t x, std::uint32_t y) = [](std::uint32_t, std::uint32_t) { return false; };
  mutable int decodes = 0;

  std::expected<Jbig2Parsed, Jbig2Error> parse(ByteView, std::optional<ByteView>) const override {
    if (parse_error) return std::unexpected(*parse_error);
    Jbig2Parsed p;
    p.width = width;
    p.height = height;
    p.segment_count = segments;
    return p;
  }
  std::expected<void, Jbig2Error> decode_to_sink(const Jbig2Parsed& p, PixelSink& sink,
                                                 std::uint64_t& budget) const override {
    const std::uint64_t cost = std::uint64_t{p.height} * (p.width + 4) + p.segment_count;
    return decode_with_grant(cost, budget, [&](std::uint64_t& grant) -> std::expected<void, Jbig2Error> {
      ++decodes;
      if (decode_error) {
        if (decode_error->is_work_exhausted()) grant = 0;
        return std::unexpected(*decode_error);
      }
      grant -= std::min(grant, work);
      const std::uint32_t stride = (p.width + 31) / 32;
      std::vector<std::uint32_t> row(stride);
      for (std::uint32_t y = 0; y < p.height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (std::uint32_t x = 0; x < p.width; ++x)
          if (black(x, y)) row[x / 32] |= 1u << (31 - x % 32);
        sink.push_row(row, p.width);
      }
      return {};
    });
  }
};

const Bytes kData(10, 0xAB);

TEST(Jbig2, HeightZeroDecodesNothing) {
  FakeDecoder d;
  std::uint64_t budget = 1000;
  auto r = decode_jbig2_page(d, support::as_bytes("not jbig2"), std::nullopt, 10, 0, 1000, budget);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(budget, 1000u);
  EXPECT_EQ(d.decodes, 0);
}

TEST(Jbig2, RowsArePackedAndInverted) {
  FakeDecoder d;
  d.width = 9;
  d.height = 2;
  d.black = [](std::uint32_t x, std::uint32_t y) { return y == 1 || x == 0; };
  std::uint64_t budget = 1 << 20;
  auto r = decode_jbig2_page(d, kData, std::nullopt, 9, 2, 100, budget);
  ASSERT_TRUE(r);
  // Row 0: pixel 0 black, 1..8 white; row 1 all black; pad bits 0.
  EXPECT_EQ(*r, (Bytes{0x7F, 0x80, 0x00, 0x00}));
  // Charges: 4 x 10 input, (9 + 4) x 2 + 3 decode, 5 of work.
  EXPECT_EQ(budget, (1u << 20) - 40 - 29 - 5);
}

TEST(Jbig2, WhiteAndBlackPages) {
  FakeDecoder d;
  d.width = 20;
  d.height = 3;
  std::uint64_t budget = 1 << 20;
  EXPECT_EQ(decode_jbig2_page(d, kData, std::nullopt, 20, 3, 100, budget).value(),
            (Bytes{0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xF0}));
  d.black = [](std::uint32_t, std::uint32_t) { return true; };
  EXPECT_EQ(decode_jbig2_page(d, kData, std::nullopt, 20, 3, 100, budget).value(), Bytes(9, 0x00));
}

TEST(Jbig2, ChecksAgainstTheImage) {
  FakeDecoder d;
  std::uint64_t budget = 1 << 20;
  auto r = decode_jbig2_page(d, kData, std::nullopt, 20, 10, 1000, budget);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "JBIG2Decode: corrupt data: a page of 10 \u00D7 10 pixels for an image of 20 \u00D7 10");

  d.width = d.height = 20000;
  r = decode_jbig2_page(d, kData, std::nullopt, 20000, 20000, 1ull << 30, budget);
  EXPECT_EQ(r.error().message(), "unsupported filter: JBIG2 pages of 20000 \u00D7 20000 pixels");

  d.width = d.height = 10;
  r = decode_jbig2_page(d, kData, std::nullopt, 10, 10, 19, budget);
  EXPECT_EQ(r.error().message(), "decoded output exceeds the limit of 19 bytes");
  EXPECT_EQ(d.decodes, 0);

  d.parse_error = Jbig2Error::format(Jbig2FormatCode::MissingPageInformation);
  r = decode_jbig2_page(d, kData, std::nullopt, 10, 10, 1000, budget);
  EXPECT_EQ(r.error().message(), "JBIG2Decode: corrupt data: missing page information segment");
}

TEST(Jbig2, Budgets) {
  FakeDecoder d;
  std::uint64_t budget = 0;
  EXPECT_EQ(decode_jbig2_page(d, kData, std::nullopt, 10, 10, 1000, budget).error().kind(),
            FilterError::Kind::BudgetExhausted);

  // Exactly the input charge: passes it, then the page charge fails.
  const Bytes globals(5, 1);
  budget = 4 * (10 + 5);
  EXPECT_EQ(decode_jbig2_page(d, kData, ByteView(globals), 10, 10, 1000, budget).error().message(),
            "more image decoding than one operation may do");
  EXPECT_EQ(budget, 0u);
  EXPECT_EQ(d.decodes, 0);

  // Empty globals count nothing.
  budget = 40 + 14 * 10 + 3 + 5;
  EXPECT_TRUE(decode_jbig2_page(d, kData, ByteView(), 10, 10, 1000, budget));
  EXPECT_EQ(budget, 0u);

  // The decoder runs out of work with less than 2^30 left: budget exhausted.
  d.decode_error = Jbig2Error::too_much_work();
  budget = 10000;
  EXPECT_EQ(decode_jbig2_page(d, kData, std::nullopt, 10, 10, 1000, budget).error().kind(),
            FilterError::Kind::BudgetExhausted);
  EXPECT_EQ(budget, 0u);

  // Any other decoder error with budget left: corrupt data.
  d.decode_error = Jbig2Error::unexpected_end();
  budget = 10000;
  EXPECT_EQ(decode_jbig2_page(d, kData, std::nullopt, 10, 10, 1000, budget).error().message(),
            "JBIG2Decode: corrupt data: unexpected end of input");
  EXPECT_EQ(budget, 10000u - 40 - 143);
}

TEST(Jbig2, DefaultDecoderRefusesAndCanBeReplaced) {
  std::uint64_t budget = 1 << 20;
  EXPECT_EQ(decode_jbig2_page(kData, std::nullopt, 10, 10, 1000, budget).error().message(),
            "JBIG2Decode: corrupt data: unsupported feature");
  auto fake = std::make_shared<FakeDecoder>();
  auto old = set_jbig2_decoder(fake);
  EXPECT_TRUE(decode_jbig2_page(kData, std::nullopt, 10, 10, 1000, budget));
  set_jbig2_decoder(old);
  EXPECT_FALSE(decode_jbig2_page(kData, std::nullopt, 10, 10, 1000, budget));
}

}  // namespace
}  // namespace sarnitex::filters
