// The image samplers, built once per level: nearest, bilinear and bicubic
// for any transform, and nearest and bilinear for axis-aligned ones. The
// AVX2 copy fuses the lane coordinates, the Repeat remainder, the bilinear
// weights and every step of the bicubic filter.
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3 | HWY_AVX3_DL)
#define HWY_COMPILE_ALL_ATTAINABLE
#define HWY_BROKEN_EMU128 0

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fennic_cpu/image_kernels.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "fennic_common/level_math.hpp"
#include "fennic_cpu/image_kernels.hpp"

HWY_BEFORE_NAMESPACE();
namespace sarnitex::fennic_cpu::image::HWY_NAMESPACE {

using namespace sarnitex::fennic_common::level_math::HWY_NAMESPACE;
using detail::ImageParams;

// min that gives m for a NaN v.
inline float min_m(float v, float m) { return v < m ? v : m; }
inline float max0(float v) { return v > 0.0f ? v : 0.0f; }

// r is the reciprocal 1 / s, worked out once per span.
inline float extend_r(float p, float s, float r, std::uint8_t mode) {
  switch (mode) {
    case 1: return min_m(madd(-std::floor(p * r), s, p), s - 1.0f);
    case 2: {
      const float q = p - (2.0f * std::floor(p * r * 0.5f)) * s;
      const float k = std::floor(q * r);
      float v = q - (q - s) * (2.0f * k);
      std::uint32_t bits;
      std::memcpy(&bits, &v, 4);
      bits -= static_cast<std::uint32_t>(sat_u32(static_cast<double>(k)));
      std::memcpy(&v, &bits, 4);
      return min_m(v, s - 1.0f);
    }
    default: return max0(min_m(p, s - 1.0f));
  }
}

float extend(float p, float s, std::uint8_t mode) { return extend_r(p, s, 1.0f / s, mode); }

// One axis: its size, reciprocal and extend mode.
struct Axis {
  float s, r;
  std::uint8_t mode;
  float operator()(float p) const { return extend_r(p, s, r, mode); }
};

inline std::uint32_t to_u32(float v) {
  if (!(v > 0.0f)) return 0;
  if (v > 4294967040.0f) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(v);
}

struct Fetch {
  const std::uint8_t* px;
  std::uint32_t stride, count;
  bool ok = true;
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) {
    const std::uint32_t i = x + y * stride;
    if (i >= count) {
      ok = false;
      return px;
    }
    return px + 4 * std::size_t{i};
  }
};

inline float fract(float v) { return v - std::floor(v); }

// A pixel's four bytes spread over the 16-bit fields of a 64-bit word, so
// that one multiply serves all four channels: (255 - w) * a + w * b + 255
// stays below 65536 in every field.
inline std::uint64_t spread(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  std::uint64_t x = v;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
  return (x | (x << 8)) & 0x00FF00FF00FF00FFull;
}

inline std::uint64_t lerp_fields(std::uint64_t a, std::uint64_t b, std::uint64_t w) {
  return (((255 - w) * a + w * b + 0x00FF00FF00FF00FFull) >> 8) & 0x00FF00FF00FF00FFull;
}

inline void bilinear_px(Fetch& f, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1,
                        std::uint32_t wx, std::uint32_t wy, std::uint8_t* out) {
  const std::uint64_t top = lerp_fields(spread(f.at(x0, y0)), spread(f.at(x1, y0)), wx);
  const std::uint64_t bottom = lerp_fields(spread(f.at(x0, y1)), spread(f.at(x1, y1)), wx);
  std::uint64_t x = lerp_fields(top, bottom, wy);
  x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
  const auto v = static_cast<std::uint32_t>(x | (x >> 16));
  std::memcpy(out, &v, 4);
}

inline std::uint32_t weight8(float p) { return to_u32(madd(fract(p + 0.5f), 255.0f, 0.5f)); }

bool nearest(const ImageParams* p, std::uint8_t* out, std::size_t cols) {
  Fetch f{p->pixels, p->width, p->width * p->height};
  const float w = static_cast<float>(p->width), h = static_cast<float>(p->height);
  const Axis ax{w, 1.0f / w, p->x_extend}, ay{h, 1.0f / h, p->y_extend};
  const float ysx = static_cast<float>(p->y_step[0]), ysy = static_cast<float>(p->y_step[1]);
  double x = p->pos_x, y = p->pos_y;
  for (std::size_t c = 0; c < cols; ++c) {
    const float px = static_cast<float>(x), py = static_cast<float>(y);
    for (int i = 0; i < 4; ++i) {
      const float fi = static_cast<float>(i);
      const std::uint32_t cx = to_u32(ax(madd(fi, ysx, px)));
      const std::uint32_t cy = to_u32(ay(madd(fi, ysy, py)));
      std::memcpy(out + 16 * c + 4 * i, f.at(cx, cy), 4);
    }
    x += p->x_step[0];
    y += p->x_step[1];
  }
  return f.ok;
}

