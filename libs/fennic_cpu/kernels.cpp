// The fine stage's pixel kernels, built once per level. The integer kernels
// are the same loops on every level (the compiler widens them to the
// level's registers); the float mix step rounds its result with a fused
// multiply-add on the AVX2 level only.
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL)
#define HWY_COMPILE_ALL_ATTAINABLE
#define HWY_BROKEN_EMU128 0

#include <cmath>
#include <cstdint>
#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fennic_cpu/kernels.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "fennic_common/level_math.hpp"
#include "fennic_cpu/kernels.hpp"

HWY_BEFORE_NAMESPACE();
namespace sarnitex::fennic_cpu::kernels::HWY_NAMESPACE {

using namespace sarnitex::fennic_common::level_math::HWY_NAMESPACE;

inline std::uint8_t d255(std::uint32_t v) { return static_cast<std::uint8_t>(static_cast<std::uint16_t>(v + 255) >> 8); }

std::uint8_t unit_byte(float x) {
  if (!(x > 0.0f)) x = 0.0f;  // NaN too
  if (x > 1.0f) x = 1.0f;
  return static_cast<std::uint8_t>(madd(x, 255.0f, 0.5f));
}

void copy_solid(std::uint8_t* dst, std::size_t n, std::uint32_t color) {
  std::uint32_t* HWY_RESTRICT d = reinterpret_cast<std::uint32_t*>(dst);
  for (std::size_t i = 0; i < n; ++i) d[i] = color;
}

void src_over_solid(std::uint8_t* HWY_RESTRICT dst, std::size_t n, std::uint32_t color) {
  std::uint8_t c[4];
  std::memcpy(c, &color, 4);
  const std::uint32_t inv = 255u - c[3];
  const std::size_t bytes = (n / 16) * 64;
  for (std::size_t i = 0; i < bytes; ++i)
    dst[i] = static_cast<std::uint8_t>(c[i & 3] + d255(std::uint32_t{dst[i]} * inv));
}

inline std::uint8_t over_cov(std::uint32_t d, std::uint32_t s, std::uint32_t sa, std::uint32_t m) {
  const std::uint32_t k = d255(sa * m);
  return static_cast<std::uint8_t>(static_cast<std::uint16_t>(d * (255u - k) + s * m + 255u) >> 8);
}

void src_over_solid_cov(std::uint8_t* HWY_RESTRICT dst, std::size_t n, std::uint32_t color,
                        const std::uint8_t* HWY_RESTRICT cov) {
  std::uint8_t c[4];
  std::memcpy(c, &color, 4);
  const std::size_t px = (n / 8) * 8;
  for (std::size_t p = 0; p < px; ++p)
    for (int ch = 0; ch < 4; ++ch) dst[4 * p + ch] = over_cov(dst[4 * p + ch], c[ch], c[3], cov[p]);
}

void src_over_span(std::uint8_t* HWY_RESTRICT dst, const std::uint8_t* HWY_RESTRICT src, std::size_t n) {
  const std::size_t px = (n / 8) * 8;
  for (std::size_t p = 0; p < px; ++p) {
    const std::uint32_t inv = 255u - src[4 * p + 3];
    for (int ch = 0; ch < 4; ++ch)
      dst[4 * p + ch] = static_cast<std::uint8_t>(src[4 * p + ch] + d255(std::uint32_t{dst[4 * p + ch]} * inv));
  }
}

void src_over_span_cov(std::uint8_t* HWY_RESTRICT dst, const std::uint8_t* HWY_RESTRICT src, std::size_t n,
                       const std::uint8_t* HWY_RESTRICT cov) {
  const std::size_t px = (n / 8) * 8;
  for (std::size_t p = 0; p < px; ++p) {
    const std::uint32_t sa = src[4 * p + 3];
    for (int ch = 0; ch < 4; ++ch) dst[4 * p + ch] = over_cov(dst[4 * p + ch], src[4 * p + ch], sa, cov[p]);
  }
}

// ---- mix ----

inline float fmin_(float a, float b) { return b < a ? b : a; }
inline float fmax_(float a, float b) { return b > a ? b : a; }

inline float lum(const float* c) { return 0.11f * c[2] + (0.59f * c[1] + 0.3f * c[0]); }
inline float sat(const float* c) { return fmax_(fmax_(c[0], c[1]), c[2]) - fmin_(fmin_(c[0], c[1]), c[2]); }

inline void set_sat(const float* c, float s, float* out) {
  const float mn = fmin_(fmin_(c[0], c[1]), c[2]);
  const float st = sat(c);
  for (int i = 0; i < 3; ++i) out[i] = st == 0.0f ? 0.0f : (c[i] - mn) * s / st;
}

inline void set_lum(const float* c, float l, float* out) {
  const float d = l - lum(c);
  for (int i = 0; i < 3; ++i) out[i] = c[i] + d;
  const float L = lum(out);
  const float n = fmin_(fmin_(out[0], out[1]), out[2]);
  const float x = fmax_(fmax_(out[0], out[1]), out[2]);
  if (n < 0.0f && L - n > 0.0f)
    for (int i = 0; i < 3; ++i) out[i] = (out[i] - L) * L / (L - n) + L;
  if (x > 1.0f && x - L > 0.0f)
    for (int i = 0; i < 3; ++i) out[i] = (out[i] - L) * (1.0f - L) / (x - L) + L;
}

inline float separable(std::uint8_t mix, float cb, float cs) {
  switch (mix) {
    case 1: return cb * cs;
    case 2: return cb + cs - cb * cs;
    case 3:
      if (cb <= 0.5f) return (2.0f * cb) * cs;
      else {
        const float t = 2.0f * cb - 1.0f;
        return t + cs - t * cs;
      }
    case 4: return cs < cb ? cs : cb;
    case 5: return cs > cb ? cs : cb;
    case 6:
      if (cb == 0.0f) return 0.0f;
      if (cs == 1.0f) return 1.0f;
      return fmin_(1.0f, cb / (1.0f - cs));
    case 7:
      if (cb == 1.0f) return 1.0f;
      if (cs == 0.0f) return 0.0f;
      return 1.0f - fmin_(1.0f, (1.0f - cb) / cs);
    case 8:
      if (cs <= 0.5f) return cb * (2.0f * cs);
      else {
        const float t = 2.0f * cs - 1.0f;
        return cb + t - t * cb;
      }
    case 9:
      if (cs <= 0.5f) return cb - (1.0f - cb) * ((1.0f - 2.0f * cs) * cb);
      else {
        const float dd = cb <= 0.25f ? ((16.0f * cb - 12.0f) * cb + 4.0f) * cb : std::sqrt(cb);
        return (dd - cb) * (2.0f * cs - 1.0f) + cb;
      }
    case 10: return cs <= cb ? cb - cs : cs - cb;
    case 11: return cb + cs - 2.0f * (cb * cs);
    default: return cs;
  }
}

void mix_pixels(const std::uint8_t* src, const std::uint8_t* dst, std::uint8_t mix, std::uint8_t* out) {
  if (mix == 0 || mix > 15) {
    std::memcpy(out, src, 32);
    return;
  }
  float inv255;
  const std::uint32_t bits = 0x3B808081u;
  std::memcpy(&inv255, &bits, 4);
  for (int p = 0; p < 8; ++p) {
    float S[4], D[4];
    for (int ch = 0; ch < 4; ++ch) {
      S[ch] = static_cast<float>(src[4 * p + ch]) * inv255;
      D[ch] = static_cast<float>(dst[4 * p + ch]) * inv255;
    }
    const float as = S[3], ab = D[3];
    float cs[3], cb[3], B[3];
    for (int ch = 0; ch < 3; ++ch) {
      cs[ch] = as == 0.0f ? 0.0f : S[ch] / as;
      cb[ch] = ab == 0.0f ? 0.0f : D[ch] / ab;
    }
    if (mix <= 11) {
      for (int ch = 0; ch < 3; ++ch) B[ch] = separable(mix, cb[ch], cs[ch]);
    } else {
      float t[3];
      switch (mix) {
        case 12: set_sat(cs, sat(cb), t), set_lum(t, lum(cb), B); break;
        case 13: set_sat(cb, sat(cs), t), set_lum(t, lum(cb), B); break;
        case 14: set_lum(cs, lum(cb), B); break;
        default: set_lum(cb, lum(cs), B); break;
      }
    }
    for (int ch = 0; ch < 3; ++ch) out[4 * p + ch] = unit_byte((B[ch] * ab + cs[ch] * (1.0f - ab)) * as);
    out[4 * p + 3] = src[4 * p + 3];
  }
}

// ---- compose ----

void compose_pixels(std::uint8_t compose, const std::uint8_t* src, const std::uint8_t* dst, const std::uint8_t* cov,
                    std::uint8_t* out) {
  for (int p = 0; p < 8; ++p) {
    const std::uint32_t as = src[4 * p + 3], ab = dst[4 * p + 3];
    std::uint32_t fa = 0, fb = 0;
    switch (compose) {
      case 0: break;
      case 1: fa = 255; break;
      case 2: fb = 255; break;
      case 3: fa = 255, fb = 255 - as; break;
      case 4: fa = 255 - ab, fb = 255; break;
      case 5: fa = ab; break;
      case 6: fb = as; break;
      case 7: fa = 255 - ab; break;
      case 8: fb = 255 - as; break;
      case 9: fa = ab, fb = 255 - as; break;
      case 10: fa = 255 - ab, fb = as; break;
      case 11: fa = 255 - ab, fb = 255 - as; break;
      default: break;
    }
    for (int ch = 0; ch < 4; ++ch) {
      const std::uint32_t s = src[4 * p + ch], d = dst[4 * p + ch];
      std::uint8_t r;
      if (compose >= 12) {
        const std::uint32_t sum = std::uint32_t{d255(s * 255)} + d255(d * 255);
        r = static_cast<std::uint8_t>(sum > 255 ? 255 : sum);
      } else {
        r = static_cast<std::uint8_t>(d255(s * fa) + d255(d * fb));
      }
      if (cov) {
        const std::uint32_t m = cov[4 * p + ch];
        r = static_cast<std::uint8_t>(static_cast<std::uint16_t>(d * (255u - m) + r * m + 255u) >> 8);
      }
      out[4 * p + ch] = r;
    }
  }
}

void blend(std::uint8_t* dst, const std::uint8_t* src, std::size_t src_stride, std::size_t n, BlendMode mode,
           const std::uint8_t* weight) {
  const auto mix = static_cast<std::uint8_t>(mode.mix);
  const auto compose = static_cast<std::uint8_t>(mode.compose);
  std::uint8_t s[32], m[32], cov[32];
  for (std::size_t g = 0; g + 8 <= n; g += 8) {
    std::uint8_t* d = dst + 4 * g;
    if (src_stride == 0) {
      for (int p = 0; p < 8; ++p) std::memcpy(s + 4 * p, src, 4);
    } else {
      std::memcpy(s, src + 4 * g, 32);
    }
    const std::uint8_t* sp = s;
    if (mix != 0) {
      mix_pixels(s, d, mix, m);
      sp = m;
    }
    if (weight) {
      for (int p = 0; p < 8; ++p)
        for (int ch = 0; ch < 4; ++ch) cov[4 * p + ch] = weight[g + p];
      compose_pixels(compose, sp, d, cov, d);
    } else {
      compose_pixels(compose, sp, d, nullptr, d);
    }
  }
}

void scale_bytes(std::uint8_t* HWY_RESTRICT buf, std::size_t n_bytes, std::uint8_t o8) {
  for (std::size_t i = 0; i < n_bytes; ++i) buf[i] = d255(std::uint32_t{buf[i]} * o8);
}

void scale_pixels(std::uint8_t* HWY_RESTRICT buf, std::size_t n, const std::uint8_t* HWY_RESTRICT m) {
  for (std::size_t p = 0; p < n; ++p)
    for (int ch = 0; ch < 4; ++ch) buf[4 * p + ch] = d255(std::uint32_t{buf[4 * p + ch]} * m[p]);
}

// The tile holds its pixels column by column (four rows each); the rows
// are the tile's pixels of lane 0, 1, 2 and 3 in turn.
void pack_tile(const std::uint8_t* tile, std::uint8_t* const rows[4]) {
  namespace hn = hwy::HWY_NAMESPACE;
  const hn::ScalableTag<std::uint32_t> d;
  const std::size_t lanes = hn::Lanes(d);
  const std::uint32_t* in = reinterpret_cast<const std::uint32_t*>(tile);
  std::uint32_t* out[4];
  for (int r = 0; r < 4; ++r) out[r] = reinterpret_cast<std::uint32_t*>(rows[r]);
  for (std::size_t c = 0; c < 256; c += lanes) {
    hn::Vec<decltype(d)> v0, v1, v2, v3;
    hn::LoadInterleaved4(d, in + 4 * c, v0, v1, v2, v3);
    hn::StoreU(v0, d, out[0] + c);
    hn::StoreU(v1, d, out[1] + c);
    hn::StoreU(v2, d, out[2] + c);
    hn::StoreU(v3, d, out[3] + c);
  }
}

void unpack_tile(std::uint8_t* tile, const std::uint8_t* const rows[4]) {
  namespace hn = hwy::HWY_NAMESPACE;
  const hn::ScalableTag<std::uint32_t> d;
  const std::size_t lanes = hn::Lanes(d);
  std::uint32_t* out = reinterpret_cast<std::uint32_t*>(tile);
  const std::uint32_t* in[4];
  for (int r = 0; r < 4; ++r) in[r] = reinterpret_cast<const std::uint32_t*>(rows[r]);
  for (std::size_t c = 0; c < 256; c += lanes)
    hn::StoreInterleaved4(hn::LoadU(d, in[0] + c), hn::LoadU(d, in[1] + c), hn::LoadU(d, in[2] + c),
                          hn::LoadU(d, in[3] + c), d, out + 4 * c);
}

void tint(std::uint8_t* HWY_RESTRICT px, std::size_t n, const std::uint8_t* t, std::uint8_t mode) {
  for (std::size_t p = 0; p < n; ++p) {
    const std::uint32_t a = px[4 * p + 3];
    for (int ch = 0; ch < 4; ++ch)
      px[4 * p + ch] = mode == 0 ? d255(std::uint32_t{t[ch]} * a) : d255(std::uint32_t{px[4 * p + ch]} * t[ch]);
  }
}

}  // namespace sarnitex::fennic_cpu::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace sarnitex::fennic_cpu {

