#include "maldrin/soft_mask_render.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "maldrin/offscreen_budget.hpp"
#include "maldrin_interpret/color_convert.hpp"
#include "maldrin_interpret/thread_state.hpp"
#include "maldrin_interpret/xobject_drawing.hpp"

namespace sarnitex::maldrin {

namespace fc = sarnitex::fennic_common;

// ---- cache ----

std::optional<fc::Mask> SoftMaskCache::find(const mi::CacheKey& id) {
  const auto it = index_.find(id);
  if (it == index_.end()) return std::nullopt;
  order_.splice(order_.begin(), order_, it->second);
  return it->second->mask;
}

void SoftMaskCache::insert(const mi::CacheKey& id, const fc::Mask& mask) {
  if (const auto it = index_.find(id); it != index_.end()) {
    bytes_ -= it->second->mask.data().size();
    order_.erase(it->second);
    index_.erase(it);
  }
  const std::uint64_t size = mask.data().size();
  while (!order_.empty() && bytes_ + size > limit_) {
    bytes_ -= order_.back().mask.data().size();
    index_.erase(order_.back().id);
    order_.pop_back();
  }
  order_.push_front({id, mask});
  index_.emplace(id, order_.begin());
  bytes_ += size;
}

fc::Mask cached_soft_mask(RasterDevice& device, const mi::SoftMask& mask) {
  if (!device.soft_mask_cache) device.soft_mask_cache = std::make_shared<SoftMaskCache>();
  SoftMaskCache& cache = *device.soft_mask_cache;
  if (std::optional<fc::Mask> hit = cache.find(mask.id)) return *std::move(hit);
  fc::Mask rendered = render_soft_mask(mask, device.canvas.render_settings(), device.canvas.width(),
                                       device.canvas.height(), device.small_image_skip);
  cache.insert(mask.id, rendered);
  ++cache.renders;
  return rendered;
}

// ---- rendering ----

namespace {

// The transfer function as a table of the 256 mask values; a value whose
// evaluation fails, or gives nothing, maps to 0.
std::array<std::uint8_t, 256> transfer_table(const mi::Function& f) {
  std::array<std::uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    mi::FunctionValues in;
    in.push_back(static_cast<float>(v) / 255.0f);
    const std::optional<mi::FunctionValues> out = f.eval(in);
    const float x = out && !out->empty() ? (*out)[0] : 0.0f;
    table[v] = mi::quantize(std::clamp(x, 0.0f, 1.0f));
  }
  return table;
}

// Draws the mask's group on `device`, over the backdrop when that is not
// opaque black: the group is composited as a whole over it.
void draw_mask_group(const mi::SoftMask& mask, RasterDevice& device) {
  fennic_cpu::RenderCanvas& canvas = device.canvas;
  const mi::RgbaColor backdrop =
      mask.backdrop.color_space ? mi::convert_to_rgba(mask.backdrop) : mi::RgbaColor{0, 0, 0, 1};
  const bool black = mi::quantize(backdrop.r) == 0 && mi::quantize(backdrop.g) == 0 &&
                     mi::quantize(backdrop.b) == 0 && mi::quantize(backdrop.a) == 255;
  if (black) {
    mi::run_soft_mask_group(mask, device);
    return;
  }
  canvas.set_paint(fc::StraightColor{backdrop.r, backdrop.g, backdrop.b, backdrop.a});
  canvas.fill_rect({0, 0, static_cast<double>(canvas.width()), static_cast<double>(canvas.height())});
  canvas.push_layer(nullptr, fc::BlendMode{}, 1.0f, std::nullopt);
  mi::run_soft_mask_group(mask, device);
  canvas.pop_layer();
}

}  // namespace

fc::Mask render_soft_mask(const mi::SoftMask& mask, fennic_cpu::RenderSettings settings, std::uint16_t width,
                          std::uint16_t height, bool small_image_skip) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  std::optional<fc::Mask> made;
  // The rendered pixels and the mask made from them live at once.
  if (std::optional<OffscreenReservation> reservation = OffscreenReservation::take(5 * pixels)) {
    RasterDevice child(width, height, settings, std::nullopt, nullptr, small_image_skip);
    reservation->attach(child.canvas);
    draw_mask_group(mask, child);
    // Layers the group left open (it never should) are closed.
    while (!child.layer_kinds.empty() || child.skipped_groups > 0) child.pop_transparency_group();
    if (child.canvas.coverage_full()) mi::interpreter_thread_state().limit_reached = true;
    fc::Pixmap pixmap(width, height);
    child.canvas.render_to_pixmap(
        fennic_cpu::ImageRegistry{},
        std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(pixmap.data.data()), pixmap.data.size() * 4), width,
        height);
    reservation->detach();
    made = fc::Mask::from_pixmap(pixmap, mask.mask_type == mi::MaskType::Alpha);
  } else {
    made = fc::Mask(std::vector<std::uint8_t>(pixels, 0), width, height);
  }
  if (!mask.transfer || !mask.transfer->valid()) return *std::move(made);
  const std::array<std::uint8_t, 256> table = transfer_table(*mask.transfer);
  std::vector<std::uint8_t> values(made->data());
  for (std::uint8_t& v : values) v = table[v];
  return fc::Mask(std::move(values), width, height);
}

}  // namespace sarnitex::maldrin
