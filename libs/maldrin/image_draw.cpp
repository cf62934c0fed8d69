// Images and stencil masks on the raster device.
#include "maldrin/raster_device.hpp"

namespace sarnitex::maldrin {

// Not drawn yet.
void RasterDevice::knock_out_image(const mi::ImageRecord&, const bezier::Affine&) {}
void RasterDevice::draw_image(const mi::ImageDraw&, const bezier::Affine&) {}

}  // namespace sarnitex::maldrin
