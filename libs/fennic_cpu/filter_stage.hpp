#pragma once
// Layer filters run on a filtered layer's whole buffer: flood, Gaussian
// blur (decimate, convolve, upsample), drop shadow and offset.
#include <cstdint>
#include <expected>
#include <vector>

#include "bezier/path.hpp"
#include "fennic_common/filter.hpp"
#include "fennic_cpu/region.hpp"

namespace sarnitex::fennic_cpu {

using fennic_common::EdgeMode;

// The blur's working buffer, shared by every blur of one rasterisation and
// grown to the largest layer it served.
struct FilterScratch {
  std::vector<std::uint32_t> pixels;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

// Prepares the filter under the layer's transform and runs it on the
// layer's pixels in place.
std::expected<void, fennic_common::FilterError> apply_filter(const fennic_common::Filter& filter, LayerBuffer& layer,
                                                             FilterScratch& scratch, const bezier::Affine& transform);
void run_filter(const fennic_common::InstantiatedFilter& filter, LayerBuffer& layer, FilterScratch& scratch);

void gaussian_blur(std::vector<std::uint32_t>& pixels, std::uint16_t width, std::uint16_t height,
                   FilterScratch& scratch, const fennic_common::BlurParams& blur, EdgeMode edge);
// Moves every pixel by the rounded (dx, dy); uncovered pixels become
// transparent.
void offset_pixels(std::vector<std::uint32_t>& pixels, std::uint16_t width, std::uint16_t height, float dx, float dy);

}  // namespace sarnitex::fennic_cpu
