// Area reduction, nearest sampling to premultiplied RGBA, alpha
// enlargement, the resampling budget, snapping and premultiplication.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "maldrin/image_reduce.hpp"
#include "support/log.hpp"

namespace sarnitex::maldrin {
namespace {

using support::Bytes;

TEST(AreaWeights, ThreeColumnsToTwo) {
  const auto t = area_weights(3, 2);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->first, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(t->starts, (std::vector<std::uint32_t>{0, 2, 4}));
  EXPECT_EQ(t->weights, (std::vector<std::uint32_t>{43691, 21845, 21845, 43691}));
}

TEST(AreaWeights, EveryTargetSumsToOneWhole) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{7, 3}, {1000, 999}, {4000, 1000}, {5, 1}, {1 << 20, 3}};
  for (const auto& [s, d] : cases) {
    const auto t = area_weights(s, d);
    ASSERT_TRUE(t);
    for (std::uint32_t i = 0; i < d; ++i) {
      std::uint64_t sum = 0;
      for (std::uint32_t k = t->starts[i]; k < t->starts[i + 1]; ++k) sum += t->weights[k];
      EXPECT_EQ(sum, 65536u) << s << "->" << d << " at " << i;
    }
    EXPECT_LE(t->weights.size(), std::size_t{s} + 2 * d);
  }
}

TEST(AreaShrink, AveragesExactlyAndKeepsUniformValues) {
  EXPECT_EQ(area_shrink(Bytes{0, 255, 255, 0}, 2, 2, 1, 1, PixelFormat::Luminance), Bytes{128});
  // 3 x 1 RGB to 2 x 1: weights 2/3 and 1/3.
  EXPECT_EQ(area_shrink(Bytes{0, 0, 0, 90, 90, 90, 255, 255, 255}, 3, 1, 2, 1, PixelFormat::Rgb),
            (Bytes{30, 30, 30, 200, 200, 200}));
  Bytes uniform(37 * 23 * 3);
  for (std::size_t i = 0; i < uniform.size(); ++i) uniform[i] = "\x11\x80\xfe"[i % 3];
  const auto out = area_shrink(uniform, 37, 23, 5, 23, PixelFormat::Rgb);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 5u * 23 * 3);
  for (std::size_t i = 0; i < out->size(); ++i) EXPECT_EQ((*out)[i], uniform[i % 3]);
}

TEST(AreaShrink, RefusalsAreLoggedAndLeaveTheSourceToTheCaller) {
  support::ScopedCapture capture;
  const Bytes src(4 * 4, 9);
  EXPECT_FALSE(area_shrink(src, 4, 4, 4, 4, PixelFormat::Luminance));  // not smaller
  EXPECT_FALSE(area_shrink(src, 4, 4, 5, 2, PixelFormat::Luminance));  // larger in one direction
  EXPECT_FALSE(area_shrink(src, 4, 4, 0, 2, PixelFormat::Luminance));
  EXPECT_FALSE(area_shrink(Bytes(15, 9), 4, 4, 2, 2, PixelFormat::Luminance));  // one byte short
  EXPECT_EQ(capture.sink().messages("maldrin::renderer"),
            std::vector<std::string>(4, "Image area shrink failed or exceeded its buffer limit; falling back to source data"));
}

TEST(AreaShrink, WithAlphaPremultipliesAsItReads) {
  // Two pixels, white opaque and white transparent, to one: half white.
  const auto out = area_shrink_with_alpha(Bytes{255, 255}, PixelFormat::Luminance, Bytes{255, 0}, 2, 1, 1, 1);
  EXPECT_EQ(out, (Bytes{128, 128, 128, 128}));
  EXPECT_FALSE(area_shrink_with_alpha(Bytes{255, 255}, PixelFormat::Luminance, Bytes{255}, 2, 1, 1, 1));
  support::ScopedCapture capture;
  EXPECT_FALSE(area_shrink_with_alpha(Bytes{255, 255}, PixelFormat::Luminance, Bytes{255, 0}, 2, 1, 2, 1));
  EXPECT_TRUE(capture.sink().records().empty());
}

