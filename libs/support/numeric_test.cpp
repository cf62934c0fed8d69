#include "support/numeric.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace sarnitex::support;

TEST(Numeric, CheckedArithmeticReportsOverflow) {
  EXPECT_EQ(checked_add<std::uint64_t>(1, 2), 3u);
  EXPECT_EQ(checked_add<std::uint64_t>(std::numeric_limits<std::uint64_t>::max(), 1), std::nullopt);
  EXPECT_EQ(checked_mul<std::int64_t>(std::numeric_limits<std::int64_t>::max(), 2), std::nullopt);
  EXPECT_EQ(checked_sub<std::uint32_t>(1, 2), std::nullopt);
}

TEST(Numeric, SaturatingArithmeticClamps) {
  constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(saturating_add<std::uint64_t>(u64max, 5), u64max);
  EXPECT_EQ(saturating_sub<std::uint64_t>(3, 5), 0u);
  EXPECT_EQ(saturating_mul<std::uint64_t>(u64max / 2, 3), u64max);
  EXPECT_EQ(saturating_add<std::int64_t>(std::numeric_limits<std::int64_t>::min(), -1), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(saturating_mul<std::int64_t>(-4, std::numeric_limits<std::int64_t>::max()), std::numeric_limits<std::int64_t>::min());
}

TEST(Numeric, FloatToIntegerSaturatesAndMapsNanToZero) {
  struct Case { double in; std::int32_t i32; std::uint8_t u8; };
  const Case cases[] = {
      {0.0, 0, 0},
      {1.9, 1, 1},
      {-1.9, -1, 0},
      {300.0, 300, 255},
      {1e300, std::numeric_limits<std::int32_t>::max(), 255},
      {-1e300, std::numeric_limits<std::int32_t>::min(), 0},
      {std::numeric_limits<double>::quiet_NaN(), 0, 0},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::max(), 255},
      {2147483647.5, std::numeric_limits<std::int32_t>::max(), 255},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturating_cast<std::int32_t>(c.in), c.i32) << c.in;
    EXPECT_EQ(saturating_cast<std::uint8_t>(c.in), c.u8) << c.in;
  }
  EXPECT_EQ(saturating_cast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_cast<std::uint64_t>(1.9e19), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_cast<std::uint32_t>(std::int64_t{-5}), 0u);
  EXPECT_EQ(saturating_float(1e300), std::numeric_limits<float>::infinity());
}
