#pragma once
// Scenes drawn by cairo: fills with the scene's rule, strokes with its
// style, clips, all composited onto an A8 surface with tolerance 0.25.
#include <cstdint>
#include <vector>

#include "scenes.hpp"

namespace sarnitex::raster_demo {

// The coverage bytes, row by row, width * height of them.
std::vector<std::uint8_t> cairo_coverage(const Scene& scene);

}  // namespace sarnitex::raster_demo
