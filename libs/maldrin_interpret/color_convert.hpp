#pragma once
// Colour conversion to 8-bit sRGB: a byte path for the device and ICC
// spaces (a copy or one 8-bit transform) and a float path for every
// family. Every result ends in bytes.
#include <array>
#include <bit>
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

// ---- Four colours at a time --------------------------------------------
// CalRGB and Lab colours go through `convert_to_rgb8` four at a time where
// the count allows; the bytes equal those of the one-at-a-time steps.
namespace four_wide {

// quantize(srgb_encode(c)) read from a table of the 8-bit steps: the floats
// from 2^-9 up to 1 fall into buckets of 2^16 neighbouring floats, each
// holding its first byte and the first float of the next byte (at most one
// step per bucket); below the table the linear segment is computed, from 1
// up the byte is 255.
struct EncodeTable {
  static constexpr std::uint32_t kFirst = 118u << 23;  // the bits of 2^-9
  static constexpr int kShift = 16;
  static constexpr std::size_t kBuckets = (9u << 23) >> kShift;
  std::array<float, kBuckets> next{};
  std::array<std::uint8_t, kBuckets> base{};
};
const EncodeTable& encode_table();

inline std::uint8_t encoded_byte(const EncodeTable& t, float c) {
  if (!(c >= 0.001953125f)) {
    const float v = 12.92f * c;
    return quantize(std::fmin(std::fmax(v, 0.0f), 1.0f));
  }
  if (c >= 1.0f) return 255;
  const std::size_t i = (std::bit_cast<std::uint32_t>(c) - EncodeTable::kFirst) >> EncodeTable::kShift;
  return static_cast<std::uint8_t>(t.base[i] + (c >= t.next[i] ? 1 : 0));
}

// The same conversion with CalRGB and Lab spaces taken one colour at a time
// (the reference the four-colour path is held to, and its speed baseline).
bool convert_one_at_a_time(const ColorSpace& space, std::span<const float> src, std::span<std::uint8_t> dst,
                           bool normalized);

}  // namespace four_wide
// ---- end of four colours at a time -------------------------------------

}  // namespace sarnitex::maldrin_interpret
