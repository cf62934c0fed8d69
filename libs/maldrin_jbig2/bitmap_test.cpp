#include "maldrin_jbig2/bitmap.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

namespace sarnitex::maldrin_jbig2 {
namespace {

constexpr Jbig2Error kTooLarge = Jbig2Error::limit(LimitCode::BitmapTooLarge);

Bitmap random_bitmap(std::uint32_t w, std::uint32_t h, std::mt19937& rng) {
  Bitmap b = *Bitmap::new_zeroed(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) b.set_pixel(x, y, rng() & 1);
  return b;
}

unsigned apply(CombinationOperator op, unsigned d, unsigned s) {
  switch (op) {
    case CombinationOperator::Or: return d | s;
    case CombinationOperator::And: return d & s;
    case CombinationOperator::Xor: return d ^ s;
    case CombinationOperator::Xnor: return 1 - (d ^ s);
    case CombinationOperator::Replace: return s;
  }
  return 0;
}

// Every destination word, spare bits included: they must stay 0.
void expect_spare_bits_clear(const Bitmap& b) {
  if (b.width() % 32 == 0) return;
  const std::uint32_t spare = 0xFFFFFFFFu >> (b.width() % 32);
  for (std::uint32_t y = 0; y < b.height(); ++y)
    ASSERT_EQ(b.word(std::size_t{y} * b.stride() + b.stride() - 1) & spare, 0u) << "row " << y;
}

TEST(Jbig2Bitmap, SizeRule) {
  struct Case {
    std::uint32_t w, h;
    bool ok;
  };
  const Case cases[] = {
      {65535, 4096, true}, {16384, 16384, true}, {0, 0, true},       {0, 65535, true},       {65535, 0, true},
      {65536, 1, false},   {1, 65536, false},    {65535, 4097, false}, {16385, 16384, false},
  };
  for (const Case& c : cases) {
    const auto zeroed = Bitmap::new_zeroed(c.w, c.h);
    const auto filled = Bitmap::new_filled(c.w, c.h, 0, 0, 1);
    EXPECT_EQ(zeroed.has_value(), c.ok) << c.w << "x" << c.h;
    EXPECT_EQ(filled.has_value(), c.ok) << c.w << "x" << c.h;
    if (!c.ok) {
      EXPECT_EQ(zeroed.error(), kTooLarge);
      EXPECT_EQ(zeroed.error().text(), "a bitmap is larger than the decoder holds");
    }
  }
  EXPECT_TRUE(Bitmap::new_zeroed(0, 7)->words().empty());
}

TEST(Jbig2Bitmap, FilledBitmapKeepsSpareBitsClear) {
  const Bitmap b = *Bitmap::new_filled(33, 2, 4, 9, 1);
  ASSERT_EQ(b.stride(), 2u);
  EXPECT_EQ(b.x(), 4u);
  EXPECT_EQ(b.y(), 9u);
  for (std::size_t row = 0; row < 2; ++row) {
    EXPECT_EQ(b.word(row * 2), 0xFFFFFFFFu);
    EXPECT_EQ(b.word(row * 2 + 1), 0x80000000u);
  }
  const Bitmap white = *Bitmap::new_filled(33, 2, 0, 0, 0);
  for (std::uint32_t w : white.words()) EXPECT_EQ(w, 0u);
  const Bitmap full = *Bitmap::new_filled(64, 1, 0, 0, 1);
  for (std::uint32_t w : full.words()) EXPECT_EQ(w, 0xFFFFFFFFu);
}

TEST(Jbig2Bitmap, PixelsOutsideReadZero) {
  Bitmap b = *Bitmap::new_filled(40, 3, 0, 0, 1);
  EXPECT_EQ(b.get_pixel(39, 2), 1u);
  EXPECT_EQ(b.get_pixel(40, 0), 0u);
  EXPECT_EQ(b.get_pixel(0, 3), 0u);
  EXPECT_EQ(b.get_pixel(std::numeric_limits<std::uint32_t>::max(), 0), 0u);
  EXPECT_EQ(b.get_pixel(0, std::numeric_limits<std::uint32_t>::max()), 0u);
  Bitmap z = *Bitmap::new_zeroed(40, 3);
  z.set_pixel(33, 1, 1);
  EXPECT_EQ(z.word(3), 0x40000000u);
}

TEST(Jbig2Bitmap, CombineMatchesPixelByPixelAtEveryPlacement) {
  // Sources narrower, wider and taller than the destination, at placements
  // crossing each edge and word boundary, with every operator, against a
  // pixel-by-pixel reference.
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Placement {
    std::uint32_t sw, sh;
    std::int32_t x, y;
  };
  const Placement placements[] = {
      {10, 5, 0, 0},   {10, 5, 3, 2},      {10, 5, -5, 0},      {10, 5, 0, -3},     {10, 5, 65, 6},
      {10, 5, 70, 9},  {10, 5, 71, 0},     {10, 5, 0, 11},      {10, 5, -10, 0},    {10, 5, 0, -5},
      {40, 3, 31, 1},  {40, 3, 33, 4},     {40, 3, -37, 2},     {100, 20, -13, -4}, {64, 12, 7, 0},
      {64, 12, -32, 0}, {33, 1, 38, 10},   {100, 2, kMax - 50, 0}, {5, 5, kMin, kMin}, {5, 5, 0, kMax},
      {0, 5, 2, 2},    {5, 0, 2, 2},
  };
  const CombinationOperator ops[] = {CombinationOperator::Or, CombinationOperator::And, CombinationOperator::Xor,
                                     CombinationOperator::Xnor, CombinationOperator::Replace};
  std::mt19937 rng(5);
  for (const Placement& p : placements) {
    for (CombinationOperator op : ops) {
      Bitmap dst = random_bitmap(71, 11, rng);
      const Bitmap before = dst;
      const Bitmap src = random_bitmap(p.sw, p.sh, rng);
      dst.combine(src, p.x, p.y, op);
      for (std::uint32_t y = 0; y < dst.height(); ++y)
        for (std::uint32_t x = 0; x < dst.width(); ++x) {
          const std::int64_t sx = std::int64_t{x} - p.x, sy = std::int64_t{y} - p.y;
          const bool covered = sx >= 0 && sx < p.sw && sy >= 0 && sy < p.sh;
          const unsigned d = before.get_pixel(x, y);
          const unsigned want =
              covered ? apply(op, d, src.get_pixel(static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sy)))
                      : d;
          ASSERT_EQ(dst.get_pixel(x, y), want) << p.sw << "x" << p.sh << " at " << p.x << "," << p.y << " op "
                                               << static_cast<int>(op) << " pixel " << x << "," << y;
        }
      expect_spare_bits_clear(dst);
    }
  }
}

TEST(Jbig2Bitmap, XnorOfZerosSetsOnlyTheCoveredPixels) {
  Bitmap dst = *Bitmap::new_zeroed(40, 4);
  dst.combine(*Bitmap::new_zeroed(50, 2), 3, 1, CombinationOperator::Xnor);
  EXPECT_EQ(dst.word(0), 0u);
  EXPECT_EQ(dst.word(1), 0u);
  EXPECT_EQ(dst.word(2), 0x1FFFFFFFu);
  EXPECT_EQ(dst.word(3), 0xFF000000u);  // columns 32-39, the spare bits stay 0
  EXPECT_EQ(dst.word(6), 0u);
}

}  // namespace
}  // namespace sarnitex::maldrin_jbig2