bool bilinear(const ImageParams* p, std::uint8_t* out, std::size_t cols) {
  Fetch f{p->pixels, p->width, p->width * p->height};
  const float w = static_cast<float>(p->width), h = static_cast<float>(p->height);
  const Axis ax{w, 1.0f / w, p->x_extend}, ay{h, 1.0f / h, p->y_extend};
  const float ysx = static_cast<float>(p->y_step[0]), ysy = static_cast<float>(p->y_step[1]);
  double x = p->pos_x, y = p->pos_y;
  for (std::size_t c = 0; c < cols; ++c) {
    const float px0 = static_cast<float>(x), py0 = static_cast<float>(y);
    for (int i = 0; i < 4; ++i) {
      const float fi = static_cast<float>(i);
      const float px = madd(fi, ysx, px0), py = madd(fi, ysy, py0);
      bilinear_px(f, to_u32(ax(px - 0.5f)), to_u32(ax(px + 0.5f)),
                  to_u32(ay(py - 0.5f)), to_u32(ay(py + 0.5f)), weight8(px),
                  weight8(py), out + 16 * c + 4 * i);
    }
    x += p->x_step[0];
    y += p->x_step[1];
  }
  return f.ok;
}

inline float bits_f(std::uint32_t b) {
  float v;
  std::memcpy(&v, &b, 4);
  return v;
}

inline void cubic_weights(float t, float* w) {
  const float k0833 = bits_f(0x3F555556), k0388 = bits_f(0x3EC71C72), k0055 = bits_f(0x3D638E3A);
  const float k1166 = bits_f(0x3F955555), km2 = bits_f(0xBFFFFFFF), k0888 = bits_f(0x3F638E39);
  const float k15 = bits_f(0x3FBFFFFE), km033 = bits_f(0xBEAAAAAB);
  w[0] = madd(madd(madd(-k0388, t, k0833), t, -0.5f), t, k0055);
  w[1] = madd(madd(madd(k1166, t, km2), t, 0.0f), t, k0888);
  w[2] = madd(madd(madd(-k1166, t, k15), t, 0.5f), t, k0055);
  w[3] = madd(madd(madd(k0388, t, km033), t, 0.0f), t, 0.0f);
}

bool bicubic(const ImageParams* p, std::uint8_t* out, std::size_t cols) {
  Fetch f{p->pixels, p->width, p->width * p->height};
  const float w = static_cast<float>(p->width), h = static_cast<float>(p->height);
  const Axis ax{w, 1.0f / w, p->x_extend}, ay{h, 1.0f / h, p->y_extend};
  const float ysx = static_cast<float>(p->y_step[0]), ysy = static_cast<float>(p->y_step[1]);
  const float inv255 = bits_f(0x3B808081);
  const float offs[4] = {-1.5f, -0.5f, 0.5f, 1.5f};
  double x = p->pos_x, y = p->pos_y;
  for (std::size_t c = 0; c < cols; ++c) {
    const float px0 = static_cast<float>(x), py0 = static_cast<float>(y);
    for (int i = 0; i < 4; ++i) {
      const float fi = static_cast<float>(i);
      const float px = madd(fi, ysx, px0), py = madd(fi, ysy, py0);
      float wx[4], wy[4];
      cubic_weights(fract(px + 0.5f), wx);
      cubic_weights(fract(py + 0.5f), wy);
      std::uint32_t tx[4], ty[4];
      for (int k = 0; k < 4; ++k) {
        tx[k] = to_u32(ax(px + offs[k]));
        ty[k] = to_u32(ay(py + offs[k]));
      }
      float acc[4] = {0, 0, 0, 0};
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) {
          const float wt = wy[k] * wx[j];
          const std::uint8_t* s = f.at(tx[j], ty[k]);
          for (int ch = 0; ch < 4; ++ch) acc[ch] = madd(wt, static_cast<float>(s[ch]), acc[ch]);
        }
      float v[4];
      for (int ch = 0; ch < 4; ++ch) v[ch] = acc[ch] * inv255;
      v[3] = max0(min_m(v[3], 1.0f));
      for (int ch = 0; ch < 3; ++ch) v[ch] = max0(min_m(min_m(v[ch], v[3]), 1.0f));
      for (int ch = 0; ch < 4; ++ch) out[16 * c + 4 * i + ch] = static_cast<std::uint8_t>(to_u32(madd(v[ch], 255.0f, 0.5f)));
    }
    x += p->x_step[0];
    y += p->x_step[1];
  }
  return f.ok;
}

