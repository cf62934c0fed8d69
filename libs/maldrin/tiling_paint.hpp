#pragma once
// Tiling patterns as canvas paints: one cell of the pattern is rendered on
// a child device and repeated as an image paint at the pattern's steps.
// Cells of coloured patterns are kept per device (8 at most, oldest out).
#include <cstdint>
#include <memory>
#include <span>

#include "maldrin/paint_setup.hpp"
#include "maldrin/raster_device.hpp"

namespace sarnitex::maldrin {

inline constexpr std::size_t kMaxTilingCells = 8;
// Cell contents nested this deep or deeper are not run: the cell is
// transparent.
inline constexpr std::uint32_t kMaxTilingDepth = 17;
// The most pixels a cell has per side (one step of the pattern).
inline constexpr float kMaxCellSide = 3000.0f;

// Sets the canvas paint for a fill or stroke of `path` (user space, under
// the canvas transform) with a tiling pattern. Always draws directly.
PaintSetup tiling_setup(RasterDevice& device, const mi::TilingPattern& pattern, std::span<const bezier::PathEl> path,
                        bool is_stroke);

// The cell of `pattern` for `key`: from the device's cache, or rendered
// through `cell_transform` (pattern space to cell pixels) and kept.
std::shared_ptr<const fennic_common::Pixmap> render_tiling_cell(RasterDevice& device, const mi::TilingPattern& pattern,
                                                                const TilingCellKey& key, std::uint16_t width,
                                                                std::uint16_t height,
                                                                const bezier::Affine& cell_transform, bool is_stroke);

}  // namespace sarnitex::maldrin
