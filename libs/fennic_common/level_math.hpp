// Arithmetic shared by the per-level kernels, included once per level from
// the kernel units (no include guard of the usual kind: Highway re-includes
// it for every target).
//
// Two traps are handled here once. The vector Min and Max treat NaN lanes
// differently per level, so min and max that ignore a NaN operand are
// written out with explicit NaN tests. Float-to-integer conversion of NaN or
// out-of-range lanes differs per level (and is undefined on the baseline),
// so conversions saturate explicitly: NaN and negative values give 0,
// values beyond the type give its largest value.
#if defined(SARNITEX_FENNIC_LEVEL_MATH_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SARNITEX_FENNIC_LEVEL_MATH_H_
#undef SARNITEX_FENNIC_LEVEL_MATH_H_
#else
#define SARNITEX_FENNIC_LEVEL_MATH_H_
#endif

#include <cmath>
#include <cstdint>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace sarnitex::fennic_common::level_math::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Whether this copy fuses multiply-adds into one rounding.
inline constexpr bool kFused = HWY_TARGET == HWY_AVX2;

// a*b + c, rounded once on the fused level and twice elsewhere.
HWY_INLINE float madd(float a, float b, float c) {
#if HWY_TARGET == HWY_AVX2
  return __builtin_fmaf(a, b, c);
#else
  return a * b + c;
#endif
}
HWY_INLINE double madd(double a, double b, double c) {
#if HWY_TARGET == HWY_AVX2
  return __builtin_fma(a, b, c);
#else
  return a * b + c;
#endif
}

HWY_INLINE float min_ni(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b < a ? b : a;
}
HWY_INLINE float max_ni(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b > a ? b : a;
}

HWY_INLINE std::uint32_t sat_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(v);
}
HWY_INLINE std::uint64_t sat_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return ~std::uint64_t{0};
  return static_cast<std::uint64_t>(v);
}

// Vector min and max that return the other operand where one lane is NaN.
template <class D, class V = hn::VFromD<D>>
HWY_INLINE V MinNI(D d, V a, V b) {
  const V m = hn::Min(a, b);
  const V r = hn::IfThenElse(hn::IsNaN(a), b, m);
  return hn::IfThenElse(hn::IsNaN(b), a, r);
}
template <class D, class V = hn::VFromD<D>>
HWY_INLINE V MaxNI(D d, V a, V b) {
  const V m = hn::Max(a, b);
  const V r = hn::IfThenElse(hn::IsNaN(a), b, m);
  return hn::IfThenElse(hn::IsNaN(b), a, r);
}

// Float lanes to u8 values held in i32 lanes: truncated, NaN and negative
// lanes 0, lanes at or beyond 255 become 255.
template <class D, class V = hn::VFromD<D>>
HWY_INLINE hn::VFromD<hn::RebindToSigned<D>> SatToU8(D d, V v) {
  const hn::RebindToSigned<D> di;
  V c = hn::IfThenElse(hn::IsNaN(v), hn::Zero(d), v);
  c = hn::Min(hn::Max(c, hn::Zero(d)), hn::Set(d, 255.0f));
  return hn::ConvertTo(di, c);
}

// a*b + c on vectors, fused on the fused level only.
template <class V>
HWY_INLINE V MAdd(V a, V b, V c) {
#if HWY_TARGET == HWY_AVX2
  return hn::MulAdd(a, b, c);
#else
  return hn::Add(hn::Mul(a, b), c);
#endif
}

}  // namespace sarnitex::fennic_common::level_math::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
