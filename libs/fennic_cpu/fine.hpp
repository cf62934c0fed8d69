#pragma once
// The fine stage: runs the commands of one wide tile on a stack of tile
// buffers and writes the finished tile into its window of the picture.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fennic_common/coarse.hpp"
#include "fennic_common/paint.hpp"
#include "fennic_common/pixmap.hpp"
#include "fennic_common/types.hpp"
#include "fennic_cpu/kernels.hpp"
#include "fennic_cpu/region.hpp"

namespace sarnitex::fennic_cpu {

using fennic_common::Cmd;
using fennic_common::CommandAttrs;
using fennic_common::ImageRegistry;
using fennic_common::Mask;
using fennic_common::Paint;
using fennic_common::PaintTable;

struct alignas(64) TileBuffer {
  std::array<std::uint8_t, kTileBytes> bytes{};
};

class FineRasterizer {
 public:
  explicit FineRasterizer(Level level);

  void set_tile(std::uint16_t tile_x, std::uint16_t tile_y) {
    tile_x_ = tile_x;
    tile_y_ = tile_y;
  }
  std::uint16_t tile_x() const { return tile_x_; }
  std::uint16_t tile_y() const { return tile_y_; }
  Level level() const { return level_; }

  // Every pixel of the top buffer becomes `color` (R in the low byte).
  void fill_top(std::uint32_t color);

  void run_command(const Cmd& cmd, std::span<const std::uint8_t> alphas, const PaintTable& paints,
                   const ImageRegistry& images, const CommandAttrs& attrs);

  // Paints columns [x, x + width) of the top buffer.
  void fill_span(std::uint16_t x, std::uint16_t width, const Paint& paint, BlendMode blend, const PaintTable& paints,
                 const ImageRegistry& images, std::optional<std::span<const std::uint8_t>> coverage,
                 const std::optional<Mask>& mask);
  // Composites the top buffer onto the one below it over [x, x + width).
  void clip_span(std::uint16_t x, std::uint16_t width, std::optional<std::span<const std::uint8_t>> coverage);

  // Draws a tile that is nothing but an opaque image over its whole window
  // straight into the region's rows, as the tile buffer would have; false,
  // with nothing drawn, for any other tile.
  bool draw_direct(const fennic_common::WideTile& tile, Region& region, std::span<const std::uint8_t> alphas,
                   const PaintTable& paints, const ImageRegistry& images, const CommandAttrs& attrs);

  void pack_into_region(Region& region) const;
  void unpack_from_region(const Region& region);

  // The buffer stack, for the driver and tests.
  std::size_t depth() const { return depth_; }
  // A transparent buffer on top of the stack; the top buffer dropped; the
  // stack back to its one base buffer.
  void push_buffer() { push_buf(); }
  void pop_buffer() { pop_buf(); }
  void reset_stack() { depth_ = 1; }
  std::uint8_t* top();
  const std::uint8_t* buffer(std::size_t i) const { return buffers_.at(i).bytes.data(); }

 private:
  void push_buf();
  void pop_buf();
  std::uint8_t* below_top();
  // Composites `n` staged pixels onto `dst` under the blend, coverage and
  // fill mask of a fill starting at column x.
  void composite(std::uint8_t* dst, const std::uint8_t* src, std::size_t src_stride, std::size_t n, std::uint16_t x,
                 BlendMode blend, std::optional<std::span<const std::uint8_t>> coverage,
                 const std::optional<Mask>& mask);

  Level level_;
  const FineKernels* k_;
  std::vector<TileBuffer> buffers_;
  std::size_t depth_ = 1;
  TileBuffer paint_;
  std::array<float, kTilePixels> positions_{};
  std::array<std::uint8_t, kTilePixels> weights_{};
  std::uint16_t tile_x_ = 0;
  std::uint16_t tile_y_ = 0;
};

}  // namespace sarnitex::fennic_cpu
