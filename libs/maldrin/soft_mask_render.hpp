#pragma once
// Soft masks rendered for the raster device: a mask's group drawn on a
// canvas of its own (the page canvas's size) over its backdrop, turned into
// one byte per pixel by alpha or luminosity and passed through the mask's
// transfer function; and the device's cache of rendered masks by the
// mask's identity.
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>

#include "fennic_common/pixmap.hpp"
#include "maldrin/raster_device.hpp"
#include "maldrin_interpret/cache.hpp"
#include "maldrin_interpret/soft_mask.hpp"

namespace sarnitex::maldrin {

// The masks a device keeps: at most 256 MiB of mask bytes, the least
// recently used given up first. A mask larger than that on its own is kept
// alone, so that its objects do not render it again and again.
class SoftMaskCache {
 public:
  static constexpr std::uint64_t kDefaultLimit = std::uint64_t{256} << 20;

  explicit SoftMaskCache(std::uint64_t limit = kDefaultLimit) : limit_(limit) {}

  // The stored mask, now the most recently used; none on a miss.
  std::optional<fennic_common::Mask> find(const maldrin_interpret::CacheKey& id);
  void insert(const maldrin_interpret::CacheKey& id, const fennic_common::Mask& mask);

  std::size_t size() const { return index_.size(); }
  std::uint64_t bytes() const { return bytes_; }
  // Masks rendered and stored so far.
  std::uint64_t renders = 0;

 private:
  struct Entry {
    maldrin_interpret::CacheKey id;
    fennic_common::Mask mask;
  };
  std::uint64_t limit_;
  std::uint64_t bytes_ = 0;
  // Most recently used first.
  std::list<Entry> order_;
  std::unordered_map<maldrin_interpret::CacheKey, std::list<Entry>::iterator, maldrin_interpret::CacheKeyHash> index_;
};

// The device's rendered mask for `mask` at its canvas size: from the
// device's cache, or rendered and stored there.
fennic_common::Mask cached_soft_mask(RasterDevice& device, const maldrin_interpret::SoftMask& mask);

// Renders `mask` on a child device of width x height at the settings' SIMD
// level. A render that does not fit the page job's off-screen budget stays
// empty (the page is marked incomplete); nothing else is reported.
fennic_common::Mask render_soft_mask(const maldrin_interpret::SoftMask& mask, fennic_cpu::RenderSettings settings,
                                     std::uint16_t width, std::uint16_t height, bool small_image_skip);

}  // namespace sarnitex::maldrin
