#pragma once
// Tile generation: every 4 x 4 pixel tile a line passes through gets a
// `Tile` naming the line, with a flag when the line crosses the tile's top
// edge. What lies left of the canvas adds to per-row culled windings
// instead. Tiles are then sorted row by row.
#include <array>
#include <cstdint>
#include <vector>

#include "fennic_common/types.hpp"

namespace sarnitex::fennic_common {

struct Tile {
  std::uint32_t packed_winding_line_idx = 0;
  std::uint16_t x = 0;
  std::uint16_t y = 0;

  static constexpr std::uint32_t kWindingBit = 1u << 4;
  static Tile make(std::uint16_t x, std::uint16_t y, std::uint32_t line_idx, bool winding) {
    return {(line_idx << 5) | (winding ? kWindingBit : 0u), x, y};
  }
  std::uint32_t line_idx() const { return packed_winding_line_idx >> 5; }
  bool winding() const { return (packed_winding_line_idx & kWindingBit) != 0; }
  std::uint64_t key() const {
    return std::uint64_t{y} << 48 | std::uint64_t{x} << 32 | packed_winding_line_idx;
  }
  friend bool operator==(const Tile&, const Tile&) = default;
};
static_assert(sizeof(Tile) == 8);

struct CulledWindings {
  std::vector<std::array<float, 4>> partial;
  std::vector<std::int8_t> coarse;
  std::vector<std::uint32_t> active;
  bool culled = false;

  static CulledWindings make(std::uint16_t height);
  bool is_active(std::size_t row) const { return (active[row / 32] >> (row % 32) & 1u) != 0; }
  void set_active(std::size_t row) { active[row / 32] |= 1u << (row % 32); }
  void clear();
};

inline constexpr std::uint32_t kMaxLinesPerTiling = 1u << 27;
inline constexpr std::uint16_t kMaxTileCoord = 16383;

class Tiles {
 public:
  explicit Tiles(Level level, std::uint16_t height = 0);

  std::vector<Tile> tile_buf;
  Level level;
  bool sorted = false;
  CulledWindings windings;

  void make_tiles(const std::vector<Line>& lines, std::uint16_t width, std::uint16_t height);
  void sort_tiles();

  // Readers; both require a sorted container.
  const Tile& get(std::size_t i) const;
  const std::vector<Tile>& iter() const;

 private:
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint64_t> keys_tmp_;
  std::vector<std::uint32_t> counts_;
};

}  // namespace sarnitex::fennic_common
