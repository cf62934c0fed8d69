#pragma once
// Image masks: stencils (the image itself, or a "Mask" stream), soft masks
// ("SMask", with "Matte" un-premultiplied), the JPEG 2000 codec's alpha
// ("SMaskInData") and colour-key ranges ("Mask" as an array), each decoded
// to one alpha byte per pixel, at the mask's own size or reduced to the
// size at which it will be drawn.
#include <cstdint>
#include <optional>
#include <variant>

#include "maldrin_interpret/image_xobject.hpp"

namespace sarnitex::maldrin_interpret {

// Masks larger than this on a side are first reduced to it and kept in the
// image cache, so later sizes only box-filter the kept mask.
inline constexpr std::uint32_t kMaskIntermediateSide = 4096;

// 1 below 2, else the next power of two (all ones when it does not fit).
std::uint32_t p2(std::uint32_t x);

std::optional<MaskImage> decode_mask(const ImageXObject& mask, const SizeHint& hint);
// Box filter: every source pixel falls into the target pixel under its
// centre; each target pixel is the integer mean of what falls into it.
std::optional<MaskImage> downscale_mask(const MaskImage& mask, std::uint32_t tw, std::uint32_t th);
std::optional<ImageXObject> mask_image_from_stream(const ImageXObject& image, const ms::SyntaxStream& stream);

// The image is not drawn at all (its mask's JBIG2 data hit a decoder limit).
struct CancelImage {};
using AttachedMask = std::variant<std::optional<MaskImage>, CancelImage>;

// `pixels` may be un-premultiplied by a "Matte" colour.
AttachedMask attach_image_mask(const ImageXObject& image, ImagePixels& pixels, std::uint32_t width,
                               std::uint32_t height, const RawImageData& raw, const SizeHint& hint);

}  // namespace sarnitex::maldrin_interpret
