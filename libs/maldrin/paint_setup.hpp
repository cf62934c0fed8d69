#pragma once
// Turning the paint of a fill or stroke into the canvas's paint: solid
// colours (also in the passes of a CMYK group), gradients and sampled
// shadings; tiling patterns are set up in tiling_paint.cpp.
#include <span>
#include <variant>
#include <vector>

#include "maldrin/raster_device.hpp"

namespace sarnitex::maldrin {

// How to draw once the paint is set: not at all, directly, or inside a clip
// path of device pixels.
struct PaintSetup {
  struct Nothing {};
  struct Direct {};
  struct ClipTo {
    std::vector<bezier::PathEl> path;
  };
  std::variant<Nothing, Direct, ClipTo> value;

  bool is_nothing() const { return std::holds_alternative<Nothing>(value); }
  const ClipTo* clip() const { return std::get_if<ClipTo>(&value); }
};

// Sets the canvas paint and paint transform for drawing `path` (user space,
// under the canvas transform); `is_stroke` when it is stroked with the
// canvas stroke.
PaintSetup setup_paint(RasterDevice& device, const mi::Paint& paint, std::span<const bezier::PathEl> path,
                       bool is_stroke);

// A colour channel as the canvas draws it: rounded to 8 bits.
float quantize_channel(float x);

}  // namespace sarnitex::maldrin
