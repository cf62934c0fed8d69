#include "maldrin/image_sizing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sarnitex::maldrin {
namespace {

// ceil of a non-negative length clamped to 0..2^32-1 (NaN becomes 0).
std::uint32_t edge_pixels(double length) {
  const double v = std::ceil(length);
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> image_device_size(const ImageSizingView& device,
                                                                         std::uint32_t width, std::uint32_t height,
                                                                         const bezier::Affine& t) {
  const double w = width;
  const double h = height;
  const bezier::Point corners[4] = {t.apply({-0.5, -0.5}), t.apply({w + 0.5, -0.5}), t.apply({-0.5, h + 0.5}),
                                    t.apply({w + 0.5, h + 0.5})};
  // Bounding box with NaN coordinates passed over; a box that stays empty
  // keeps its infinite starting values and so counts as visible.
  double min_x = std::numeric_limits<double>::infinity();
  double min_y = min_x;
  double max_x = -min_x;
  double max_y = -min_x;
  for (const bezier::Point& p : corners) {
    if (!std::isnan(p.x)) {
      min_x = std::min(min_x, p.x);
      max_x = std::max(max_x, p.x);
    }
    if (!std::isnan(p.y)) {
      min_y = std::min(min_y, p.y);
      max_y = std::max(max_y, p.y);
    }
  }
  min_x -= 2;
  min_y -= 2;
  max_x += 2;
  max_y += 2;
  const bool finite = std::isfinite(min_x) && std::isfinite(min_y) && std::isfinite(max_x) && std::isfinite(max_y);
  if (finite) {
    const bool visible = max_x > 0 && max_y > 0 && min_x < static_cast<double>(device.canvas_width) &&
                         min_y < static_cast<double>(device.canvas_height);
    if (!visible) return std::nullopt;
  }
  const std::uint32_t dw = edge_pixels(std::sqrt(t.a * t.a + t.b * t.b) * w);
  const std::uint32_t dh = edge_pixels(std::sqrt(t.c * t.c + t.d * t.d) * h);
  if (device.small_image_skip) {
    std::uint32_t product = 0;
    if (!__builtin_mul_overflow(dw, dh, &product) && product < 16) return std::nullopt;
  }
  return std::pair{dw, dh};
}

void push_fixed_as_bytes(support::Bytes& buffer, std::span<const std::uint32_t> samples) {
  buffer.reserve(buffer.size() + samples.size());
  for (std::uint32_t v : samples) buffer.push_back(fixed_to_byte(v));
}

}  // namespace sarnitex::maldrin