// Axis-aligned sampling of images too large for 32-bit pixel indices, one
// pixel at a time.
bool aligned_nearest_huge(const ImageParams* p, std::uint8_t* out, std::size_t cols) {
  Fetch f{p->pixels, p->width, p->width * p->height};
  const float w = static_cast<float>(p->width), h = static_cast<float>(p->height);
  const Axis ax{w, 1.0f / w, p->x_extend}, ay{h, 1.0f / h, p->y_extend};
  const float ysx = static_cast<float>(p->y_step[0]), ysy = static_cast<float>(p->y_step[1]);
  const float step = static_cast<float>(p->x_step[0]);
  std::uint32_t rows[4];
  float cx[4];
  for (int i = 0; i < 4; ++i) {
    const float fi = static_cast<float>(i);
    rows[i] = to_u32(ay(madd(fi, ysy, static_cast<float>(p->pos_y))));
    cx[i] = madd(fi, ysx, static_cast<float>(p->pos_x));
  }
  for (std::size_t c = 0; c < cols; ++c)
    for (int i = 0; i < 4; ++i) {
      std::memcpy(out + 16 * c + 4 * i, f.at(to_u32(ax(cx[i])), rows[i]), 4);
      cx[i] += step;
    }
  return f.ok;
}

bool aligned_bilinear_huge(const ImageParams* p, std::uint8_t* out, std::size_t cols) {
  Fetch f{p->pixels, p->width, p->width * p->height};
  const float w = static_cast<float>(p->width), h = static_cast<float>(p->height);
  const Axis ax{w, 1.0f / w, p->x_extend}, ay{h, 1.0f / h, p->y_extend};
  const float ysx = static_cast<float>(p->y_step[0]), ysy = static_cast<float>(p->y_step[1]);
  const float step = static_cast<float>(p->x_step[0]);
  std::uint32_t upper[4], lower[4], wy[4];
  float cx[4];
  for (int i = 0; i < 4; ++i) {
    const float fi = static_cast<float>(i);
    const float py = madd(fi, ysy, static_cast<float>(p->pos_y));
    upper[i] = to_u32(ay(py - 0.5f));
    lower[i] = to_u32(ay(py + 0.5f));
    wy[i] = weight8(py);
    cx[i] = madd(fi, ysx, static_cast<float>(p->pos_x));
  }
  for (std::size_t c = 0; c < cols; ++c) {
    // The lanes of a column usually share their horizontal coordinate;
    // its taps and weight are then worked out once.
    std::uint32_t x0 = 0, x1 = 0, wx = 0;
    float last = 0;
    for (int i = 0; i < 4; ++i) {
      const float px = cx[i];
      if (i == 0 || !(px == last)) {
        x0 = to_u32(ax(px - 0.5f)), x1 = to_u32(ax(px + 0.5f)), wx = weight8(px);
        last = px;
      }
      bilinear_px(f, x0, x1, upper[i], lower[i], wx, wy[i], out + 16 * c + 4 * i);
      cx[i] += step;
    }
  }
  return f.ok;
}

// The axis-aligned samplers of ordinary images work lane by lane (one
// device row of the span at a time), so that each reads its one or two
// source rows from left to right, and they work out the horizontal taps of
// a column once for all lanes that share its coordinate. A lane's pixels go
// to a row buffer, interleaved into the span's columns at the end. Columns
// go in chunks of kChunk; the tables are padded to whole vectors with tap 0
// and weight 0.
namespace hn = hwy::HWY_NAMESPACE;
using D32 = hn::ScalableTag<std::uint32_t>;
using DI32 = hn::RebindToSigned<D32>;
using D8 = hn::Repartition<std::uint8_t, D32>;
using D16 = hn::Repartition<std::uint16_t, D32>;
using V16 = hn::Vec<D16>;
using V32 = hn::Vec<D32>;

