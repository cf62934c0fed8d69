#pragma once
// The fine stage's per-level pixel kernels. Pixels are premultiplied RGBA8;
// a tile buffer holds 256 columns of 4 pixels, column by column, so a span
// of columns is one contiguous byte range. Products of two bytes are divided
// by 255 as (v + 255) >> 8 in wrapping 16-bit arithmetic; every level gives
// the same bytes except where a float x is turned into a byte by x*255 + 0.5,
// which the AVX2 level rounds once (fused) and the others twice.
#include <cstddef>
#include <cstdint>

#include "fennic_common/types.hpp"

namespace sarnitex::fennic_cpu {

using fennic_common::BlendMode;
using fennic_common::Level;

inline constexpr std::size_t kTileBytes = 4096;
inline constexpr std::size_t kTilePixels = 1024;

inline std::uint8_t div255(std::uint32_t v) { return static_cast<std::uint8_t>(static_cast<std::uint16_t>(v + 255) >> 8); }

// An opacity as the byte that scales a layer: clamped to [0, 1] (NaN as 0)
// and rounded.
std::uint8_t opacity_byte(Level level, float opacity);

struct FineKernels {
  // Every pixel of `n` becomes `color` (R in the low byte).
  void (*copy_solid)(std::uint8_t* dst, std::size_t n, std::uint32_t color);
  // Source over of one colour, without coverage: whole groups of 16 pixels.
  void (*src_over_solid)(std::uint8_t* dst, std::size_t n, std::uint32_t color);
  // Source over of one colour with one coverage byte per pixel: groups of 8.
  void (*src_over_solid_cov)(std::uint8_t* dst, std::size_t n, std::uint32_t color, const std::uint8_t* cov);
  // Source over of a span of pixels onto another: groups of 8.
  void (*src_over_span)(std::uint8_t* dst, const std::uint8_t* src, std::size_t n);
  void (*src_over_span_cov)(std::uint8_t* dst, const std::uint8_t* src, std::size_t n, const std::uint8_t* cov);
  // The general blend: per group of 8 pixels the source is mixed with the
  // destination (unless the mix is Normal), then composed onto it, weighted
  // by one byte per pixel when `weight` is given. A solid source is one
  // pixel repeated (`src_stride` 0); a span has `src_stride` 4.
  void (*blend)(std::uint8_t* dst, const std::uint8_t* src, std::size_t src_stride, std::size_t n, BlendMode mode,
                const std::uint8_t* weight);
  // Every byte b of `n_bytes` becomes div255(b * o8).
  void (*scale_bytes)(std::uint8_t* buf, std::size_t n_bytes, std::uint8_t o8);
  // Every byte of pixel i becomes div255(b * m[i]).
  void (*scale_pixels)(std::uint8_t* buf, std::size_t n, const std::uint8_t* m);
  // A whole tile to four rows of 256 pixels, and back.
  void (*pack_tile)(const std::uint8_t* tile, std::uint8_t* const rows[4]);
  void (*unpack_tile)(std::uint8_t* tile, const std::uint8_t* const rows[4]);
  // The mix and compose steps on one group of 8 pixels (32 bytes);
  // `cov` is 32 bytes, one per channel lane, or null.
  void (*mix_pixels)(const std::uint8_t* src, const std::uint8_t* dst, std::uint8_t mix, std::uint8_t* out);
  void (*compose_pixels)(std::uint8_t compose, const std::uint8_t* src, const std::uint8_t* dst,
                         const std::uint8_t* cov, std::uint8_t* out);
  // x*255 + 0.5 rounded as this level rounds it, x clamped to [0, 1]
  // first (NaN as 0).
  std::uint8_t (*unit_byte)(float x);
  // Tint of `n` pixels: AlphaMask (mode 0) every channel div255(T * A);
  // Modulate (mode 1) every channel div255(channel * T).
  void (*tint)(std::uint8_t* px, std::size_t n, const std::uint8_t* t, std::uint8_t mode);
};

const FineKernels& fine_kernels(Level level);

}  // namespace sarnitex::fennic_cpu