TEST(NearestRgba, SamplesCentresAndPremultiplies) {
  // 4 x 1 RGB to 2 x 1: source pixels 1 and 3.
  const Bytes rgb{1, 2, 3, 255, 128, 0, 7, 8, 9, 10, 20, 30};
  const Bytes alpha{255, 128, 0, 255};
  EXPECT_EQ(nearest_rgba(rgb, PixelFormat::Rgb, alpha, 4, 1, 2, 1), (Bytes{128, 64, 0, 128, 10, 20, 30, 255}));
  EXPECT_EQ(nearest_rgba(Bytes{200}, PixelFormat::Luminance, Bytes{255}, 1, 1, 2, 1),
            (Bytes{200, 200, 200, 255, 200, 200, 200, 255}));
  EXPECT_FALSE(nearest_rgba(rgb, PixelFormat::Rgb, Bytes{255, 128, 0}, 4, 1, 2, 1));  // alpha short
  EXPECT_FALSE(nearest_rgba(rgb, PixelFormat::Rgb, alpha, 4, 1, 70000, 1));
}

TEST(AlphaSampleTable, InterpolatedAndNearest) {
  EXPECT_EQ(alpha_sample_table(2, 4, true),
            (std::vector<AlphaSample>{{0, 1, 0}, {0, 1, 16384}, {0, 1, 49152}, {1, 1, 0}}));
  const auto nearest = alpha_sample_table(2, 4, false);
  ASSERT_TRUE(nearest);
  std::vector<std::uint32_t> firsts;
  for (const AlphaSample& s : *nearest) firsts.push_back(s.first);
  EXPECT_EQ(firsts, (std::vector<std::uint32_t>{0, 0, 1, 1}));
  EXPECT_FALSE(alpha_sample_table(5, 4, true));
  EXPECT_FALSE(alpha_sample_table(0, 4, false));
}

TEST(ResizeAlpha, EnlargesToTheImageSize) {
  AlphaChannel alpha{support::SharedBytes(Bytes{0, 255}), {1, 1}, 2, 1, true};
  EXPECT_EQ(resize_alpha(alpha, 4, 1), (Bytes{0, 64, 191, 255}));
  alpha.interpolate = false;
  EXPECT_EQ(resize_alpha(alpha, 4, 2), (Bytes{0, 0, 255, 255, 0, 0, 255, 255}));
  alpha.data = support::SharedBytes(Bytes{0});  // shorter than its size says
  EXPECT_FALSE(resize_alpha(alpha, 4, 2));
  alpha.width = 0;
  EXPECT_FALSE(resize_alpha(alpha, 4, 2));
}

TEST(ResampleOutputSize, BudgetCases) {
  struct Case {
    std::uint32_t sw, sh, dw, dh, ch;
    std::uint64_t len;
    bool filtered;
    std::optional<std::uint64_t> want;
  };
  const std::uint64_t big = std::uint64_t{1} << 28;
  const Case cases[] = {
      {10, 10, 5, 5, 3, 300, false, 75},
      {10, 10, 5, 5, 3, 300, true, 75},
      {10, 10, 5, 5, 2, 200, false, std::nullopt},            // two channels
      {10, 10, 5, 5, 3, 299, false, std::nullopt},            // length
      {10, 10, 0, 5, 3, 300, false, std::nullopt},            // empty target
      {10, 10, 65536, 1, 1, 100, false, std::nullopt},        // side
      {16384, 16384, 16385, 16384, 1, big, false, std::nullopt},  // target pixels
      {70000, 100, 70000, 100, 1, 7000000, false, std::nullopt},  // unfiltered still bounded by the side
      {2000000, 2, 1000, 2, 1, 4000000, true, std::nullopt},  // filtered source side over 2^20
      {2000000, 2, 1000, 2, 1, 4000000, false, 2000},
      // The widest filtered source to one pixel stays inside the table budget.
      {1 << 20, 2, 1, 1, 1, 1 << 21, true, 1},
      // Intermediate: 4 channels add 4 x source pixels.
      {16384, 16384, 8192, 8192, 4, std::uint64_t{4} * big, true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resample_output_size(c.sw, c.sh, c.dw, c.dh, c.ch, c.len, c.filtered), c.want)
        << c.sw << "x" << c.sh << "->" << c.dw << "x" << c.dh << " ch " << c.ch;
  }
}

TEST(ResampleImage, ResamplesOrFallsBackWithItsMessage) {
  const ImageResampler resampler;
  const Bytes grey(10 * 10 * 3, 77);
  const auto out = resample_image(resampler, grey, 10, 10, 4, 25, PixelFormat::Rgb, true);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, Bytes(4 * 25 * 3, 77));
  EXPECT_EQ(resample_image(resampler, Bytes{1, 2, 3, 4}, 4, 1, 2, 1, PixelFormat::Luminance, false), (Bytes{2, 4}));
  support::ScopedCapture capture;
  EXPECT_FALSE(resample_image(resampler, Bytes(299, 0), 10, 10, 4, 25, PixelFormat::Rgb, true));
  EXPECT_EQ(capture.sink().messages("maldrin::renderer"),
            std::vector<std::string>{"Image resampling failed or exceeded its buffer limit; falling back to source data"});
}