constexpr std::size_t kChunk = 256;
constexpr std::size_t kPad = 16;
// How far ahead along its rows, in pixels, the bilinear sampler asks for
// the pixels it reads.
constexpr std::uint32_t kAhead = 512;

struct alignas(64) Tables {
  std::uint32_t rows[4][kChunk + kPad];
};

// The lanes' horizontal coordinates, and whether all four start equal (they
// then stay equal: each lane adds the same step).
struct LaneX {
  float cx[4];
  bool shared;
};

inline LaneX lane_x(const ImageParams* p) {
  LaneX l;
  const float ysx = static_cast<float>(p->y_step[0]);
  for (int i = 0; i < 4; ++i) l.cx[i] = madd(static_cast<float>(i), ysx, static_cast<float>(p->pos_x));
  l.shared = l.cx[1] == l.cx[0] && l.cx[2] == l.cx[0] && l.cx[3] == l.cx[0];
  return l;
}

// Pixel indices fit 32 bits, and columns 31.
inline bool huge_image(const ImageParams* p) {
  return std::uint64_t{p->width} * p->height > 0xFFFFFFFFull || p->width > 0x7FFFFFFFu;
}

// Pixels of a row at a vector of column indices. Plain loads: they beat the
// gather instruction on the processors measured.
HWY_INLINE V32 gather(const std::uint32_t* row, const std::int32_t* idx) {
  const D32 d;
  alignas(64) std::uint32_t buf[kPad];
  for (std::size_t k = 0; k < hn::Lanes(d); ++k) buf[k] = row[idx[k]];
  return hn::Load(d, buf);
}

// Asks for the pixels of a row between two columns ahead of use, when
// they are few.
inline void prefetch_row(const ImageParams* p, std::uint32_t y, std::uint32_t lo, std::uint32_t hi,
                         std::size_t n) {
  if (y >= p->height || hi < lo || hi >= p->width || (hi - lo) / 16 > n) return;
  const std::uint8_t* a = p->pixels + 4 * (std::size_t{y} * p->width + lo);
  const std::uint8_t* b = p->pixels + 4 * (std::size_t{y} * p->width + hi);
  for (; a <= b; a += 64) __builtin_prefetch(a);
  __builtin_prefetch(b);
}

// The spans of an image are drawn a tile row at a time: the source rows of
// the span below this one (four device rows down) are read a few tiles
// later. Asking for them now takes the memory wait out of that span.
inline void prefetch_below(const ImageParams* p, const Axis& ay, float ysy, float offset, std::uint32_t lo,
                           std::uint32_t hi, std::size_t n) {
  for (int i = 4; i < 8; ++i) {
    const float py = madd(static_cast<float>(i), ysy, static_cast<float>(p->pos_y));
    prefetch_row(p, to_u32(ay(py - offset)), lo, hi, n);
    if (offset != 0.0f) prefetch_row(p, to_u32(ay(py + offset)), lo, hi, n);
  }
}

// The pixels of a row at columns idx and idx + 1 for a vector of indices,
// each pair read at once.
HWY_INLINE void gather_pairs(const std::uint32_t* row, const std::int32_t* idx, V32& left, V32& right) {
  const D32 d;
  const hn::Repartition<std::uint64_t, D32> d64;
  const std::size_t half = hn::Lanes(d64);
  alignas(64) std::uint64_t buf[kPad];
#if HWY_TARGET == HWY_AVX2
  // Pairs 0, 1, 4, 5 in the first vector and 2, 3, 6, 7 in the second:
  // picking the even and odd halves within each 128-bit block then gives
  // the columns in order, without a move across blocks.
  static constexpr int kSlot[8] = {0, 1, 4, 5, 2, 3, 6, 7};
  for (std::size_t k = 0; k < 8; ++k) std::memcpy(&buf[kSlot[k]], row + idx[k], 8);
  const __m256 lo = _mm256_load_ps(reinterpret_cast<const float*>(buf));
  const __m256 hi = _mm256_load_ps(reinterpret_cast<const float*>(buf + 4));
  left = V32{_mm256_castps_si256(_mm256_shuffle_ps(lo, hi, 0x88))};
  right = V32{_mm256_castps_si256(_mm256_shuffle_ps(lo, hi, 0xDD))};
  (void)d64, (void)half;
#else
  for (std::size_t k = 0; k < 2 * half; ++k) std::memcpy(&buf[k], row + idx[k], 8);
  const V32 lo = hn::BitCast(d, hn::Load(d64, buf)), hi = hn::BitCast(d, hn::Load(d64, buf + half));
  left = hn::ConcatEven(d, hi, lo);
  right = hn::ConcatOdd(d, hi, lo);
#endif
}

