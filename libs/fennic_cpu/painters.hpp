#pragma once
// The gradient and image painters of the fine stage: each writes the
// premultiplied pixels of a span of `cols` columns (4 pixels each, column
// by column) starting at the pixel centre (x0, y0).
#include <array>
#include <cstdint>
#include <vector>

#include "fennic_common/paint.hpp"
#include "fennic_common/pixmap.hpp"
#include "fennic_common/types.hpp"

namespace sarnitex::fennic_cpu {

// The size of a gradient's colour table: 256, 512 or 1024 by the number of
// segments, more when a segment is narrower than one entry (at most 4096).
std::uint32_t color_table_size(const std::vector<fennic_common::ColorSegment>& segments);
// The gradient's premultiplied colours at n evenly spaced positions.
std::vector<std::array<float, 4>> build_color_table(const std::vector<fennic_common::ColorSegment>& segments);

void paint_gradient(fennic_common::Level level, const fennic_common::GradientEntry& g, double x0, double y0,
                    float* positions, std::uint8_t* out, std::size_t cols);

void paint_image(fennic_common::Level level, const fennic_common::ImageEntry& img, const fennic_common::Pixmap& pixmap,
                 double x0, double y0, std::uint8_t* out, std::size_t cols);
// The same for an axis-aligned nearest or bilinear image, written row by
// row: lane i of each column goes to rows[i] (`cols` pixels; a null row is
// dropped). False, with nothing written, for any other image.
bool paint_image_rows(fennic_common::Level level, const fennic_common::ImageEntry& img,
                      const fennic_common::Pixmap& pixmap, double x0, double y0, std::uint8_t* const rows[4],
                      std::size_t cols);

}  // namespace sarnitex::fennic_cpu
