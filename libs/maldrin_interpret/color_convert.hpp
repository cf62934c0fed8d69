#pragma once
// Colour conversion to 8-bit sRGB: a byte path for the device and ICC
// spaces (a copy or one 8-bit transform) and a float path for every
// family. Every result ends in bytes.
#include <cmath>
#include <cstdint>
#include <span>

#include "maldrin_interpret/color_space.hpp"

namespace sarnitex::maldrin_interpret {

// Red, green, blue and alpha, not premultiplied; each a multiple of 1/255.
struct RgbaColor {
  float r = 0, g = 0, b = 0, a = 0;
  bool operator==(const RgbaColor&) const = default;
};

// x·255 + 0.5 clamped to 0..255 and truncated; NaN gives 0.
inline std::uint8_t quantize(float x) {
  const float v = x * 255.0f + 0.5f;
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v);
}

// The sRGB encoding of a linear value.
float srgb_encode(float c);

RgbaColor convert_to_rgba(const ColorSpace& space, std::span<const float> components, float alpha);
inline RgbaColor convert_to_rgba(const Color& color) {
  return convert_to_rgba(*color.color_space, color.components.span(), color.alpha);
}
// One byte per component in; DeviceGray, DeviceRGB, DeviceCMYK and
// ICC-based spaces only (also under a Pattern space).
bool convert_bytes_to_rgb8(const ColorSpace& space, support::ByteView src, std::span<std::uint8_t> dst);
// Any space; `normalized` gives a Lab space fractions of 0..1 to map into
// its ranges. False when a colour transform failed.
bool convert_to_rgb8(const ColorSpace& space, std::span<const float> src, std::span<std::uint8_t> dst,
                     bool normalized);

}  // namespace sarnitex::maldrin_interpret