inline std::size_t whole_vectors(std::size_t n);

// A chunk's column taps and weights depend on nothing but the first
// coordinate, the step, the width and the extend mode, and every tile row
// of an image asks again for those of the tile rows above: a small cache per
// thread keeps the latest ones.
struct Columns {
  std::uint32_t cx_bits = 0, step_bits = 0, width = 0, n = 0;
  std::uint8_t mode = 0, kind = 0;  // kind 0: none, 1: nearest, 2: bilinear
  bool pairs = false;
  std::uint32_t least = 0, worst = 0;
  float cx_end = 0;
  alignas(64) std::int32_t x0[kChunk + kPad], x1[kChunk + kPad];
  alignas(64) std::uint32_t w[kChunk + kPad];  // the weight in each byte
};

constexpr int kCachedColumns = 16;
thread_local Columns column_cache[kCachedColumns];
thread_local int column_next = 0;

inline std::uint32_t float_bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

// The columns of a chunk of n starting at cx, from the cache or worked out.
const Columns& columns(std::uint8_t kind, float cx, float step, const Axis& ax, std::uint32_t width, std::size_t n) {
  const std::uint32_t cb = float_bits(cx), sb = float_bits(step);
  for (const Columns& c : column_cache)
    if (c.kind == kind && c.cx_bits == cb && c.step_bits == sb && c.width == width && c.n == n && c.mode == ax.mode)
      return c;
  Columns& t = column_cache[column_next];
  column_next = (column_next + 1) % kCachedColumns;
  t.kind = 0;
  std::uint32_t worst = 0, least = 0xFFFFFFFFu;
  bool pairs = true;
  const std::size_t nv = whole_vectors(n);
  if (kind == 1) {
    for (std::size_t c = 0; c < n; ++c) {
      const std::uint32_t x = to_u32(ax(cx));
      t.x0[c] = static_cast<std::int32_t>(x);
      worst = x > worst ? x : worst;
      least = x < least ? x : least;
      cx += step;
    }
    for (std::size_t c = n; c < nv; ++c) t.x0[c] = 0;
  } else {
    for (std::size_t c = 0; c < n; ++c) {
      const std::uint32_t x0 = to_u32(ax(cx - 0.5f)), x1 = to_u32(ax(cx + 0.5f));
      pairs = pairs && x1 == x0 + 1;
      t.x0[c] = static_cast<std::int32_t>(x0);
      t.x1[c] = static_cast<std::int32_t>(x1);
      t.w[c] = weight8(cx) * 0x01010101u;
      worst = x0 > worst ? x0 : worst;
      worst = x1 > worst ? x1 : worst;
      least = x0 < least ? x0 : least;
      least = x1 < least ? x1 : least;
      cx += step;
    }
    for (std::size_t c = n; c < nv; ++c) t.x0[c] = t.x1[c] = 0, t.w[c] = 0;
  }
  t.cx_bits = cb, t.step_bits = sb, t.width = width, t.n = static_cast<std::uint32_t>(n), t.mode = ax.mode;
  t.pairs = pairs, t.least = least, t.worst = worst, t.cx_end = cx;
  t.kind = kind;
  return t;
}

inline std::size_t whole_vectors(std::size_t n) {
  const std::size_t lanes = hn::Lanes(D32());
  return (n + lanes - 1) / lanes * lanes;
}

// The four row buffers into the span's columns.
inline void interleave(const Tables& t, std::size_t n, std::uint8_t* out) {
  const D32 d;
  const std::size_t lanes = hn::Lanes(d);
  std::size_t c = 0;
  for (; c + lanes <= n; c += lanes)
    hn::StoreInterleaved4(hn::Load(d, t.rows[0] + c), hn::Load(d, t.rows[1] + c), hn::Load(d, t.rows[2] + c),
                          hn::Load(d, t.rows[3] + c), d, reinterpret_cast<std::uint32_t*>(out + 16 * c));
  for (; c < n; ++c)
    for (int i = 0; i < 4; ++i) std::memcpy(out + 16 * c + 4 * i, &t.rows[i][c], 4);
}

