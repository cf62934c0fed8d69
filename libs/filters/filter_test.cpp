#include "filters/filter.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "filters/flate.hpp"

using namespace sarnitex::filters;
using sarnitex::support::as_bytes;
using sarnitex::support::to_bytes;

namespace {

FilterStep step(Filter::Kind k, DecodeParms p = {}) { return FilterStep{Filter(k), p}; }

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes zlib_of(const std::string& s) { return flate_encode(as_bytes(s)); }

std::string pattern(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + (i * 7 + i / 13) % 26));
  return s;
}

}  // namespace

TEST(FilterNames, ParseFullNamesAbbreviationsAndOthers) {
  struct Case { std::string_view in; Filter::Kind kind; std::string_view name; };
  const Case cases[] = {
      {"FlateDecode", Filter::FlateDecode, "FlateDecode"}, {"Fl", Filter::FlateDecode, "FlateDecode"},
      {"/FlateDecode", Filter::FlateDecode, "FlateDecode"}, {"flatedecode", Filter::Other, "flatedecode"},
      {"JPX", Filter::Other, "JPX"}, {"AHx", Filter::ASCIIHexDecode, "ASCIIHexDecode"},
      {"A85", Filter::ASCII85Decode, "ASCII85Decode"}, {"RL", Filter::RunLengthDecode, "RunLengthDecode"},
      {"LZW", Filter::LZWDecode, "LZWDecode"}, {"DCT", Filter::DCTDecode, "DCTDecode"},
      {"CCF", Filter::CCITTFaxDecode, "CCITTFaxDecode"}, {"JBIG2Decode", Filter::JBIG2Decode, "JBIG2Decode"},
      {"Crypt", Filter::Crypt, "Crypt"}, {"//Fl", Filter::Other, "/Fl"},
      {"Bad\xFF", Filter::Other, "Bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    Filter f = Filter::from_name(c.in);
    EXPECT_EQ(f.kind(), c.kind) << c.in;
    EXPECT_EQ(f.name(), c.name) << c.in;
  }
}

TEST(FilterError, Messages) {
  EXPECT_EQ(FilterError::corrupt("FlateDecode", "x").message(), "FlateDecode: corrupt data: x");
  EXPECT_EQ(FilterError::limit_exceeded(42).message(), "decoded output exceeds the limit of 42 bytes");
  EXPECT_EQ(FilterError::unsupported("DCTDecode").message(), "unsupported filter: DCTDecode");
  EXPECT_EQ(FilterError::budget_exhausted().message(), "more image decoding than one operation may do");
}

TEST(FilterChain, CheckRefusesLongChainsAndImageFiltersBeforeDecoding) {
  std::vector<FilterStep> eight(8, step(Filter::ASCIIHexDecode));
  auto ok = decode(eight, as_bytes("41>"), 100, {});  // "A", then 0xA0, then damaged data
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->damaged);

  std::vector<FilterStep> nine(9, step(Filter::ASCIIHexDecode));
  auto r = decode_limited(nine, as_bytes("41>"), 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unsupported filter: a chain of 9 filters");

  const std::vector<FilterStep> flate_dct = {step(Filter::FlateDecode), step(Filter::DCTDecode)};
  Bytes bad = to_bytes("not deflate at all");
  auto f = decode(flate_dct, bad, 100, {});
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().error.message(), "unsupported filter: DCTDecode");
  EXPECT_EQ(f.error().charged, 0u);

  const std::vector<FilterStep> other = {FilterStep{Filter::from_name("Weird"), {}}};
  EXPECT_EQ(decode_limited(other, bad, 100).error().message(), "unsupported filter: Weird");
}

TEST(FilterChain, EmptyListCopiesAndOnlyTheBudgetedEntryAppliesTheLimit) {
  Bytes data = to_bytes("0123456789");
  auto r = decode_limited({}, data, 3);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, data);
  std::uint64_t budget = 100;
  auto b = decode_with_params({}, data, 3, budget, true, std::nullopt);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "decoded output exceeds the limit of 3 bytes");
  EXPECT_EQ(budget, 90u);
}

TEST(FilterChain, StepsRunInOrderAndTolerantDecodingPassesPartialOutputOn) {
  const std::string text = pattern(5000);
  Bytes z = zlib_of(text);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (auto b : z) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  const std::vector<FilterStep> chain = {step(Filter::ASCIIHexDecode), step(Filter::FlateDecode)};
  auto whole = decode(chain, as_bytes(hex + ">"), 1 << 20, {});
  ASSERT_TRUE(whole);
  EXPECT_EQ(str(whole->bytes), text);
  EXPECT_FALSE(whole->damaged);

  // A bad character half-way: the hex step stops there, Flate inflates what
  // it got, and the result is marked damaged.
  std::string broken = hex.substr(0, hex.size() / 2) + "!" + hex.substr(hex.size() / 2);
  auto tolerant = decode(chain, as_bytes(broken), 1 << 20, {});
  ASSERT_TRUE(tolerant);
  EXPECT_TRUE(tolerant->damaged);
  ASSERT_FALSE(tolerant->bytes.empty());
  EXPECT_LT(tolerant->bytes.size(), text.size());
  EXPECT_EQ(str(tolerant->bytes), text.substr(0, tolerant->bytes.size()));

  auto strict = decode_limited(chain, as_bytes(broken), 1 << 20);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message(),
            "ASCIIHexDecode: corrupt data: invalid character 0x21 at offset " + std::to_string(hex.size() / 2));
}

