#pragma once
// Images and stencil masks on the raster device: one decoded image (with
// its optional alpha) becomes one premultiplied pixmap of at most 65,535
// pixels a side and 2^28 in all, reduced where the page shows it smaller,
// and is filled through the canvas. Every size is checked before its
// buffer is requested and every buffer is requested fallibly; a refusal
// skips the one image (or keeps its source resolution) with a warning
// under "maldrin::renderer".
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "fennic_common/paint.hpp"
#include "fennic_common/pixmap.hpp"
#include "maldrin/image_pixels.hpp"
#include "maldrin/raster_device.hpp"

namespace sarnitex::maldrin {

// Draws the image under the canvas transform, which maps the image's pixel
// grid (x right, y down, one unit a pixel) to device pixels.
void draw_image(RasterDevice& device, RasterImage image, std::optional<AlphaChannel> alpha);

// Draws the image through a layer masked by the alpha drawn on its own
// (for an alpha that cannot be brought to the image's size).
void stage_alpha_mask(RasterDevice& device, RasterImage image, AlphaChannel alpha);

// Fills the pixmap's rectangle with the pixmap as image paint under
// `transform`.
void draw_pixmap(RasterDevice& device, std::shared_ptr<const fennic_common::Pixmap> pixmap,
                 fennic_common::SamplingQuality quality, const bezier::Affine& transform);

// A decoded stencil filled with `fill` under `transform` (the declared
// pixel grid to device pixels): a colour through the stencil as alpha, a
// pattern cut by it.
void draw_stencil(RasterDevice& device, const std::shared_ptr<const maldrin_interpret::MaskImage>& mask,
                  const maldrin_interpret::Paint& fill, const bezier::Affine& transform);

// Inside a knockout layer, clears the device-space path to transparent.
void clear_knockout_area(RasterDevice& device, const bezier::BezPath& path);

// The device pixels an image covers (see image_sizing.hpp).
std::optional<std::pair<std::uint32_t, std::uint32_t>> image_device_size(const RasterDevice& device,
                                                                         std::uint32_t width, std::uint32_t height,
                                                                         const bezier::Affine& transform);

}  // namespace sarnitex::maldrin
