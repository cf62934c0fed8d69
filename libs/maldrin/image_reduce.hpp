#pragma once
// Pixel work behind image drawing: the exact area-average reduction (with
// and without an alpha channel), nearest-neighbour sampling of an image
// with its alpha to premultiplied RGBA, enlarging an alpha channel to its
// image's size, resampling through the image resampler under its buffer
// budget, snapping reduced images to whole device pixels, and
// premultiplication. Every buffer is requested fallibly and every index is
// checked: a failure is an answer, never the end of the program.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bezier/path.hpp"
#include "maldrin/image_pixels.hpp"
#include "maldrin/image_resample.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin {

// The 16.16 weights of reducing one axis from S to D samples: target i
// takes source first[i] + k with weight weights[starts[i] + k] for
// k < starts[i + 1] - starts[i]; each target's weights sum to 65,536.
struct AreaWeights {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> starts;
  std::vector<std::uint32_t> weights;
};
std::optional<AreaWeights> area_weights(std::uint32_t source, std::uint32_t target);

// The area average of an image of `format` from (width, height) down to
// (target_width, target_height). Nothing when a limit is passed, the target
// is not smaller in some direction and nowhere larger, or a buffer cannot
// be had; that failure is logged and the caller keeps its source.
std::optional<support::Bytes> area_shrink(support::ByteView data, std::uint32_t width, std::uint32_t height,
                                          std::uint32_t target_width, std::uint32_t target_height,
                                          PixelFormat format);

// The same over an image (luminance or RGB) with its alpha of the same
// size, premultiplied as it is read: premultiplied RGBA of the target
// size. Fails silently.
std::optional<support::Bytes> area_shrink_with_alpha(support::ByteView image, PixelFormat format,
                                                     support::ByteView alpha, std::uint32_t width,
                                                     std::uint32_t height, std::uint32_t target_width,
                                                     std::uint32_t target_height);

// Nearest-neighbour samples of the image and its alpha (same size) as
// premultiplied RGBA of the target size. Fails silently.
std::optional<support::Bytes> nearest_rgba(support::ByteView image, PixelFormat format, support::ByteView alpha,
                                           std::uint32_t width, std::uint32_t height, std::uint32_t target_width,
                                           std::uint32_t target_height);

// One target index of an alpha enlargement: two source indices and the
// 16-bit weight of the second.
struct AlphaSample {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  std::uint16_t fraction = 0;
  friend bool operator==(const AlphaSample&, const AlphaSample&) = default;
};
// Enlargement of one axis from S to D (1 <= S <= D), bilinear with
// `interpolate`, else nearest.
std::optional<std::vector<AlphaSample>> alpha_sample_table(std::uint32_t source, std::uint32_t target,
                                                           bool interpolate);

// The alpha enlarged to the image's size (width × height). Fails silently.
std::optional<support::Bytes> resize_alpha(const AlphaChannel& alpha, std::uint32_t width, std::uint32_t height);

// The resampling budget: the output byte count, or nothing when a limit
// of the resampler's tables or intermediates would be passed.
std::optional<std::uint64_t> resample_output_size(std::uint32_t source_width, std::uint32_t source_height,
                                                  std::uint32_t target_width, std::uint32_t target_height,
                                                  std::uint32_t channels, std::uint64_t length, bool filtered);

// Resampled through `resampler`'s settings when filtered (Catmull-Rom),
// else nearest neighbour. RGBA is straight in and out, weighted by alpha
// while filtering. Nothing on failure, which is logged; the caller keeps
// its source.
std::optional<support::Bytes> resample_image(const ImageResampler& resampler, support::ByteView data,
                                             std::uint32_t width, std::uint32_t height, std::uint32_t target_width,
                                             std::uint32_t target_height, PixelFormat format, bool filtered);

// A reduced image placed (nearly) axis-aligned or quarter-turned gets a
// whole-pixel, unit-scale placement: its size in device pixels and the
// transform that puts it there.
struct SnappedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bezier::Affine transform;
};
std::optional<SnappedImage> snap_image_to_pixels(const bezier::Affine& transform, std::uint32_t width,
                                                 std::uint32_t height, std::uint32_t target_width,
                                                 std::uint32_t target_height);

// Colour byte c under alpha byte a, premultiplied in single precision.
std::uint8_t premultiply_sample(std::uint8_t c, std::uint8_t a);
// Every whole group of four bytes (r, g, b, a), in place.
void premultiply_rgba(std::span<std::uint8_t> buffer);

}  // namespace sarnitex::maldrin