// Where the axis-aligned samplers put a lane's pixels: the padded row
// buffers of a chunk, interleaved into the span's columns once the chunk is
// done, or the picture's own rows (a null row is sampled and dropped).
struct TileSink {
  explicit TileSink(std::uint8_t* o) : out(o) {}
  std::uint8_t* out;
  Tables t;
  static constexpr bool padded = true;
  std::uint32_t* lane(int i, std::size_t) { return t.rows[i]; }
  void finish(std::size_t base, std::size_t n) { interleave(t, n, out + 16 * base); }
};

struct RowSink {
  std::uint8_t* const* rows;
  static constexpr bool padded = false;
  std::uint32_t* lane(int i, std::size_t base) {
    return rows[i] ? reinterpret_cast<std::uint32_t*>(rows[i]) + base : nullptr;
  }
  void finish(std::size_t, std::size_t) {}
};

template <class Sink>
bool aligned_nearest_to(const ImageParams* p, Sink& sink, std::size_t cols) {
  const float w = static_cast<float>(p->width), h = static_cast<float>(p->height);
  const Axis ax{w, 1.0f / w, p->x_extend}, ay{h, 1.0f / h, p->y_extend};
  const float ysy = static_cast<float>(p->y_step[1]);
  const float step = static_cast<float>(p->x_step[0]);
  const std::uint32_t* rows[4];
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t y = to_u32(ay(madd(static_cast<float>(i), ysy, static_cast<float>(p->pos_y))));
    if (y >= p->height) return false;
    rows[i] = reinterpret_cast<const std::uint32_t*>(p->pixels) + std::size_t{y} * p->width;
  }
  LaneX l = lane_x(p);
  const Columns* cs = nullptr;
  for (std::size_t base = 0; base < cols; base += kChunk) {
    const std::size_t n = cols - base < kChunk ? cols - base : kChunk;
    const std::size_t end = Sink::padded ? whole_vectors(n) : n;
    for (int i = 0; i < 4; ++i) {
      if (i == 0 || !l.shared) {
        cs = &columns(1, l.cx[i], step, ax, p->width, n);
        l.cx[i] = cs->cx_end;
        if (cs->worst >= p->width) return false;
        if (i == 0) prefetch_below(p, ay, ysy, 0.0f, cs->least, cs->worst, n);
      }
      std::uint32_t* HWY_RESTRICT dst = sink.lane(i, base);
      if (!dst) continue;
      const std::uint32_t* HWY_RESTRICT src = rows[i];
      const std::int32_t* HWY_RESTRICT x0 = cs->x0;
      for (std::size_t c = 0; c < end; ++c) dst[c] = src[x0[c]];
    }
    sink.finish(base, n);
  }
  return true;
}

bool aligned_nearest(const ImageParams* p, std::uint8_t* out, std::size_t cols) {
  if (huge_image(p)) return aligned_nearest_huge(p, out, cols);
  TileSink sink(out);
  return aligned_nearest_to(p, sink, cols);
}

// (255 - w) * a + w * b + 255, over 256, per 16-bit channel.
HWY_INLINE V16 lerp16(V16 a, V16 b, V16 w) {
  const D16 d;
  const V16 k = hn::Set(d, 255);
  return hn::ShiftRight<8>(hn::Add(hn::Add(hn::Mul(hn::Sub(k, w), a), hn::Mul(w, b)), k));
}

// The bytes of the lower and upper half of each 128-bit block as 16-bit
// values, and back: the low bytes of lo's 16-bit values, then hi's, in each
// block. The baseline level, without byte shuffles, widens and narrows the
// vector's halves instead (it is a single block).
#if HWY_TARGET == HWY_EMU128
HWY_INLINE V16 block_lower16(V32 v) { return hn::PromoteTo(D16(), hn::LowerHalf(hn::BitCast(D8(), v))); }
HWY_INLINE V16 block_upper16(V32 v) { return hn::PromoteTo(D16(), hn::UpperHalf(hn::Half<D8>(), hn::BitCast(D8(), v))); }
HWY_INLINE V32 block_narrow(V16 lo, V16 hi) {
  const hn::Half<D8> d8h;
  const hn::RebindToSigned<D16> di16;
  return hn::BitCast(D32(), hn::Combine(D8(), hn::DemoteTo(d8h, hn::BitCast(di16, hi)),
                                        hn::DemoteTo(d8h, hn::BitCast(di16, lo))));
}
#else
HWY_INLINE V16 block_lower16(V32 v) { return hn::ZipLower(D16(), hn::BitCast(D8(), v), hn::Zero(D8())); }
HWY_INLINE V16 block_upper16(V32 v) { return hn::ZipUpper(D16(), hn::BitCast(D8(), v), hn::Zero(D8())); }
HWY_INLINE V32 block_narrow(V16 lo, V16 hi) {
  const D8 d8;
  alignas(16) static constexpr std::uint8_t kLow[16] = {0, 2, 4, 6, 8, 10, 12, 14, 128, 128, 128, 128, 128, 128, 128, 128};
  alignas(16) static constexpr std::uint8_t kHigh[16] = {128, 128, 128, 128, 128, 128, 128, 128, 0, 2, 4, 6, 8, 10, 12, 14};
  const auto l = hn::TableLookupBytesOr0(hn::BitCast(d8, lo), hn::LoadDup128(d8, kLow));
  const auto h = hn::TableLookupBytesOr0(hn::BitCast(d8, hi), hn::LoadDup128(d8, kHigh));
  return hn::BitCast(D32(), hn::Or(l, h));
}
#endif

