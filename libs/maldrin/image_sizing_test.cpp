// Image sizing against the canvas and 16.16 samples back to bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "maldrin/image_sizing.hpp"

namespace sarnitex::maldrin {
namespace {

using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

TEST(ImageDeviceSize, TinyImagesAreSkippedOnlyWhenAsked) {
  const ImageSizingView skip{1000, 1000, true};
  const ImageSizingView keep{1000, 1000, false};
  EXPECT_EQ(image_device_size(skip, 100, 100, bezier::Affine::scale(0.1, 0.1)), Size({10, 10}));
  EXPECT_EQ(image_device_size(skip, 100, 100, bezier::Affine::scale(0.03, 0.03)), std::nullopt);
  EXPECT_EQ(image_device_size(keep, 100, 100, bezier::Affine::scale(0.03, 0.03)), Size({3, 3}));
}

TEST(ImageDeviceSize, VisibilityKeepsHalfAPixelAndTwoPixelsOfSlack) {
  const ImageSizingView canvas{100, 80, false};
  // Left edge 3 pixels beyond the right canvas edge: gone; 2 pixels: kept.
  EXPECT_EQ(image_device_size(canvas, 10, 10, bezier::Affine::translate(103, 0)), std::nullopt);
  EXPECT_EQ(image_device_size(canvas, 10, 10, bezier::Affine::translate(102, 0)), Size({10, 10}));
  EXPECT_EQ(image_device_size(canvas, 10, 10, bezier::Affine::translate(0, -13)), std::nullopt);
  EXPECT_EQ(image_device_size(canvas, 10, 10, bezier::Affine::translate(0, -12)), Size({10, 10}));
  // A box that is not finite counts as visible.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(image_device_size(canvas, 10, 10, {1, 0, 0, 1, nan, 0}).has_value());
  EXPECT_TRUE(image_device_size(canvas, 10, 10, {1e308, 0, 0, 1e308, 5e307, 0}).has_value());
}

TEST(ImageDeviceSize, SizeIsTheEdgeLengthsWhereverPlaced) {
  const ImageSizingView canvas{1000, 1000, false};
  const bezier::Affine rotated{0.6, 0.8, -0.8, 0.6, 0, 0};
  const Size at_origin = image_device_size(canvas, 50, 20, rotated);
  bezier::Affine moved = rotated;
  moved.e = 500;
  moved.f = 700;
  EXPECT_EQ(at_origin, Size({50, 20}));
  EXPECT_EQ(image_device_size(canvas, 50, 20, moved), at_origin);
  // Huge scales saturate.
  EXPECT_EQ(image_device_size(canvas, 1, 1, {1e12, 0, 0, 1e12, 0, 0}), Size({4294967295u, 4294967295u}));
}

TEST(PushFixedAsBytes, RoundsHalvesUpAndSaturates) {
  support::Bytes out{7};
  const std::uint32_t samples[] = {32767, 32768, 16678911, 16678912, 255u << 16 | 0xffff, 0};
  push_fixed_as_bytes(out, samples);
  EXPECT_EQ(out, (support::Bytes{7, 0, 1, 254, 255, 255, 0}));
}

}  // namespace
}  // namespace sarnitex::maldrin
