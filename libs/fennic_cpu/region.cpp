#include "fennic_cpu/region.hpp"

#include <algorithm>

namespace sarnitex::fennic_cpu {

using fennic_common::internal_error;

std::vector<Region> split_regions(std::uint16_t max_width, std::uint16_t max_height, std::uint16_t x0,
                                  std::uint16_t y0, std::uint16_t buffer_width, std::uint16_t buffer_height,
                                  std::span<std::uint8_t> buffer) {
  std::vector<Region> out;
  const std::uint32_t w = std::min<std::uint32_t>(buffer_width > x0 ? buffer_width - x0 : 0, max_width);
  const std::uint32_t h = std::min<std::uint32_t>(buffer_height > y0 ? buffer_height - y0 : 0, max_height);
  if (w == 0 || h == 0) return out;
  const std::size_t stride = std::size_t{buffer_width} * 4;
  const std::size_t start = (std::size_t{y0} * buffer_width + x0) * 4;
  if (start > buffer.size()) internal_error("range start index out of range for slice");
  // The last byte any region reaches.
  const std::size_t end = start + (h - 1) * stride + std::size_t{w} * 4;
  if (end > buffer.size()) internal_error("mid > len");
  const std::uint32_t cols = (w + 255) / 256, rows = (h + 3) / 4;
  out.reserve(std::size_t{cols} * rows);
  for (std::uint32_t ty = 0; ty < rows; ++ty)
    for (std::uint32_t tx = 0; tx < cols; ++tx) {
      Region r;
      r.x = static_cast<std::uint16_t>(tx);
      r.y = static_cast<std::uint16_t>(ty);
      r.width = static_cast<std::uint16_t>(std::min<std::uint32_t>(256, w - 256 * tx));
      r.height = static_cast<std::uint16_t>(std::min<std::uint32_t>(4, h - 4 * ty));
      for (std::uint32_t k = 0; k < r.height; ++k)
        r.rows[k] = buffer.subspan(start + (4 * ty + k) * stride + std::size_t{256} * tx * 4, std::size_t{r.width} * 4);
      out.push_back(r);
    }
  return out;
}

void LayerStore::insert(std::uint32_t id, LayerBuffer buffer) {
  buffers_.insert_or_assign(id, std::move(buffer));
  next_id_ = std::max(next_id_, id + 1);
}

LayerBuffer* LayerStore::find(std::uint32_t id) {
  auto it = buffers_.find(id);
  return it == buffers_.end() ? nullptr : &it->second;
}

std::optional<Region> LayerStore::region(std::uint32_t id, std::uint16_t t, std::uint16_t r) {
  LayerBuffer* b = find(id);
  if (!b) return std::nullopt;
  const auto& box = b->tile_box.bbox;
  if (t < box.x0 || t >= box.x1 || r < box.y0 || r >= box.y1) return std::nullopt;
  const std::uint32_t dx = t - box.x0, dy = r - box.y0;
  if (256 * dx >= b->width || 4 * dy >= b->height) return std::nullopt;
  Region out;
  out.x = static_cast<std::uint16_t>(dx);
  out.y = static_cast<std::uint16_t>(dy);
  out.width = static_cast<std::uint16_t>(std::min<std::uint32_t>(b->width - 256 * dx, 256));
  out.height = static_cast<std::uint16_t>(std::min<std::uint32_t>(b->height - 4 * dy, 4));
  std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(b->pixels.data()), b->pixels.size() * 4);
  const std::size_t stride = std::size_t{b->width} * 4;
  const std::size_t start = (std::size_t{4 * dy} * b->width + 256 * dx) * 4;
  for (std::uint32_t k = 0; k < out.height; ++k) {
    const std::size_t off = start + k * stride;
    if (off + std::size_t{out.width} * 4 > bytes.size()) internal_error("range end index out of range for slice");
    out.rows[k] = bytes.subspan(off, std::size_t{out.width} * 4);
  }
  return out;
}

}  // namespace sarnitex::fennic_cpu