// One lane's pixels of a chunk from its two source rows: whole vectors up
// to `whole`, then the part of one up to n.
template <bool kPairs>
HWY_INLINE V32 bilinear_vec(const std::uint32_t* up, const std::uint32_t* down, const Columns& cs, V16 v,
                        std::uint32_t last_px, std::size_t c) {
  const D32 d;
  // The two rows are read left to right; asking for them 2 KiB ahead keeps
  // the reads going over the 4 KiB page borders, where the processor's own
  // look-ahead stops.
#if HWY_TARGET != HWY_EMU128
  const std::uint32_t ahead = std::min<std::uint32_t>(static_cast<std::uint32_t>(cs.x0[c]) + kAhead, last_px);
  __builtin_prefetch(up + ahead);
  __builtin_prefetch(down + ahead);
#else
  (void)last_px;
#endif
  V32 a0, a1, b0, b1;
  if (kPairs) {
    // Every column's right tap is the pixel after its left one.
    gather_pairs(up, cs.x0 + c, a0, a1);
    gather_pairs(down, cs.x0 + c, b0, b1);
  } else {
    a0 = gather(up, cs.x0 + c), a1 = gather(up, cs.x1 + c);
    b0 = gather(down, cs.x0 + c), b1 = gather(down, cs.x1 + c);
  }
  // The channels widen to 16 bits and narrow back within each 128-bit
  // block, which keeps the pixels in place without moves across blocks.
  const V32 wx = hn::Load(d, cs.w + c);
  const V16 wl = block_lower16(wx), wu = block_upper16(wx);
  const V16 lo = lerp16(lerp16(block_lower16(a0), block_lower16(a1), wl),
                        lerp16(block_lower16(b0), block_lower16(b1), wl), v);
  const V16 hi = lerp16(lerp16(block_upper16(a0), block_upper16(a1), wu),
                        lerp16(block_upper16(b0), block_upper16(b1), wu), v);
  return block_narrow(lo, hi);
}

template <bool kPairs>
void bilinear_row(const std::uint32_t* up, const std::uint32_t* down, const Columns& cs, std::uint16_t wy,
                  std::uint32_t last_px, std::uint32_t* dst, std::size_t whole, std::size_t n) {
  const D32 d;
  const std::size_t lanes = hn::Lanes(d);
  const V16 v = hn::Set(D16(), wy);
  std::size_t c = 0;
  for (; c < whole; c += lanes) hn::StoreU(bilinear_vec<kPairs>(up, down, cs, v, last_px, c), d, dst + c);
  if (c < n) {
    // The row ends inside this vector.
    alignas(64) std::uint32_t last[kPad];
    hn::Store(bilinear_vec<kPairs>(up, down, cs, v, last_px, c), d, last);
    std::memcpy(dst + c, last, 4 * (n - c));
  }
}

