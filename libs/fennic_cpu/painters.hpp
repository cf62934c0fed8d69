#pragma once
// The gradient and image painters of the fine stage: each writes the
// premultiplied pixels of a span of `cols` columns (4 pixels each, column
// by column) starting at the pixel centre (x0, y0).
#include <cstdint>

#include "fennic_common/paint.hpp"
#include "fennic_common/pixmap.hpp"
#include "fennic_common/types.hpp"

namespace sarnitex::fennic_cpu {

void paint_gradient(fennic_common::Level level, const fennic_common::GradientEntry& g, double x0, double y0,
                    float* positions, std::uint8_t* out, std::size_t cols);

void paint_image(fennic_common::Level level, const fennic_common::ImageEntry& img, const fennic_common::Pixmap& pixmap,
                 double x0, double y0, std::uint8_t* out, std::size_t cols);

}  // namespace sarnitex::fennic_cpu
