// The gradient painters' per-pixel work, built once per level: positions
// for each shape, the extend modes and the table lookups. Only the AVX2
// copy fuses, in the row step of the pixel points and in the byte rounding
// of the float table.
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL)
#define HWY_COMPILE_ALL_ATTAINABLE
#define HWY_BROKEN_EMU128 0

#include <cmath>
#include <cstdint>
#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fennic_cpu/gradient_kernels.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "fennic_common/level_math.hpp"
#include "fennic_cpu/gradient_kernels.hpp"

HWY_BEFORE_NAMESPACE();
namespace sarnitex::fennic_cpu::gradient::HWY_NAMESPACE {

using namespace sarnitex::fennic_common::level_math::HWY_NAMESPACE;
using detail::GradientParams;

constexpr float kNearOne = 1.0f / 4096.0f;

inline float pad(float t) {
  if (!(t > 0.0f)) return 0.0f;  // NaN too
  return t > 1.0f ? 1.0f : t;
}

float extend(float t, std::uint8_t mode) {
  switch (mode) {
    case 1: {
      const float f = t - std::floor(t);
      return f - std::trunc(f);
    }
    case 2: {
      const float u = t - 1.0f;
      const float v = u - 2.0f * std::floor(u * 0.5f);
      return pad(std::fabs(v - 1.0f));
    }
    default: return pad(t);
  }
}

inline float position(const GradientParams& g, float x, float y) {
  switch (g.kind) {
    case GradientParams::Linear: return x;
    case GradientParams::Concentric: return std::sqrt(x * x + y * y) * g.p1 + g.p0;
    case GradientParams::Band: {
      const float q = g.p0 - y * y;
      return q >= 0.0f ? x + std::sqrt(q) : NAN;
    }
    case GradientParams::Focal: {
      const float r1 = g.p0, focus_x = g.p1, inv_r1 = g.p2;
      float t;
      if (std::fabs(1.0f - r1) <= kNearOne) {
        t = x + y * y / x;
        if (t <= 0.0f) t = NAN;
      } else if (r1 > 1.0f) {
        t = std::sqrt(x * x + y * y) - x * inv_r1;
      } else {
        float s = std::sqrt(x * x - y * y);
        if (g.swapped || focus_x > 1.0f) s = -s;
        t = s - x * inv_r1;
        if (t <= 0.0f) t = NAN;
      }
      if (focus_x > 1.0f) t = -t;
      if (!(std::fabs(focus_x) <= kNearOne)) t = t + focus_x;
      if (g.swapped) t = 1.0f - t;
      return t;
    }
    case GradientParams::Sweep: {
      const float ax = std::fabs(x), ay = std::fabs(y);
      const float mx = ax > ay ? ax : ay, mn = ax < ay ? ax : ay;
      const float m = mn / mx;
      const float q = m * m;
      float a = m * (((-0.0070547382f * q + 0.024761019f) * q - 0.05185397f) * q + 0.15912117f);
      if (ax < ay) a = 0.25f - a;
      if (x < 0.0f) a = 0.5f - a;
      if (y < 0.0f) a = 1.0f - a;
      const float turn = std::isnan(a) ? 0.0f : 6.2831855f * a;
      return (turn - g.p0) * g.p1;
    }
  }
  return NAN;
}

void positions(const GradientParams* g, float* out, std::size_t cols) {
  const float ysx = static_cast<float>(g->y_step[0]), ysy = static_cast<float>(g->y_step[1]);
  const float xsx = static_cast<float>(g->x_step[0]), xsy = static_cast<float>(g->x_step[1]);
  double px = g->start_x, py = g->start_y;
  for (std::size_t c = 0; c < cols; c += 2) {
    float cx[2] = {static_cast<float>(px), static_cast<float>(px) + xsx};
    float cy[2] = {static_cast<float>(py), static_cast<float>(py) + xsy};
    for (std::size_t k = 0; k < 2 && c + k < cols; ++k)
      for (int r = 0; r < 4; ++r) {
        const float fr = static_cast<float>(r);
        out[4 * (c + k) + r] = position(*g, madd(fr, ysx, cx[k]), madd(fr, ysy, cy[k]));
      }
    px += 2.0 * g->x_step[0];
    py += 2.0 * g->x_step[1];
  }
}

bool paint_u8(const float* pos, std::size_t n, std::uint8_t mode, const std::uint8_t* table, std::uint32_t len,
              std::uint8_t* out) {
  const float scale = static_cast<float>(len - 1);
  const std::size_t whole = n / 16 * 16;
  for (std::size_t i = 0; i < whole; ++i) {
    const std::uint32_t idx = sat_u32(static_cast<double>(extend(pos[i], mode) * scale));
    if (idx >= len) return false;
    std::memcpy(out + 4 * i, table + 4 * std::size_t{idx}, 4);
  }
  return true;
}

void paint_f32(const float* pos, std::size_t n, std::uint8_t mode, const float* table, std::uint32_t len,
               std::uint8_t* out) {
  const float scale = static_cast<float>(len - 1);
  const std::size_t whole = n / 8 * 8;
  for (std::size_t i = 0; i < whole; ++i) {
    std::uint32_t idx = len - 1;
    if (!std::isnan(pos[i])) {
      idx = sat_u32(static_cast<double>(extend(pos[i], mode) * scale));
      if (idx > len - 1) idx = len - 1;
    }
    for (int ch = 0; ch < 4; ++ch) {
      const float v = madd(table[4 * std::size_t{idx} + ch], 255.0f, 0.5f);
      out[4 * i + ch] = static_cast<std::uint8_t>(sat_u32(static_cast<double>(v)));
    }
  }
}

void clear_undefined(const float* pos, std::size_t n, std::uint8_t* out) {
  const std::size_t whole = n / 8 * 8;
  for (std::size_t i = 0; i < whole; ++i)
    if (std::isnan(pos[i])) std::memset(out + 4 * i, 0, 4);
}

}  // namespace sarnitex::fennic_cpu::gradient::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace sarnitex::fennic_cpu::detail {

#define SARNITEX_GRADIENT_KERNELS(NS)                                                                         \
  GradientKernels {                                                                                          \
    &gradient::NS::positions, &gradient::NS::paint_u8, &gradient::NS::paint_f32,                             \
        &gradient::NS::clear_undefined, &gradient::NS::extend                                                \
  }

const GradientKernels& gradient_kernels(fennic_common::Level level) {
  static const GradientKernels fallback = SARNITEX_GRADIENT_KERNELS(N_EMU128);
  static const GradientKernels sse4 = SARNITEX_GRADIENT_KERNELS(N_SSE4);
  static const GradientKernels avx2 = SARNITEX_GRADIENT_KERNELS(N_AVX2);
  switch (level) {
    case fennic_common::Level::Avx2: return avx2;
    case fennic_common::Level::Sse4_2: return sse4;
    case fennic_common::Level::Fallback: break;
  }
  return fallback;
}

}  // namespace sarnitex::fennic_cpu::detail
#endif