template <class Sink>
bool aligned_bilinear_to(const ImageParams* p, Sink& sink, std::size_t cols) {
  const float w = static_cast<float>(p->width), h = static_cast<float>(p->height);
  const Axis ax{w, 1.0f / w, p->x_extend}, ay{h, 1.0f / h, p->y_extend};
  const float ysy = static_cast<float>(p->y_step[1]);
  const float step = static_cast<float>(p->x_step[0]);
  const std::uint32_t *upper[4], *lower[4];
  std::uint16_t wy[4];
  for (int i = 0; i < 4; ++i) {
    const float py = madd(static_cast<float>(i), ysy, static_cast<float>(p->pos_y));
    const std::uint32_t y0 = to_u32(ay(py - 0.5f)), y1 = to_u32(ay(py + 0.5f));
    if (y0 >= p->height || y1 >= p->height) return false;
    upper[i] = reinterpret_cast<const std::uint32_t*>(p->pixels) + std::size_t{y0} * p->width;
    lower[i] = reinterpret_cast<const std::uint32_t*>(p->pixels) + std::size_t{y1} * p->width;
    wy[i] = static_cast<std::uint16_t>(weight8(py));
  }
  LaneX l = lane_x(p);
  const D32 d;
  const std::size_t lanes = hn::Lanes(d);
  const Columns* cs = nullptr;
  for (std::size_t base = 0; base < cols; base += kChunk) {
    const std::size_t n = cols - base < kChunk ? cols - base : kChunk, nv = whole_vectors(n);
    for (int i = 0; i < 4; ++i) {
      if (i == 0 || !l.shared) {
        cs = &columns(2, l.cx[i], step, ax, p->width, n);
        l.cx[i] = cs->cx_end;
        if (cs->worst >= p->width) return false;
        if (i == 0) prefetch_below(p, ay, ysy, 0.5f, cs->least, cs->worst, n);
      }
      std::uint32_t* dst = sink.lane(i, base);
      if (!dst) continue;
      const std::size_t whole = Sink::padded ? nv : n / lanes * lanes;
      if (cs->pairs)
        bilinear_row<true>(upper[i], lower[i], *cs, wy[i], p->width - 1, dst, whole, n);
      else
        bilinear_row<false>(upper[i], lower[i], *cs, wy[i], p->width - 1, dst, whole, n);
    }
    sink.finish(base, n);
  }
  return true;
}

bool aligned_bilinear(const ImageParams* p, std::uint8_t* out, std::size_t cols) {
  if (huge_image(p)) return aligned_bilinear_huge(p, out, cols);
  TileSink sink(out);
  return aligned_bilinear_to(p, sink, cols);
}

// The picture-row versions: `rows` holds four row starts, each of `cols`
// pixels or null.
template <bool (*Huge)(const ImageParams*, std::uint8_t*, std::size_t)>
bool huge_to_rows(const ImageParams* p, std::uint8_t* const* rows, std::size_t cols) {
  std::vector<std::uint8_t> span(16 * cols);
  if (!Huge(p, span.data(), cols)) return false;
  for (int i = 0; i < 4; ++i)
    if (rows[i])
      for (std::size_t c = 0; c < cols; ++c) std::memcpy(rows[i] + 4 * c, span.data() + 16 * c + 4 * i, 4);
  return true;
}

bool aligned_nearest_rows(const ImageParams* p, std::uint8_t* const* rows, std::size_t cols) {
  if (huge_image(p)) return huge_to_rows<aligned_nearest_huge>(p, rows, cols);
  RowSink sink{rows};
  return aligned_nearest_to(p, sink, cols);
}

bool aligned_bilinear_rows(const ImageParams* p, std::uint8_t* const* rows, std::size_t cols) {
  if (huge_image(p)) return huge_to_rows<aligned_bilinear_huge>(p, rows, cols);
  RowSink sink{rows};
  return aligned_bilinear_to(p, sink, cols);
}

}  // namespace sarnitex::fennic_cpu::image::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace sarnitex::fennic_cpu::detail {

#define SARNITEX_IMAGE_KERNELS(NS)                                                                            \
  ImageKernels {                                                                                             \
    &image::NS::nearest, &image::NS::bilinear, &image::NS::bicubic, &image::NS::aligned_nearest,             \
        &image::NS::aligned_bilinear, &image::NS::aligned_nearest_rows, &image::NS::aligned_bilinear_rows,              \
        &image::NS::extend                                                     \
  }

const ImageKernels& image_kernels(fennic_common::Level level) {
  static const ImageKernels fallback = SARNITEX_IMAGE_KERNELS(N_EMU128);
  static const ImageKernels sse4 = SARNITEX_IMAGE_KERNELS(N_SSE4);
  static const ImageKernels avx2 = SARNITEX_IMAGE_KERNELS(N_AVX2);
  switch (level) {
    case fennic_common::Level::Avx2: return avx2;
    case fennic_common::Level::Sse4_2: return sse4;
    case fennic_common::Level::Fallback: break;
  }
  return fallback;
}

}  // namespace sarnitex::fennic_cpu::detail
#endif
