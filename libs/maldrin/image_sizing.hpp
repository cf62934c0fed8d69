#pragma once
// Image sizing and sample conversion: whether an image placed by a
// transform can show on the canvas at all and how many device pixels it
// covers (the resolution the decoders are asked for), and the rounding of
// 16.16 fixed-point samples back to bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "bezier/path.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin {

// The canvas facts the sizing reads from a device.
struct ImageSizingView {
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
  bool small_image_skip = false;
};

// Nothing when the image (width × height pixels, mapped to the device by
// `transform`) lies wholly off the canvas, or covers fewer than 16 device
// pixels while tiny images are skipped; otherwise the lengths of its edges
// in device pixels, rounded up.
std::optional<std::pair<std::uint32_t, std::uint32_t>> image_device_size(const ImageSizingView& device,
                                                                         std::uint32_t width, std::uint32_t height,
                                                                         const bezier::Affine& transform);

// Appends one byte per 16.16 sample: the nearest integer, halves up,
// saturated at 255.
void push_fixed_as_bytes(support::Bytes& buffer, std::span<const std::uint32_t> samples);

inline std::uint8_t fixed_to_byte(std::uint32_t v) {
  const std::uint32_t r = (v + 32768u) >> 16;  // wraps as a 32-bit sum
  return static_cast<std::uint8_t>(r < 255u ? r : 255u);
}

}  // namespace sarnitex::maldrin
