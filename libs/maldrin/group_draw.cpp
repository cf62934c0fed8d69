// Group layers, knockout passes, soft masks and blend modes on the raster
// device. For now groups are plain layers and soft masks are not applied.
#include <algorithm>

#include "maldrin/raster_device.hpp"

namespace sarnitex::maldrin {

namespace fc = sarnitex::fennic_common;

namespace {
fc::BlendMode source_over(std::uint8_t mix) {
  return {static_cast<fc::MixMode>(std::min<std::uint8_t>(mix, 15)), fc::ComposeMode::SrcOver};
}
}  // namespace

void RasterDevice::set_soft_mask(const mi::SharedSoftMask&) {
  soft_mask.reset();
  canvas.reset_mask();
}

void RasterDevice::set_blend_mode(mi::BlendMode mode) { canvas.set_blend_mode(source_over(mode)); }

bool RasterDevice::inside_flagged_layer() { return !layer_kinds.empty() && layer_kinds.back() == 1; }

void RasterDevice::push_group_layer(const mi::SharedSoftMask&, std::uint8_t mix, float opacity) {
  if (erase_mode) {
    ++skipped_groups;
    return;
  }
  const std::uint8_t inherited = group_flags.empty() ? 0 : group_flags.back();
  canvas.push_layer(nullptr, source_over(mix), opacity, std::nullopt);
  group_flags.push_back(mix != 0 ? 1 : inherited);
  layer_kinds.push_back(0);
}

void RasterDevice::push_transparency_group(float opacity, const mi::SharedSoftMask& mask, mi::BlendMode mode) {
  push_group_layer(mask, mode, opacity);
}

void RasterDevice::flag_knockout_layer() {
  if (!layer_kinds.empty()) layer_kinds.back() = 1;
}

void RasterDevice::pop_transparency_group() {
  if (skipped_groups > 0) {
    --skipped_groups;
    return;
  }
  if (layer_kinds.empty()) return;
  canvas.pop_layer();
  layer_kinds.pop_back();
  if (!group_flags.empty()) group_flags.pop_back();
}

bool RasterDevice::in_knockout_prepass() { return false; }
void RasterDevice::begin_knockout_prepass() {}
void RasterDevice::end_knockout_prepass() {}
void RasterDevice::begin_knockout_pass(mi::BlendMode) {}
std::vector<mi::BlendMode> RasterDevice::end_knockout_pass() { return {}; }
void RasterDevice::note_isolated_group(bool) {}
bool RasterDevice::draw_isolated_cmyk_group(const mi::GroupSnapshot&) { return false; }

}  // namespace sarnitex::maldrin
