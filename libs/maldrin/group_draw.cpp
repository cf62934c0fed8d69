// Group layers, knockout passes, soft masks and blend modes on the raster
// device.
//
// A knockout group is drawn in passes (the interpreter runs its content
// once per blend mode met): each pass is a layer flagged as knockout and
// composited with copy, so that each object replaces what earlier objects
// of the group left under it; objects and groups of another blend mode
// than the pass's are cleared from the pass and noted for a pass of their
// own. A group met directly inside a knockout layer first clears its area
// in a pre-pass (erase mode), during which nested groups are only counted.
#include <algorithm>

#include "maldrin/cmyk_group.hpp"
#include "maldrin/raster_device.hpp"
#include "maldrin/soft_mask_render.hpp"

namespace sarnitex::maldrin {

namespace fc = sarnitex::fennic_common;

namespace {

fc::MixMode mix_of(std::uint8_t mix) { return static_cast<fc::MixMode>(std::min<std::uint8_t>(mix, 15)); }

constexpr fc::BlendMode kKnockoutBlend{fc::MixMode::Normal, fc::ComposeMode::Copy};

// The knockout record of the innermost layer, when that layer is a
// knockout layer with a pass running.
KnockoutRecord* pass_record(RasterDevice& device) {
  if (device.layer_kinds.empty() || device.layer_kinds.back() != 1 || device.knockout_records.empty()) return nullptr;
  KnockoutRecord& record = device.knockout_records.back();
  return record.depth == device.layer_kinds.size() ? &record : nullptr;
}

}  // namespace

void RasterDevice::set_soft_mask(const mi::SharedSoftMask& mask) {
  if (mask)
    soft_mask = cached_soft_mask(*this, *mask);
  else
    soft_mask.reset();
  canvas.set_mask(soft_mask);
}

void RasterDevice::set_blend_mode(mi::BlendMode mode) {
  // Inside a knockout layer objects are drawn with copy; their own blend
  // mode decides in which pass they show.
  if (!layer_kinds.empty() && layer_kinds.back() == 1) {
    if (KnockoutRecord* record = pass_record(*this)) record->current_blend = std::min<std::uint8_t>(mode, 15);
    canvas.set_blend_mode(kKnockoutBlend);
    return;
  }
  canvas.set_blend_mode({mix_of(mode), fc::ComposeMode::SrcOver});
}

bool RasterDevice::inside_flagged_layer() { return !layer_kinds.empty() && layer_kinds.back() == 1; }

void RasterDevice::push_group_layer(const mi::SharedSoftMask& mask, std::uint8_t mix, float opacity) {
  if (erase_mode) {
    ++skipped_groups;
    return;
  }
  fc::BlendMode blend{mix_of(mix), fc::ComposeMode::SrcOver};
  std::optional<fc::Mask> layer_mask;
  bool ordinary = true;
  if (KnockoutRecord* record = pass_record(*this); record && blend.mix != mix_of(record->group_blend)) {
    // A group of another blend mode than the pass's clears its area here
    // and shows in the pass of its own mode.
    const auto m = static_cast<std::uint8_t>(blend.mix);
    if (std::find(record->blends_met.begin(), record->blends_met.end(), m) == record->blends_met.end())
      record->blends_met.push_back(m);
    blend = {fc::MixMode::Normal, fc::ComposeMode::DestOut};
    opacity = 1.0f;
    ordinary = false;
  }
  const std::uint8_t inherited = group_flags.empty() ? 0 : group_flags.back();
  const bool flagged = (ordinary && mask) || mix_of(mix) != fc::MixMode::Normal;
  if (ordinary && mask) layer_mask = cached_soft_mask(*this, *mask);
  canvas.push_layer(nullptr, blend, opacity, std::move(layer_mask));
  group_flags.push_back(flagged ? 1 : inherited);
  layer_kinds.push_back(0);
}

void RasterDevice::push_transparency_group(float opacity, const mi::SharedSoftMask& mask, mi::BlendMode mode) {
  push_group_layer(mask, mode, opacity);
}

void RasterDevice::flag_knockout_layer() {
  // A group an erase pass skipped has no layer to flag.
  if (skipped_groups > 0 || layer_kinds.empty()) return;
  layer_kinds.back() = 1;
  canvas.set_blend_mode(kKnockoutBlend);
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
  // A pass record belongs to its layer: one whose layer is gone is dropped.
  while (!knockout_records.empty() && knockout_records.back().depth > layer_kinds.size())
    knockout_records.pop_back();
}

bool RasterDevice::in_knockout_prepass() { return erase_mode; }
void RasterDevice::begin_knockout_prepass() { erase_mode = true; }
void RasterDevice::end_knockout_prepass() { erase_mode = false; }

void RasterDevice::begin_knockout_pass(mi::BlendMode mode) {
  if (skipped_groups > 0 || layer_kinds.empty()) return;
  knockout_records.push_back({{}, layer_kinds.size(), std::min<std::uint8_t>(mode, 15), 0});
}

std::vector<mi::BlendMode> RasterDevice::end_knockout_pass() {
  if (skipped_groups > 0 || knockout_records.empty() || knockout_records.back().depth != layer_kinds.size())
    return {};
  std::vector<mi::BlendMode> met = std::move(knockout_records.back().blends_met);
  knockout_records.pop_back();
  return met;
}

void RasterDevice::note_isolated_group(bool) {}
// A group blending in CMYK is drawn through its two passes when it can be.
bool RasterDevice::draw_isolated_cmyk_group(const mi::GroupSnapshot& job) { return draw_cmyk_group(*this, job); }

}  // namespace sarnitex::maldrin
