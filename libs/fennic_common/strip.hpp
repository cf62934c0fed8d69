#pragma once
// Sparse strips: runs of pixel columns four pixels high with one coverage
// byte per pixel, column by column; fully covered spans between runs are
// flagged on the strip that follows them.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fennic_common/tile.hpp"
#include "fennic_common/types.hpp"

namespace sarnitex::fennic_common {

inline constexpr std::uint32_t kMaxAlphaIdx = 0x80000000u;  // exclusive
inline constexpr std::uint16_t kTerminatorX = 65535;

struct Strip {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint32_t packed_alpha_idx_fill_gap = 0;

  // Guards the index: the alpha buffer must stay below 2^31 bytes.
  static Strip make(std::uint16_t x, std::uint16_t y, std::size_t alpha_idx, bool fill_gap);
  std::uint32_t alpha_idx() const { return packed_alpha_idx_fill_gap & 0x7FFFFFFFu; }
  bool fill_gap() const { return (packed_alpha_idx_fill_gap >> 31) != 0; }
  bool is_terminator() const { return x == kTerminatorX; }
  std::uint16_t strip_y() const { return static_cast<std::uint16_t>(y / 4); }
  friend bool operator==(const Strip&, const Strip&) = default;
};

enum class FillRule : std::uint8_t { NonZero = 0, EvenOdd = 1 };

inline bool fill_test(FillRule rule, std::int32_t w) {
  return rule == FillRule::NonZero ? w != 0 : (w & 1) != 0;
}

struct GenerationMode {
  enum class Kind : std::uint8_t { Replace = 0, Append = 1, ReplaceAfter = 2 } kind = Kind::Replace;
  std::size_t count = 0;  // for ReplaceAfter

  static GenerationMode replace() { return {Kind::Replace, 0}; }
  static GenerationMode append() { return {Kind::Append, 0}; }
  static GenerationMode replace_after(std::size_t n) { return {Kind::ReplaceAfter, n}; }
};

struct StripStorage {
  std::vector<Strip> strips;
  std::vector<std::uint8_t> alphas;
  GenerationMode generation_mode;

  // Applies the generation mode to `strips`; `alphas` is never cut here.
  void apply_generation_mode();
  void clear() {
    strips.clear();
    alphas.clear();
  }
};

void render_strips(Level level, const Tiles& tiles, std::vector<Strip>& strips, std::vector<std::uint8_t>& alphas,
                   FillRule fill_rule, std::optional<std::uint8_t> aliasing_threshold, const std::vector<Line>& lines);

// Width of strip i in pixels, from the next strip's index (16-bit arithmetic).
inline std::uint16_t strip_width(std::span<const Strip> strips, std::size_t i) {
  return static_cast<std::uint16_t>((strips[i + 1].alpha_idx() - strips[i].alpha_idx()) / 4);
}

namespace detail {

// The coverage state of one tile position: location windings per column
// (four pixel rows each) and the winding at the right edge.
struct alignas(16) StripAccum {
  float loc[4][4];
  float acc[4];
};

struct StripKernels {
  // Adds one line (relative to the tile's corner) to the position; returns
  // the line's sign (+1 up the page, -1 down, 0 for a horizontal line).
  int (*accumulate)(StripAccum* s, float p0x, float p0y, float p1x, float p1y);
  // The 16 coverage bytes of the position, column by column.
  void (*coverage)(const StripAccum* s, FillRule rule, std::uint8_t* out);
  // out[i] = (a[i] * b[i] + 255) >> 8 for n bytes.
  void (*mul_alpha)(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t n);
};

const StripKernels& strip_kernels(Level level);

}  // namespace detail
}  // namespace sarnitex::fennic_common
