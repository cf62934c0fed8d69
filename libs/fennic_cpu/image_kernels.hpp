#pragma once
// Plain values handed to the per-level image samplers.
#include <cstddef>
#include <cstdint>

#include "fennic_common/types.hpp"

namespace sarnitex::fennic_cpu::detail {

struct ImageParams {
  const std::uint8_t* pixels = nullptr;  // premultiplied RGBA8, row after row
  std::uint32_t width = 0, height = 0;
  // The image position of the span's first pixel centre, and the image
  // steps for one device pixel right and one down.
  double pos_x = 0, pos_y = 0;
  double x_step[2] = {0, 0};
  double y_step[2] = {0, 0};
  std::uint8_t x_extend = 0, y_extend = 0;
};

struct ImageKernels {
  // Each writes `cols` columns of 4 pixels; false when a pixel index falls
  // outside the image (a broken invariant).
  bool (*nearest)(const ImageParams* p, std::uint8_t* out, std::size_t cols);
  bool (*bilinear)(const ImageParams* p, std::uint8_t* out, std::size_t cols);
  bool (*bicubic)(const ImageParams* p, std::uint8_t* out, std::size_t cols);
  bool (*aligned_nearest)(const ImageParams* p, std::uint8_t* out, std::size_t cols);
  bool (*aligned_bilinear)(const ImageParams* p, std::uint8_t* out, std::size_t cols);
  // The same two writing row after row: lane i of every column goes to
  // rows[i] (`cols` pixels, or null to drop the lane).
  bool (*aligned_nearest_rows)(const ImageParams* p, std::uint8_t* const* rows, std::size_t cols);
  bool (*aligned_bilinear_rows)(const ImageParams* p, std::uint8_t* const* rows, std::size_t cols);
  // One coordinate extended on an axis of size s (mode Pad, Repeat,
  // Reflect), for tests.
  float (*extend)(float p, float s, std::uint8_t mode);
};

const ImageKernels& image_kernels(fennic_common::Level level);

}  // namespace sarnitex::fennic_cpu::detail
