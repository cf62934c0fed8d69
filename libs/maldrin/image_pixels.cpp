#include "maldrin/image_pixels.hpp"

#include <limits>
#include <new>
#include <stdexcept>

#include "support/log.hpp"

namespace sarnitex::maldrin {

void image_warning(std::string_view message) {
  if (support::log_enabled()) support::log_warn(kRendererLogTarget, message);
}

RasterImage raster_image_of(const std::shared_ptr<const maldrin_interpret::DecodedImage>& decoded) {
  RasterImage image;
  if (!decoded) return image;
  image.kind = decoded->pixels.kind == maldrin_interpret::ImagePixels::Rgb ? RasterImage::Rgb : RasterImage::Luminance;
  image.data = support::SharedBytes(std::shared_ptr<const support::Bytes>(decoded, &decoded->pixels.bytes));
  image.scale = decoded->scale;
  image.width = decoded->width;
  image.height = decoded->height;
  image.interpolate = decoded->interpolate;
  return image;
}

AlphaChannel alpha_channel_of(const std::shared_ptr<const maldrin_interpret::MaskImage>& mask) {
  AlphaChannel alpha;
  if (!mask) return alpha;
  alpha.data = support::SharedBytes(std::shared_ptr<const support::Bytes>(mask, &mask->data));
  alpha.scale = mask->scale;
  alpha.width = mask->width;
  alpha.height = mask->height;
  alpha.interpolate = mask->interpolate;
  return alpha;
}

AlphaChannel alpha_channel_of(const std::shared_ptr<const maldrin_interpret::DecodedImage>& decoded) {
  AlphaChannel alpha;
  if (!decoded || !decoded->mask) return alpha;
  const maldrin_interpret::MaskImage& mask = *decoded->mask;
  alpha.data = support::SharedBytes(std::shared_ptr<const support::Bytes>(decoded, &mask.data));
  alpha.scale = mask.scale;
  alpha.width = mask.width;
  alpha.height = mask.height;
  alpha.interpolate = mask.interpolate;
  return alpha;
}

namespace {
thread_local std::uint64_t g_allocation_limit = std::numeric_limits<std::uint64_t>::max();
}

std::uint64_t& image_allocation_limit_for_testing() { return g_allocation_limit; }

std::optional<support::Bytes> try_allocate(std::uint64_t size) {
  if (size > g_allocation_limit || size > std::numeric_limits<std::size_t>::max() / 2) return std::nullopt;
  try {
    return support::Bytes(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

}  // namespace sarnitex::maldrin
