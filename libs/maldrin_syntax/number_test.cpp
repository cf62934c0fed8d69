#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "maldrin_syntax/object.hpp"
#include "maldrin_syntax/test_support.hpp"

namespace sarnitex::maldrin_syntax {
namespace {

using testing::reader_over;

struct NumberCase {
  std::string in;
  std::optional<SyntaxNumber> value;
  std::uint64_t pos;  // where the reader stands afterwards
};

TEST(Numbers, TokenGrammarAndExactness) {
  const auto I = SyntaxNumber::integer;
  const auto R = SyntaxNumber::real;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const NumberCase cases[] = {
      {"123", I(123), 3},
      {"+5", I(5), 2},
      {"--5", I(-5), 3},
      {"+-5", I(-5), 3},
      {"-+5", I(-5), 3},
      {"---5", I(0), 2},
      {"1.5", R(1.5), 3},
      {".5", R(0.5), 2},
      {"5.", R(5.0), 2},
      {"-.5", R(-0.5), 3},
      {"12.0", R(12.0), 4},
      {"-", I(0), 1},
      {".", I(0), 1},
      {"+", std::nullopt, 0},
      {"-x", I(0), 1},
      {"1.2.3", std::nullopt, 0},
      {"1e5", std::nullopt, 0},
      {"12a", std::nullopt, 0},
      {"12-34 ", I(12), 5},
      {"7(", I(7), 1},
      {"9223372036854775807", I(kMax), 19},
      {"9223372036854775808", R(9223372036854775808.0), 19},
      {"-9223372036854775808", I(kMin), 20},
      {"-9223372036854775809", R(-9223372036854775809.0), 20},
      {std::string(20, '9'), R(1e20), 20},
      {"0." + std::string(30, '0') + "1", R(1e-31), 33},
  };
  for (const auto& c : cases) {
    SyntaxReader r = reader_over(c.in);
    auto n = r.parse_syntax_number();
    EXPECT_EQ(n.has_value(), c.value.has_value()) << c.in;
    if (n && c.value) {
      EXPECT_EQ(n->is_integer(), c.value->is_integer()) << c.in;
      EXPECT_DOUBLE_EQ(n->as_f64(), c.value->as_f64()) << c.in;
    }
    EXPECT_EQ(r.pos, c.pos) << c.in;
  }
}

TEST(Numbers, IntegerKindsTruncateThenTestTheirRange) {
  struct Case {
    std::string_view in;
    std::optional<std::int64_t> u8, u16, u32, i32, size;
  };
  const std::optional<std::int64_t> no;
  const Case cases[] = {
      {"255", 255, 255, 255, 255, 255},
      {"255.9", 255, 255, 255, 255, 255},
      {"256", no, 256, 256, 256, 256},
      {"-1", no, no, no, -1, no},
      {"-0.5", 0, 0, 0, 0, 0},
      {"2.9", 2, 2, 2, 2, 2},
      {"-2.9", no, no, no, -2, no},
      {"70000", no, no, 70000, 70000, 70000},
      {"2147483648", no, no, 2147483648, no, 2147483648},
      {"-2147483648", no, no, no, -2147483648LL, no},
      {"4294967295", no, no, 4294967295LL, no, 4294967295LL},
      {"4294967296", no, no, no, no, 4294967296LL},
      {"9223372036854775808", no, no, no, no, 9223372036854775807LL},
  };
  auto read = [](std::string_view in, auto tag) -> std::optional<std::int64_t> {
    SyntaxReader r = reader_over(in);
    auto v = r.parse_number<decltype(tag)>();
    // A range failure leaves the position after the token.
    EXPECT_EQ(r.pos, in.size()) << in;
    if (!v) return std::nullopt;
    return static_cast<std::int64_t>(*v);
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.in, std::uint8_t{}), c.u8) << c.in;
    EXPECT_EQ(read(c.in, std::uint16_t{}), c.u16) << c.in;
    EXPECT_EQ(read(c.in, std::uint32_t{}), c.u32) << c.in;
    EXPECT_EQ(read(c.in, std::int32_t{}), c.i32) << c.in;
    EXPECT_EQ(read(c.in, std::uint64_t{}), c.size) << c.in;
  }
}

TEST(Numbers, I64SaturatesAndFloatsConvert) {
  auto i64 = [](std::string_view in) { return reader_over(in).parse_number<std::int64_t>(); };
  EXPECT_EQ(i64("9223372036854775808"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(i64("-99999999999999999999"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(i64("3.99"), 3);

  const std::string forty = "1" + std::string(39, '0');
  auto f32 = reader_over(forty).parse_number<float>();
  ASSERT_TRUE(f32);
  EXPECT_TRUE(std::isinf(*f32) && *f32 > 0);
  auto neg = reader_over("-" + forty).parse_number<float>();
  EXPECT_TRUE(std::isinf(*neg) && *neg < 0);
  auto f64 = reader_over(forty).parse_number<double>();
  EXPECT_EQ(f64, 1e39);
  EXPECT_EQ(reader_over("0.1").parse_number<float>(), static_cast<float>(0.1));
  // A huge integer part keeps the product finite.
  const std::string huge(400, '9');
  EXPECT_EQ(reader_over(huge).parse_number<double>(), std::numeric_limits<double>::max());
  EXPECT_EQ(reader_over(huge + ".5").parse_number<double>(), std::numeric_limits<double>::max());
  EXPECT_DOUBLE_EQ(*reader_over("123456789012345678901.5").parse_number<double>(), 123456789012345678901.0);
}

TEST(Numbers, SkipNumberAcceptsMoreThanTheReader) {
  struct Case {
    std::string_view in;
    bool ok;
    std::uint64_t pos;
  } cases[] = {
      {"+ ", true, 1},    {"+(", true, 1},      {"+<", true, 1},   {"1-2-3", true, 5}, {"-.5-", true, 4},
      {"+a", false, 1},   {"1.2.3", false, 3},  {"+", false, 1},   {"12 ", true, 2},   {"12x", false, 2},
  };
  for (const auto& c : cases) {
    SyntaxReader r = reader_over(c.in);
    EXPECT_EQ(r.skip_number(), c.ok) << c.in;
    EXPECT_EQ(r.pos, c.pos) << c.in;
  }
}

}  // namespace
}  // namespace sarnitex::maldrin_syntax
