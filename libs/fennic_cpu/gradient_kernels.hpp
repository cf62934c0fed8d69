#pragma once
// Plain values handed to the per-level gradient kernels.
#include <cstddef>
#include <cstdint>

#include "fennic_common/types.hpp"

namespace sarnitex::fennic_cpu::detail {

struct GradientParams {
  enum Kind : std::uint8_t { Linear = 0, Concentric, Band, Focal, Sweep } kind = Linear;
  // Concentric: bias, scale. Band: r_squared. Focal: r1, focus_x, inv_r1,
  // swapped. Sweep: start_angle, inv_sweep.
  float p0 = 0, p1 = 0, p2 = 0;
  bool swapped = false;
  std::uint8_t extend = 0;  // Pad, Repeat, Reflect
  // The span's first pixel centre mapped into gradient space, and the steps
  // for one pixel right and one down.
  double start_x = 0, start_y = 0;
  double x_step[2] = {0, 0};
  double y_step[2] = {0, 0};
};

struct GradientKernels {
  // One position per pixel of `cols` columns, 4 per column.
  void (*positions)(const GradientParams* p, float* out, std::size_t cols);
  // Positions to pixels through the 8-bit table (16 at a time); false when
  // an index falls outside the table.
  bool (*paint_u8)(const float* pos, std::size_t n, std::uint8_t extend, const std::uint8_t* table,
                   std::uint32_t table_len, std::uint8_t* out);
  // Positions to pixels through the float table (8 at a time); NaN
  // positions take the last entry.
  void (*paint_f32)(const float* pos, std::size_t n, std::uint8_t extend, const float* table, std::uint32_t table_len,
                    std::uint8_t* out);
  // Pixels whose position is NaN become transparent.
  void (*clear_undefined)(const float* pos, std::size_t n, std::uint8_t* out);
  // The extend step alone, for tests.
  float (*extend)(float t, std::uint8_t mode);
};

const GradientKernels& gradient_kernels(fennic_common::Level level);

}  // namespace sarnitex::fennic_cpu::detail