TEST(SnapImageToPixels, AxisAlignedQuarterTurnedOrNot) {
  // 100 x 50 image shown at 0.5, flipped vertically (PDF placement).
  const auto s = snap_image_to_pixels({0.5, 0, 0, -0.5, 10.3, 60.6}, 100, 50, 50, 25);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->width, 50u);
  EXPECT_EQ(s->height, 25u);
  EXPECT_EQ(s->transform, (bezier::Affine{1, 0, 0, -1, 10, 61}));
  // Quarter turn: x runs down the page.
  const auto q = snap_image_to_pixels({0, 0.5, 0.5, 0, 20, 30}, 100, 50, 50, 25);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->width, 50u);
  EXPECT_EQ(q->height, 25u);
  EXPECT_EQ(q->transform, (bezier::Affine{0, 1, 1, 0, 20, 30}));
  // Off by two pixels from the target, rotated, NaN, or collapsed: no snap.
  EXPECT_FALSE(snap_image_to_pixels({0.5, 0, 0, 0.5, 0, 0}, 100, 50, 48, 25));
  EXPECT_FALSE(snap_image_to_pixels({0.4, 0.3, -0.3, 0.4, 0, 0}, 100, 50, 50, 25));
  EXPECT_FALSE(snap_image_to_pixels({std::numeric_limits<double>::quiet_NaN(), 0, 0, 0.5, 0, 0}, 100, 50, 50, 25));
  EXPECT_FALSE(snap_image_to_pixels({0.001, 0, 0, 0.5, 0, 0}, 100, 50, 0, 25));
  EXPECT_FALSE(snap_image_to_pixels({0.5, 0, 0, 0.5, 2e6, 0}, 100, 50, 50, 25));
}

TEST(PremultiplyRgba, WholePixelsInPlace) {
  Bytes px{255, 128, 0, 128, 9, 9, 9, 255, 200, 100, 50, 0, 7, 7};
  premultiply_rgba(px);
  EXPECT_EQ(px, (Bytes{128, 64, 0, 128, 9, 9, 9, 255, 0, 0, 0, 0, 7, 7}));
}

}  // namespace
}  // namespace sarnitex::maldrin

namespace sarnitex::maldrin {
namespace {

// Many small reductions and enlargements: every access stays inside its
// buffers (the sanitizers watch) and uniform values stay uniform.
TEST(ImageReduce, SweepOfSmallSizes) {
  std::uint32_t seed = 777;
  const auto next = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return 1 + (seed >> 8) % n;
  };
  for (int round = 0; round < 300; ++round) {
    const std::uint32_t w = next(40), h = next(40);
    const std::uint32_t tw = next(w), th = next(h);
    const PixelFormat format = round % 2 ? PixelFormat::Rgb : PixelFormat::Luminance;
    const std::uint32_t ch = channels_of(format);
    const std::uint8_t v = static_cast<std::uint8_t>(next(255));
    const Bytes image(std::size_t{w} * h * ch, v);
    const Bytes alpha(std::size_t{w} * h, 255);
    SCOPED_TRACE(testing::Message() << w << "x" << h << " -> " << tw << "x" << th);
    if (tw != w || th != h) {
      const auto shrunk = area_shrink(image, w, h, tw, th, format);
      ASSERT_TRUE(shrunk);
      EXPECT_EQ(*shrunk, Bytes(std::size_t{tw} * th * ch, v));
      const auto with_alpha = area_shrink_with_alpha(image, format, alpha, w, h, tw, th);
      ASSERT_TRUE(with_alpha);
      for (std::size_t i = 0; i < with_alpha->size(); ++i) ASSERT_EQ((*with_alpha)[i], i % 4 == 3 ? 255 : v);
    }
    const auto nearest = nearest_rgba(image, format, alpha, w, h, next(50), next(50));
    ASSERT_TRUE(nearest);
    for (std::size_t i = 0; i < nearest->size(); ++i) ASSERT_EQ((*nearest)[i], i % 4 == 3 ? 255 : v);
    const AlphaChannel a{support::SharedBytes(Bytes(std::size_t{tw} * th, v)), {1, 1}, tw, th, round % 3 == 0};
    const auto enlarged = resize_alpha(a, w, h);
    ASSERT_TRUE(enlarged);
    EXPECT_EQ(*enlarged, Bytes(std::size_t{w} * h, v));
  }
}

}  // namespace
}  // namespace sarnitex::maldrin
