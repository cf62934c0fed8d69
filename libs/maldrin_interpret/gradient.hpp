#pragma once
// Axial and radial shadings as native gradients: the answer is a list of
// colour stops when the rasteriser's gradient shows the shading faithfully
// over the area to fill, and nothing when the area must be sampled.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "bezier/path.hpp"
#include "maldrin_interpret/shading_encode.hpp"

namespace sarnitex::maldrin_interpret {

struct GradientStop {
  std::array<float, 4> rgba{};  // opacity and transfer function applied
  float offset = 0;
};

struct GradientPaint {
  std::vector<GradientStop> stops;  // offsets non-decreasing from 0 to 1
  std::uint32_t radial = 0;
  float r0 = 0, r1 = 0;
  // Linear: (0, 0) to (1, 0); radial: the circle at (0, 0) to the one at `end`.
  bezier::Point start{0, 0};
  bezier::Point end{1, 0};
  // Gradient space to device space.
  bezier::Affine transform;
};

// A gradient with more stops than this is not built: the area is sampled.
inline constexpr std::size_t kMaxGradientStops = 4096;

// `tolerance`: the largest difference of any RGBA channel (0 … 1) allowed
// between the shading's colour and the interpolated stops.
std::optional<GradientPaint> build_gradient(const EncodedShading& encoded, const bezier::Rect& area,
                                            float tolerance);

// The gradient painted the way a rasteriser paints its stops: each pixel
// centre mapped into gradient space, its offset found (a radial gradient
// takes the larger circle through the point) and clamped to 0 … 1, the
// neighbouring stops interpolated and composited over 8-bit RGB.
void paint_gradient_rgb(const GradientPaint& gradient, std::span<std::uint8_t> rgb, std::uint32_t width,
                        std::uint32_t height, const std::vector<bezier::PathEl>* clip = nullptr);

}  // namespace sarnitex::maldrin_interpret
