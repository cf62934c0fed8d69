// The strip generator's pixel arithmetic and the clip intersection's
// coverage products, built once per level. One lane holds one pixel row.
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL)
#define HWY_COMPILE_ALL_ATTAINABLE
#define HWY_BROKEN_EMU128 0

#include <cstdint>
#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fennic_common/strip_simd.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "fennic_common/level_math.hpp"
#include "fennic_common/strip.hpp"

HWY_BEFORE_NAMESPACE();
namespace sarnitex::fennic_common::strip_kernels::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using namespace sarnitex::fennic_common::level_math::HWY_NAMESPACE;

int accumulate(detail::StripAccum* s, float p0x, float p0y, float p1x, float p1y) {
  if (p0y == p1y) return 0;
  const hn::FixedTag<float, 4> d;
  const float sign = p0y > p1y ? 1.0f : -1.0f;
  float top_x = p0x, top_y = p0y, bot_x = p1x, bot_y = p1y;
  if (p1y < p0y) {
    top_x = p1x;
    top_y = p1y;
    bot_x = p0x;
    bot_y = p0y;
  }
  const float slope = (bot_y - top_y) / (bot_x - top_x);
  const float inv = 1.0f / slope;
  const float x0 = madd(-top_y, inv, top_x);
  const auto rows = hn::Iota(d, 0.0f);
  const auto lo = MaxNI(d, hn::Set(d, top_y), rows);
  const auto hi = MinNI(d, hn::Set(d, bot_y), hn::Add(rows, hn::Set(d, 1.0f)));
  hn::Vec<decltype(d)> ys[5] = {lo, lo, lo, lo, lo};
  for (int c = 0; c <= 4; ++c) {
    const float yc = madd(static_cast<float>(c) - top_x, slope, top_y);
    ys[c] = MinNI(d, MaxNI(d, hn::Set(d, yc), lo), hi);
  }
  const auto vinv = hn::Set(d, inv);
  const auto vx0 = hn::Set(d, x0);
  const auto vsign = hn::Set(d, sign);
  const auto half = hn::Set(d, 0.5f);
  auto acc_h = hn::Zero(d);
  for (int c = 0; c < 4; ++c) {
    const auto h = hn::Abs(hn::Sub(ys[c + 1], ys[c]));
    const auto xa = MAdd(vinv, ys[c], vx0);
    const auto xb = MAdd(vinv, ys[c + 1], vx0);
    const auto a = hn::Mul(hn::Sub(hn::Set(d, static_cast<float>(c + 1)), hn::Mul(hn::Add(xa, xb), half)), h);
    const auto loc = hn::Load(d, s->loc[c]);
    hn::Store(MAdd(vsign, hn::Add(a, acc_h), loc), d, s->loc[c]);
    acc_h = hn::Add(acc_h, h);
  }
  hn::Store(MAdd(vsign, acc_h, hn::Load(d, s->acc)), d, s->acc);
  return sign > 0 ? 1 : -1;
}

void coverage(const detail::StripAccum* s, FillRule rule, std::uint8_t* out) {
  const hn::FixedTag<float, 4> d;
  const auto k255 = hn::Set(d, 255.0f);
  const auto half = hn::Set(d, 0.5f);
  alignas(16) std::int32_t bytes[4];
  for (int c = 0; c < 4; ++c) {
    const auto w = hn::Load(d, s->loc[c]);
    hn::VFromD<decltype(d)> f;
    if (rule == FillRule::NonZero) {
      f = hn::Abs(w);
    } else {
      const auto fl = hn::Floor(MAdd(w, half, half));
      f = hn::Abs(MAdd(hn::Set(d, -2.0f), fl, w));
    }
    const auto v = MinNI(d, MAdd(f, k255, half), k255);
    hn::Store(SatToU8(d, v), hn::RebindToSigned<decltype(d)>(), bytes);
    for (int i = 0; i < 4; ++i) out[4 * c + i] = static_cast<std::uint8_t>(bytes[i]);
  }
}

void mul_alpha(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t n) {
  const hn::FixedTag<std::uint8_t, 8> d8;
  const hn::FixedTag<std::uint16_t, 8> d16;
  const hn::FixedTag<std::int16_t, 8> di16;
  const auto k255 = hn::Set(d16, 255);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const auto va = hn::PromoteTo(d16, hn::LoadU(d8, a + i));
    const auto vb = hn::PromoteTo(d16, hn::LoadU(d8, b + i));
    const auto r = hn::ShiftRight<8>(hn::Add(hn::Mul(va, vb), k255));
    hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di16, r)), d8, out + i);
  }
  for (; i < n; ++i) out[i] = static_cast<std::uint8_t>((unsigned{a[i]} * b[i] + 255) >> 8);
}

}  // namespace sarnitex::fennic_common::strip_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace sarnitex::fennic_common::detail {

const StripKernels& strip_kernels(Level level) {
  namespace k = sarnitex::fennic_common::strip_kernels;
  static const StripKernels fallback{&k::N_EMU128::accumulate, &k::N_EMU128::coverage, &k::N_EMU128::mul_alpha};
  static const StripKernels sse4{&k::N_SSE4::accumulate, &k::N_SSE4::coverage, &k::N_SSE4::mul_alpha};
  static const StripKernels avx2{&k::N_AVX2::accumulate, &k::N_AVX2::coverage, &k::N_AVX2::mul_alpha};
  switch (level) {
    case Level::Avx2: return avx2;
    case Level::Sse4_2: return sse4;
    case Level::Fallback: break;
  }
  return fallback;
}

}  // namespace sarnitex::fennic_common::detail
#endif