TEST(FilterChain, TruncatedDeflateIsPartialWhenTolerantAndAnErrorWhenStrict) {
  const std::string text = pattern(200000);
  Bytes z = zlib_of(text);
  z.resize(z.size() / 2);
  const std::vector<FilterStep> chain = {step(Filter::FlateDecode)};
  auto tolerant = decode(chain, z, 1 << 30, {});
  ASSERT_TRUE(tolerant);
  EXPECT_TRUE(tolerant->damaged);
  EXPECT_GT(tolerant->bytes.size(), 1000u);
  EXPECT_EQ(str(tolerant->bytes), text.substr(0, tolerant->bytes.size()));
  auto strict = decode_limited(chain, z, 1 << 30);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message(), "FlateDecode: corrupt data: unexpected end of deflate data");
}

TEST(FilterChain, LimitIsExactAndReportedWithTheCallersValue) {
  const std::string text = pattern(10000);
  Bytes z = zlib_of(text);
  const std::vector<FilterStep> chain = {step(Filter::FlateDecode)};
  auto exact = decode_limited(chain, z, 10000);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 10000u);
  auto over = decode_limited(chain, z, 9999);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "decoded output exceeds the limit of 9999 bytes");
  // A later step hitting the limit reports the caller's limit too.
  const std::vector<FilterStep> two = {step(Filter::FlateDecode), step(Filter::RunLengthDecode)};
  Bytes rl = zlib_of("\x81" "A" "\x81" "B");  // 256 bytes after run-length decoding
  EXPECT_EQ(decode_limited(two, rl, 255).error().message(), "decoded output exceeds the limit of 255 bytes");
  EXPECT_TRUE(decode_limited(two, rl, 256));
}

TEST(FilterBudget, AccountingOfDecodeWithParams) {
  const std::vector<FilterStep> flate = {step(Filter::FlateDecode)};
  Bytes forty(40, 0x03);  // content does not matter: the budget stops it first
  {
    std::uint64_t budget = 100;
    auto r = decode_with_params(flate, forty, 1 << 20, budget, false, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "more image decoding than one operation may do");
    EXPECT_EQ(budget, 0u);
    // An exhausted counter refuses the next non-empty decode at once.
    auto again = decode_with_params({}, forty, 1 << 20, budget, false, std::nullopt);
    EXPECT_EQ(again.error().kind(), FilterError::Kind::BudgetExhausted);
  }
  const std::string text = pattern(10000);
  Bytes z = zlib_of(text);
  {
    // Plenty of budget: input + twice the input + the output are charged.
    std::uint64_t budget = 1'000'000;
    auto r = decode_with_params(flate, z, 1 << 20, budget, true, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(budget, 1'000'000 - z.size() - 2 * z.size() - text.size());
  }
  {
    // The budget, not the caller's limit, lowered the step's limit.
    std::uint64_t budget = 3 * z.size() + 500;
    auto r = decode_with_params(flate, z, 1 << 20, budget, true, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), FilterError::Kind::BudgetExhausted);
    EXPECT_EQ(budget, 0u);
  }
  {
    // The caller's limit was the lower one.
    std::uint64_t budget = 1'000'000;
    auto r = decode_with_params(flate, z, 500, budget, true, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "decoded output exceeds the limit of 500 bytes");
    EXPECT_EQ(budget, 1'000'000 - z.size() - 2 * z.size() - 500);
  }
  {
    // Corrupt data within budget keeps the counter above 0.
    std::uint64_t budget = 1'000'000;
    Bytes bad = to_bytes("41 4g");
    const std::vector<FilterStep> hex = {step(Filter::ASCIIHexDecode)};
    auto r = decode_with_params(hex, bad, 100, budget, true, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "ASCIIHexDecode: corrupt data: invalid character 0x67 at offset 4");
    EXPECT_EQ(budget, 1'000'000 - 5 - 1);
  }
}

TEST(Ccitt, ColumnsOutOfRangeAreRefusedAfterTheBudgetIsCharged) {
  for (std::int64_t columns : {std::int64_t{0}, std::int64_t{2'000'000}}) {
    CcittParams p;
    p.k = -1;
    p.columns = columns;
    std::uint64_t budget = 1 << 30;
    Bytes data(10, 0);
    auto r = decode_ccitt(data, p, 100, budget);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unsupported filter: CCITT fax rows " + std::to_string(columns) + " samples wide");
    const std::uint64_t row_bytes = columns <= 0 ? 0 : (columns + 7) / 8;
    EXPECT_EQ(budget, (1u << 30) - 100 * row_bytes - 40);
  }
  CcittParams p;
  p.k = -1;
  std::uint64_t small = 10;
  EXPECT_EQ(decode_ccitt(Bytes(10, 0), p, 1, small).error().kind(), FilterError::Kind::BudgetExhausted);
  EXPECT_EQ(small, 0u);
}