#define SARNITEX_FINE_KERNELS(NS)                                                                                  \
  FineKernels {                                                                                                   \
    &kernels::NS::copy_solid, &kernels::NS::src_over_solid, &kernels::NS::src_over_solid_cov,                     \
        &kernels::NS::src_over_span, &kernels::NS::src_over_span_cov, &kernels::NS::blend,                        \
        &kernels::NS::scale_bytes, &kernels::NS::scale_pixels, &kernels::NS::pack_tile,                           \
        &kernels::NS::unpack_tile, &kernels::NS::mix_pixels, &kernels::NS::compose_pixels,                        \
        &kernels::NS::unit_byte, &kernels::NS::tint                                                               \
  }

const FineKernels& fine_kernels(Level level) {
  static const FineKernels fallback = SARNITEX_FINE_KERNELS(N_EMU128);
  static const FineKernels sse4 = SARNITEX_FINE_KERNELS(N_SSE4);
  static const FineKernels avx2 = SARNITEX_FINE_KERNELS(N_AVX2);
  switch (level) {
    case Level::Avx2: return avx2;
    case Level::Sse4_2: return sse4;
    case Level::Fallback: break;
  }
  return fallback;
}

std::uint8_t opacity_byte(Level level, float opacity) { return fine_kernels(level).unit_byte(opacity); }

}  // namespace sarnitex::fennic_cpu
#endif
