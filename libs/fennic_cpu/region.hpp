#pragma once
// Output regions: the window of one wide tile (256 x 4 pixels) into a
// buffer of premultiplied RGBA8 pixels, and the store of layer buffers that
// filtered layers render into during one rasterisation.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "fennic_common/types.hpp"

namespace sarnitex::fennic_cpu {

struct Region {
  // Rows 0..3 of the window; rows at or beyond `height` are empty.
  std::span<std::uint8_t> rows[4];
  std::uint16_t x = 0;  // tile column within the cut area
  std::uint16_t y = 0;  // tile row within the cut area
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

// Cuts the area from (x0, y0), at most max_width x max_height pixels, of a
// buffer of buffer_width x buffer_height pixels into one region per wide
// tile, tile rows top to bottom, columns left to right.
std::vector<Region> split_regions(std::uint16_t max_width, std::uint16_t max_height, std::uint16_t x0,
                                  std::uint16_t y0, std::uint16_t buffer_width, std::uint16_t buffer_height,
                                  std::span<std::uint8_t> buffer);

struct LayerBuffer {
  std::vector<std::uint32_t> pixels;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  fennic_common::WideTilesBbox tile_box;
};

class LayerStore {
 public:
  // Stores the buffer under the id, releasing an earlier one.
  void insert(std::uint32_t id, LayerBuffer buffer);
  LayerBuffer* find(std::uint32_t id);
  // The window of picture tile (t, r) into the layer's buffer, if it has one.
  std::optional<Region> region(std::uint32_t id, std::uint16_t t, std::uint16_t r);
  std::uint32_t next_id() const { return next_id_; }

 private:
  std::map<std::uint32_t, LayerBuffer> buffers_;
  std::uint32_t next_id_ = 0;
};

}  // namespace sarnitex::fennic_cpu
