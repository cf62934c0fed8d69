#pragma once
// Decoded pixels on their way to the canvas: the colour part of an image
// and its alpha, as the image decoders hand them over, the pixel formats
// the image drawing works in, and the fixed buffer limits it keeps.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "maldrin_interpret/image_xobject.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin {

// Limits of image buffers, all inclusive.
inline constexpr std::uint64_t kMaxImageBufferPixels = std::uint64_t{1} << 28;   // any source, alpha, target, result
inline constexpr std::uint32_t kMaxPixmapSide = 65535;                           // a drawn pixmap's side
inline constexpr std::uint32_t kMaxDownscaleSide = 32767;                        // a downscale target's side
inline constexpr std::uint32_t kMaxFilterSourceSide = std::uint32_t{1} << 20;    // area shrink, filtered resampling
inline constexpr std::uint64_t kResamplerTableBudget = std::uint64_t{1} << 27;   // filter tables, bytes
inline constexpr std::uint64_t kResamplerIntermediateBudget = std::uint64_t{1} << 30;  // intermediates, bytes

// Warnings of image drawing go to the log under this target.
inline constexpr std::string_view kRendererLogTarget = "maldrin::renderer";
void image_warning(std::string_view message);

enum class PixelFormat : std::uint8_t { Luminance = 1, Rgb = 3, Rgba = 4 };
inline std::uint32_t channels_of(PixelFormat f) { return static_cast<std::uint32_t>(f); }

// The colour part of a decoded image, rows top to bottom, channels
// interleaved, no row padding. The bytes are shared with whoever decoded
// them (the image cache), never copied to be drawn.
struct RasterImage {
  enum Kind : std::uint8_t { Rgb = 0, Luminance = 1 };
  Kind kind = Rgb;
  support::SharedBytes data;
  // One decoded pixel spans scale.first × scale.second declared pixels.
  std::pair<float, float> scale{1, 1};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool interpolate = false;

  PixelFormat format() const { return kind == Rgb ? PixelFormat::Rgb : PixelFormat::Luminance; }
};

// One byte per pixel, 0 transparent to 255 opaque; its size may differ
// from the image's.
struct AlphaChannel {
  support::SharedBytes data;
  std::pair<float, float> scale{1, 1};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool interpolate = false;
};

// Views of what the decoders answer, sharing their buffers.
RasterImage raster_image_of(const std::shared_ptr<const maldrin_interpret::DecodedImage>& decoded);
AlphaChannel alpha_channel_of(const std::shared_ptr<const maldrin_interpret::MaskImage>& mask);
AlphaChannel alpha_channel_of(const std::shared_ptr<const maldrin_interpret::DecodedImage>& decoded);  // its mask

// A zeroed buffer of `size` bytes, or nothing when it cannot be allocated.
std::optional<support::Bytes> try_allocate(std::uint64_t size);
// For tests: requests of image buffers above this many bytes fail on the
// calling thread (by default nothing is refused here).
std::uint64_t& image_allocation_limit_for_testing();

}  // namespace sarnitex::maldrin
