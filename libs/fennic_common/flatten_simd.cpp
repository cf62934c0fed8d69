// The flattener's arithmetic, built once per level. The levels share one
// algorithm; only the AVX2 copy fuses its multiply-adds.
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL)
#define HWY_COMPILE_ALL_ATTAINABLE
#define HWY_BROKEN_EMU128 0

#include <cmath>
#include <cstdint>
#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fennic_common/flatten_simd.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "fennic_common/flatten.hpp"
#include "fennic_common/level_math.hpp"

HWY_BEFORE_NAMESPACE();
namespace sarnitex::fennic_common::flatten_kernels::HWY_NAMESPACE {

using namespace sarnitex::fennic_common::level_math::HWY_NAMESPACE;

// I(x) = x / (0.33 + sqrt(sqrt(0.20151121 + 0.25 x^2)))
inline double int_d(double x) {
  return x / (0.33 + std::sqrt(std::sqrt(madd(0.25 * x, x, 0.20151121000000005))));
}
// J(x) = x (0.61 + sqrt(0.1521 + 0.25 x^2))
inline double inv_d(double x) { return x * (0.61 + std::sqrt(madd(0.25 * x, x, 0.1521))); }
inline float int_f(float x) { return x / (0.33f + std::sqrt(std::sqrt(madd(0.25f * x, x, 0.2015112f)))); }
inline float inv_f(float x) { return x * (0.61f + std::sqrt(madd(0.25f * x, x, 0.15209998f))); }

inline double sign_d(double v) { return std::signbit(v) ? -1.0 : 1.0; }

std::uint32_t quad_prepare(const double* p, detail::QuadParams* out) {
  const double d01x = p[2] - p[0], d01y = p[3] - p[1];
  const double d12x = p[4] - p[2], d12y = p[5] - p[3];
  const double ddx = d01x - d12x, ddy = d01y - d12y;
  const double cross = (p[4] - p[0]) * ddy - (p[5] - p[1]) * ddx;
  const double x0 = madd(d01x, ddx, d01y * ddy) / cross;
  const double x2 = madd(d12x, ddx, d12y * ddy) / cross;
  const double scale = cross / (std::hypot(ddx, ddy) * (x2 - x0));
  const double a0 = int_d(x0), a2 = int_d(x2);
  double val = 0;
  if (std::isfinite(scale)) {
    const bool same = !std::isnan(x0) && !std::isnan(x2) && sign_d(x0) == sign_d(x2);
    if (same)
      val = std::fabs(a2 - a0) * std::sqrt(std::fabs(scale));
    else
      val = 0.5 * std::fabs(a2 - a0) / int_d(0.5 / std::sqrt(std::fabs(scale)));
  }
  const std::uint32_t n = sat_u32(std::ceil(val));
  out->a0 = a0;
  out->a2 = a2;
  if (n >= 2) {
    out->u0 = inv_d(a0);
    out->uscale = 1.0 / (inv_d(a2) - out->u0);
  }
  return n;
}

void quad_points(const double* p, const detail::QuadParams* q, std::uint32_t n, double* out) {
  const double inv_n = 1.0 / n;
  for (std::uint32_t i = 1; i < n; ++i) {
    const double x = madd(q->a2 - q->a0, i * inv_n, q->a0);
    const double t = (inv_d(x) - q->u0) * q->uscale;
    const double mt = 1.0 - t;
    for (int c = 0; c < 2; ++c)
      out[2 * (i - 1) + c] = madd(mt * mt, p[c], t * madd(2.0 * mt, p[2 + c], t * p[4 + c]));
  }
}

inline Point32 eval_cubic(const float* a, const float* b, const float* c1, const float* p0, float t) {
  return {madd(madd(madd(a[0], t, b[0]), t, c1[0]), t, p0[0]), madd(madd(madd(a[1], t, b[1]), t, c1[1]), t, p0[1])};
}

constexpr float kSqrtTol = 0.47434163f;

std::uint64_t cubic_prepare(const float* p, FlattenScratch* s, float* sum_out) {
  const std::uint32_t n = s->n_quads;
  const float p0[2] = {p[0], p[1]};
  float a[2], b[2], c1[2];
  for (int c = 0; c < 2; ++c) {
    a[c] = (p[6 + c] - p[c]) + 3.0f * (p[2 + c] - p[4 + c]);
    b[c] = 3.0f * ((p[c] - 2.0f * p[2 + c]) + p[4 + c]);
    c1[c] = 3.0f * (p[2 + c] - p[c]);
  }
  const float nf = static_cast<float>(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    s->even_pts[i] = eval_cubic(a, b, c1, p0, static_cast<float>(i) / nf);
    s->odd_pts[i] = eval_cubic(a, b, c1, p0, (static_cast<float>(i) + 0.5f) / nf);
  }
  for (std::uint32_t i = n; i < n + 4; ++i) s->even_pts[i] = {p[6], p[7]};
  float sum = -0.0f;
  for (std::uint32_t k = 0; k < n; ++k) {
    const Point32 e0 = s->even_pts[k], e1 = s->even_pts[k + 1];
    const Point32 q{2.0f * s->odd_pts[k].x - 0.5f * (e0.x + e1.x), 2.0f * s->odd_pts[k].y - 0.5f * (e0.y + e1.y)};
    s->odd_pts[k] = q;
    const float d01x = q.x - e0.x, d01y = q.y - e0.y;
    const float d12x = e1.x - q.x, d12y = e1.y - q.y;
    const float ddx = d01x - d12x, ddy = d01y - d12y;
    const float cross = madd(e1.x - e0.x, ddy, -((e1.y - e0.y) * ddx));
    const float x0 = madd(d01x, ddx, d01y * ddy) / cross;
    const float x2 = madd(d12x, ddx, d12y * ddy) / cross;
    const float scale = cross / (std::sqrt(madd(ddx, ddx, ddy * ddy)) * (x2 - x0));
    const float a0 = int_f(x0), a2 = int_f(x2);
    const float da = a2 - a0;
    float val;
    if (std::signbit(x0) || std::signbit(x2))
      val = kSqrtTol * std::fabs(da) / int_f(kSqrtTol / std::sqrt(std::fabs(scale)));
    else
      val = std::fabs(da) * std::sqrt(std::fabs(scale));
    if (!std::isfinite(val)) val = 0.0f;
    const float u0 = inv_f(a0);
    s->a0[k] = a0;
    s->da[k] = da;
    s->u0[k] = u0;
    s->uscale[k] = 1.0f / (inv_f(a0 + da) - u0);
    s->val[k] = val;
    sum += val;
  }
  *sum_out = sum;
  const std::uint64_t m = sat_u64(std::ceil(0.5f * sum / kSqrtTol));
  return m < 1 ? 1 : m;
}

void cubic_place(const FlattenScratch* s, std::uint32_t m, float sum, Point32* out) {
  const float step = sum / static_cast<float>(m);
  const float inv_step = 1.0f / step;
  float r = 0.0f, f = 0.0f;
  std::uint32_t first = 0;
  for (std::uint32_t k = 0; k < s->n_quads && first < m; ++k) {
    r += s->val[k];
    const float e = r * inv_step;
    std::uint32_t last = sat_u32(std::floor(e) + 1.0f);
    if (last > m) last = m;
    const float h = step / s->val[k];
    const Point32 e0 = s->even_pts[k], e1 = s->even_pts[k + 1], q = s->odd_pts[k];
    for (std::uint32_t i = first, j = 0; i < last; ++i, ++j) {
      const float x = madd(s->da[k], madd(h, static_cast<float>(j), h * f), s->a0[k]);
      const float t = (inv_f(x) - s->u0[k]) * s->uscale[k];
      const float bx = madd(t, (e0.x - 2.0f * q.x) + e1.x, 2.0f * (q.x - e0.x));
      const float by = madd(t, (e0.y - 2.0f * q.y) + e1.y, 2.0f * (q.y - e0.y));
      out[i] = {madd(t, bx, e0.x), madd(t, by, e0.y)};
    }
    f = (std::floor(e) + 1.0f) - e;
    if (last > first) first = last;
  }
}

}  // namespace sarnitex::fennic_common::flatten_kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace sarnitex::fennic_common::detail {

const FlattenKernels& flatten_kernels(Level level) {
  namespace k = sarnitex::fennic_common::flatten_kernels;
  static const FlattenKernels fallback{&k::N_EMU128::quad_prepare, &k::N_EMU128::quad_points,
                                       &k::N_EMU128::cubic_prepare, &k::N_EMU128::cubic_place};
  static const FlattenKernels sse4{&k::N_SSE4::quad_prepare, &k::N_SSE4::quad_points, &k::N_SSE4::cubic_prepare,
                                   &k::N_SSE4::cubic_place};
  static const FlattenKernels avx2{&k::N_AVX2::quad_prepare, &k::N_AVX2::quad_points, &k::N_AVX2::cubic_prepare,
                                   &k::N_AVX2::cubic_place};
  switch (level) {
    case Level::Avx2: return avx2;
    case Level::Sse4_2: return sse4;
    case Level::Fallback: break;
  }
  return fallback;
}

}  // namespace sarnitex::fennic_common::detail
#endif
