#pragma once
// Groups that blend in CMYK: the group is rendered twice on child devices,
// once with every colour as its inverted cyan, magenta and yellow (pass 0)
// and once as its inverted black (pass 1), so that the canvas's RGB
// blending acts on the CMY and K channels apart; the passes are then put
// back together as CMYK, converted to RGB and drawn as one pixmap.
#include <cstdint>
#include <optional>
#include <vector>

#include "maldrin/raster_device.hpp"
#include "maldrin_interpret/interpreter_context.hpp"

namespace sarnitex::maldrin {

// One band holds at most this many pixels.
inline constexpr std::uint64_t kCmykBandPixels = 16'777'216;

struct CmykPassPixels {
  std::vector<fennic_common::PremulRgba8> pixels;
  std::uint16_t width = 0, height = 0;
};

// Pass `pass` (0 or 1) of the group over the device rectangle
// [x, x + width) × [y, y + height); none when a paint in the group has no
// CMYK form (a pattern, a colour outside DeviceGray and DeviceCMYK, an
// image or a stencil mask) or the pass does not fit the off-screen budget.
std::optional<CmykPassPixels> render_cmyk_group_pass(RasterDevice& device, const mi::GroupSnapshot& group,
                                                     std::uint8_t pass, std::uint16_t width, std::uint16_t height,
                                                     std::int32_t x, std::int32_t y);

// The rows of one band for a group `width` pixels wide.
std::uint32_t cmyk_band_rows(std::uint32_t width, std::uint32_t height);

// The CMYK bytes two pass pixels stand for (premultiplied pass pixels).
std::array<std::uint8_t, 4> cmyk_from_passes(fennic_common::PremulRgba8 cmy, fennic_common::PremulRgba8 k);

// Draws the group through its passes; false (with nothing drawn) when it
// must be drawn the ordinary way: with reading colours, inside a pass or an
// erase pass, when a pass cannot be made or the buffers do not fit.
bool draw_cmyk_group(RasterDevice& device, const mi::GroupSnapshot& group);

}  // namespace sarnitex::maldrin
