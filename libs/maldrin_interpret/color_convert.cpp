#include "maldrin_interpret/color_convert.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "maldrin_interpret/icc.hpp"
#include "maldrin_interpret/thread_state.hpp"

namespace sarnitex::maldrin_interpret {

namespace {

using Vec3 = std::array<float, 3>;

// Bradford cone response and its inverse; D65 XYZ to linear sRGB.
Vec3 bradford(Vec3 v) {
  return {0.8951f * v[0] + 0.2664f * v[1] - 0.1614f * v[2], -0.7502f * v[0] + 1.7135f * v[1] + 0.0367f * v[2],
          0.0389f * v[0] - 0.0685f * v[1] + 1.0296f * v[2]};
}
Vec3 bradford_inverse(Vec3 v) {
  return {0.9869929f * v[0] - 0.1470543f * v[1] + 0.1599627f * v[2],
          0.4323053f * v[0] + 0.5183603f * v[1] + 0.0492912f * v[2],
          -0.0085287f * v[0] + 0.0400428f * v[1] + 0.9684867f * v[2]};
}
Vec3 xyz_to_linear_srgb(Vec3 v) {
  return {3.2404542f * v[0] - 1.5371385f * v[1] - 0.4985314f * v[2],
          -0.969266f * v[0] + 1.8760108f * v[1] + 0.041556f * v[2],
          0.0556434f * v[0] - 0.2040259f * v[1] + 1.0572252f * v[2]};
}

void write_srgb(Vec3 xyz, std::uint8_t* out) {
  const Vec3 rgb = xyz_to_linear_srgb(xyz);
  for (int i = 0; i < 3; ++i) out[i] = quantize(srgb_encode(rgb[i]));
}

float clamp01(float v) { return std::fmin(std::fmax(v, 0.0f), 1.0f); }

// A black point component read as a lightness.
float lightness_to_y(float v) {
  if (v < 0) return -lightness_to_y(-v);
  if (v > 8) {
    const float t = (v + 16.0f) / 116.0f;
    return t * t * t;
  }
  return v * 0.0011070566f;
}

// ---- Four colours at a time --------------------------------------------
// The per-colour steps of CalRGB and Lab on four colours at once, written
// as the one-colour steps are (same operations in the same order, no fused
// multiply-add), so every lane rounds as the one-colour code does. The
// power functions stay the library's own, per lane: the CalRGB gammas are
// raised with std::pow, and the sRGB encoding reads the table of its 8-bit
// steps, which is made from srgb_encode itself.

using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));
struct Xyz4 {
  F4 x, y, z;
};

Xyz4 bradford4(const Xyz4& v) {
  return {0.8951f * v.x + 0.2664f * v.y - 0.1614f * v.z, -0.7502f * v.x + 1.7135f * v.y + 0.0367f * v.z,
          0.0389f * v.x - 0.0685f * v.y + 1.0296f * v.z};
}
Xyz4 bradford_inverse4(const Xyz4& v) {
  return {0.9869929f * v.x - 0.1470543f * v.y + 0.1599627f * v.z,
          0.4323053f * v.x + 0.5183603f * v.y + 0.0492912f * v.z,
          -0.0085287f * v.x + 0.0400428f * v.y + 0.9684867f * v.z};
}

void write_srgb4(const four_wide::EncodeTable& t, const Xyz4& v, std::uint8_t* out) {
  const F4 r = 3.2404542f * v.x - 1.5371385f * v.y - 0.4985314f * v.z;
  const F4 g = -0.969266f * v.x + 1.8760108f * v.y + 0.041556f * v.z;
  const F4 b = 0.0556434f * v.x - 0.2040259f * v.y + 1.0572252f * v.z;
  for (int i = 0; i < 4; ++i) {
    out[3 * i] = four_wide::encoded_byte(t, r[i]);
    out[3 * i + 1] = four_wide::encoded_byte(t, g[i]);
    out[3 * i + 2] = four_wide::encoded_byte(t, b[i]);
  }
}

// Lane-wise std::fmin(v, hi) and std::fmax(v, lo) for a number v: a NaN
// bound leaves its side open.
F4 min4(F4 v, float hi) { return hi < v ? F4{} + hi : v; }
F4 max4(F4 v, float lo) { return lo > v ? F4{} + lo : v; }
I4 finite4(F4 v) { return (v - v) == 0.0f; }

// The first n − n mod 4 colours; gives their count.
std::size_t cal_rgb_four(const CalRgb& s, const float* src, std::uint8_t* dst, std::size_t n) {
  const four_wide::EncodeTable& t = four_wide::encode_table();
  const auto& m = s.matrix;
  const auto& w = s.white_point;
  const auto& bp = s.black_point;
  const bool adapt_white = !(w[0] == 1.0f && w[2] == 1.0f);
  const bool black = !(bp[0] == 0.0f && bp[1] == 0.0f && bp[2] == 0.0f);
  const float l0 = lightness_to_y(bp[0]), l1 = lightness_to_y(bp[1]), l2 = lightness_to_y(bp[2]);
  const std::size_t whole = n & ~std::size_t{3};
  for (std::size_t j = 0; j < whole; j += 4) {
    F4 a, b, c;
    for (int i = 0; i < 4; ++i) {
      const float* p = src + 3 * (j + i);
      a[i] = std::pow(clamp01(p[0]), s.gamma[0]);
      b[i] = std::pow(clamp01(p[1]), s.gamma[1]);
      c[i] = std::pow(clamp01(p[2]), s.gamma[2]);
    }
    Xyz4 xyz{m[0] * a + m[3] * b + m[6] * c, m[1] * a + m[4] * b + m[7] * c, m[2] * a + m[5] * b + m[8] * c};
    if (adapt_white) {
      Xyz4 cone = bradford4(xyz);
      cone.x /= w[0];
      cone.y /= w[1];
      cone.z /= w[2];
      xyz = bradford_inverse4(cone);
    }
    if (black) {
      xyz.x = (xyz.x - l0) / (1.0f - l0);
      xyz.y = (xyz.y - l1) / (1.0f - l1);
      xyz.z = (xyz.z - l2) / (1.0f - l2);
    }
    Xyz4 cone = bradford4(xyz);
    cone.x *= 0.95047f;
    cone.z *= 1.08883f;
    write_srgb4(t, bradford_inverse4(cone), dst + 3 * j);
  }
  return whole;
}

F4 lab_inverse4(F4 t) { return t > 0.20689656f ? t * t * t : (t - 0.13793103f) * 0.12841856f; }

// The white point, ranges and adaptation of a Lab space, as `lab` settles them.
struct LabSetup {
  Vec3 white;
  float amin, amax, bmin, bmax;
  Vec3 white_cone;
  bool adapt;
};

std::size_t lab_four(const LabSetup& s, const float* src, std::uint8_t* dst, std::size_t n, bool normalized) {
  const four_wide::EncodeTable& t = four_wide::encode_table();
  const std::size_t whole = n & ~std::size_t{3};
  for (std::size_t j = 0; j < whole; j += 4) {
    F4 l, a, b;
    for (int i = 0; i < 4; ++i) {
      const float* p = src + 3 * (j + i);
      l[i] = p[0];
      a[i] = p[1];
      b[i] = p[2];
    }
    if (normalized) {
      auto unit = [](F4 v) { return finite4(v) ? min4(max4(v, 0.0f), 1.0f) : F4{}; };
      l = 100.0f * unit(l);
      a = s.amin + (s.amax - s.amin) * unit(a);
      b = s.bmin + (s.bmax - s.bmin) * unit(b);
    }
    l = finite4(l) ? min4(max4(l, 0.0f), 100.0f) : F4{};
    a = finite4(a) ? max4(min4(a, s.amax), s.amin) : F4{};
    b = finite4(b) ? max4(min4(b, s.bmax), s.bmin) : F4{};
    const F4 fy = (l + 16.0f) / 116.0f, fx = fy + a / 500.0f, fz = fy - b / 200.0f;
    Xyz4 xyz{s.white[0] * lab_inverse4(fx), s.white[1] * lab_inverse4(fy), s.white[2] * lab_inverse4(fz)};
    if (s.adapt) {
      Xyz4 cone = bradford4(xyz);
      cone.x = cone.x * 0.94142854f / s.white_cone[0];
      cone.y = cone.y * 1.0404176f / s.white_cone[1];
      cone.z = cone.z * 1.0895327f / s.white_cone[2];
      xyz = bradford_inverse4(cone);
    }
    write_srgb4(t, xyz, dst + 3 * j);
  }
  return whole;
}
// ---- end of four colours at a time -------------------------------------

void cal_gray(const CalGray& s, std::span<const float> src, std::span<std::uint8_t> dst) {
  const std::size_t n = std::min(src.size(), dst.size() / 3);
  for (std::size_t i = 0; i < n; ++i) {
    const float y = s.white_point[1] * std::pow(src[i], s.gamma);
    const float v = 295.8f * std::pow(y, 0.33333334f) - 40.8f;
    const float g = std::fmax(v, 0.0f) + 0.5f;
    std::uint8_t byte = 0;
    if (g >= 255.0f)
      byte = 255;
    else if (g > 0.0f)
      byte = static_cast<std::uint8_t>(g);
    dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = byte;
  }
}

void cal_rgb(const CalRgb& s, std::span<const float> src, std::span<std::uint8_t> dst, bool four) {
  const std::size_t n = std::min(src.size() / 3, dst.size() / 3);
  const std::size_t first = four ? cal_rgb_four(s, src.data(), dst.data(), n) : 0;
  const auto& m = s.matrix;
  const auto& w = s.white_point;
  const auto& bp = s.black_point;
  const bool adapt_white = !(w[0] == 1.0f && w[2] == 1.0f);
  const bool black = !(bp[0] == 0.0f && bp[1] == 0.0f && bp[2] == 0.0f);
  for (std::size_t i = first; i < n; ++i) {
    const float a = std::pow(clamp01(src[3 * i]), s.gamma[0]);
    const float b = std::pow(clamp01(src[3 * i + 1]), s.gamma[1]);
    const float c = std::pow(clamp01(src[3 * i + 2]), s.gamma[2]);
    Vec3 xyz{m[0] * a + m[3] * b + m[6] * c, m[1] * a + m[4] * b + m[7] * c, m[2] * a + m[5] * b + m[8] * c};
    if (adapt_white) {
      Vec3 cone = bradford(xyz);
      for (int k = 0; k < 3; ++k) cone[k] /= w[k];
      xyz = bradford_inverse(cone);
    }
    if (black) {
      for (int k = 0; k < 3; ++k) {
        const float l = lightness_to_y(bp[k]);
        xyz[k] = (xyz[k] - l) / (1.0f - l);
      }
    }
    Vec3 cone = bradford(xyz);
    cone[0] *= 0.95047f;
    cone[2] *= 1.08883f;
    write_srgb(bradford_inverse(cone), &dst[3 * i]);
  }
}

float lab_inverse(float t) {
  if (t > 0.20689656f) return t * t * t;
  return (t - 0.13793103f) * 0.12841856f;
}

void lab(const Lab& s, std::span<const float> src, std::span<std::uint8_t> dst, bool normalized, bool four) {
  const std::size_t n = std::min(src.size() / 3, dst.size() / 3);
  Vec3 w = s.white_point;
  if (!(w[0] > 0 && w[1] > 0 && w[2] > 0 && std::isfinite(w[0]) && std::isfinite(w[1]) && std::isfinite(w[2])))
    w = {1, 1, 1};
  const float amin = s.range[0], amax = s.range[1], bmin = s.range[2], bmax = s.range[3];
  const Vec3 white_cone = bradford(w);
  bool adapt = true;
  for (float v : white_cone)
    if (!(std::isfinite(v) && std::fabs(v) > 1.1920929e-7f)) adapt = false;
  const std::size_t first =
      four ? lab_four(LabSetup{w, amin, amax, bmin, bmax, white_cone, adapt}, src.data(), dst.data(), n, normalized)
           : 0;
  for (std::size_t i = first; i < n; ++i) {
    float l = src[3 * i], a = src[3 * i + 1], b = src[3 * i + 2];
    if (normalized) {
      auto unit = [](float v) { return std::isfinite(v) ? clamp01(v) : 0.0f; };
      l = 100.0f * unit(l);
      a = amin + (amax - amin) * unit(a);
      b = bmin + (bmax - bmin) * unit(b);
    }
    l = std::isfinite(l) ? std::fmin(std::fmax(l, 0.0f), 100.0f) : 0.0f;
    a = std::isfinite(a) ? std::fmax(std::fmin(a, amax), amin) : 0.0f;
    b = std::isfinite(b) ? std::fmax(std::fmin(b, bmax), bmin) : 0.0f;
    const float fy = (l + 16.0f) / 116.0f, fx = fy + a / 500.0f, fz = fy - b / 200.0f;
    Vec3 xyz{w[0] * lab_inverse(fx), w[1] * lab_inverse(fy), w[2] * lab_inverse(fz)};
    if (adapt) {
      Vec3 cone = bradford(xyz);
      cone[0] = cone[0] * 0.94142854f / white_cone[0];
      cone[1] = cone[1] * 1.0404176f / white_cone[1];
      cone[2] = cone[2] * 1.0895327f / white_cone[2];
      xyz = bradford_inverse(cone);
    }
    write_srgb(xyz, &dst[3 * i]);
  }
}

bool indexed(const Indexed& s, std::span<const float> src, std::span<std::uint8_t> dst) {
  std::vector<float> values;
  std::vector<std::uint32_t> indices;
  indices.reserve(src.size());
  const std::size_t c = s.base->num_components();
  values.reserve(src.size() * c);
  for (float v : src) {
    const float clamped = std::fmin(std::fmax(v, 0.0f), static_cast<float>(s.hival));
    const std::uint32_t i = std::isnan(v) ? 0 : static_cast<std::uint32_t>(clamped + 0.5f);
    indices.push_back(i);
    if (i < s.table.size()) {
      const ColorComponents& entry = s.table[i];
      values.insert(values.end(), entry.begin(), entry.end());
    }
  }
  const bool ok = convert_to_rgb8(*s.base, values, dst, true);
  if (ok && s.hival >= s.complete_entries) {
    const std::size_t n = std::min(dst.size() / 3, src.size());
    for (std::size_t k = 0; k < n; ++k)
      if (indices[k] >= s.complete_entries) dst[3 * k] = dst[3 * k + 1] = dst[3 * k + 2] = 0;
  }
  return ok;
}

// The alternate-space components of one tint (or group of tints).
void tint(const std::optional<Function>& transform, const ColorSpace& alternate, std::span<const float> inputs,
          std::vector<float>& out) {
  if (transform) {
    FunctionValues in;
    in.append(inputs.data(), inputs.size());
    if (std::optional<FunctionValues> v = transform->eval(in)) {
      out.insert(out.end(), v->begin(), v->end());
      return;
    }
  }
  const ColorComponents initial = alternate.initial_color();
  out.insert(out.end(), initial.begin(), initial.end());
  interpreter_thread_state().fallback_color = true;
}

}  // namespace

float srgb_encode(float c) {
  if (c <= 0.0031308f) return clamp01(12.92f * c);
  if (c >= 0.99554527f) return 1.0f;
  return clamp01(1.055f * std::pow(c, 0.41666666f) - 0.055f);
}

bool convert_bytes_to_rgb8(const ColorSpace& any, support::ByteView src, std::span<std::uint8_t> dst) {
  const ColorSpace& space = any.without_pattern();
  if (space.get_if<DeviceGray>()) {
    const std::size_t n = std::min(src.size(), dst.size() / 3);
    for (std::size_t i = 0; i < n; ++i) dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = src[i];
    return true;
  }
  if (space.get_if<DeviceRgb>()) {
    const std::size_t n = std::min(src.size(), dst.size());
    std::copy_n(src.begin(), n, dst.begin());
    return true;
  }
  if (space.get_if<DeviceCmyk>()) return builtin_cmyk_profile().convert_bytes(src, dst);
  if (const auto* icc = space.get_if<IccBased>()) return icc->profile->convert_bytes(src, dst);
  return false;
}

bool convert_to_rgb8(const ColorSpace& any, std::span<const float> src, std::span<std::uint8_t> dst,
                     bool normalized) {
  const ColorSpace& space = any.without_pattern();
  return std::visit(
      [&](const auto& s) -> bool {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, DeviceGray>) {
          const std::size_t n = std::min(src.size(), dst.size() / 3);
          for (std::size_t i = 0; i < n; ++i) dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = quantize(src[i]);
          return true;
        } else if constexpr (std::is_same_v<T, DeviceRgb>) {
          const std::size_t n = std::min(src.size(), dst.size());
          for (std::size_t i = 0; i < n; ++i) dst[i] = quantize(src[i]);
          return true;
        } else if constexpr (std::is_same_v<T, DeviceCmyk>) {
          std::vector<std::uint8_t> bytes(src.size());
          for (std::size_t i = 0; i < src.size(); ++i) bytes[i] = quantize(src[i]);
          return builtin_cmyk_profile().convert_bytes(bytes, dst);
        } else if constexpr (std::is_same_v<T, IccBased>) {
          return s.profile->convert_floats(src, dst);
        } else if constexpr (std::is_same_v<T, CalGray>) {
          cal_gray(s, src, dst);
          return true;
        } else if constexpr (std::is_same_v<T, CalRgb>) {
          cal_rgb(s, src, dst, true);
          return true;
        } else if constexpr (std::is_same_v<T, Lab>) {
          lab(s, src, dst, normalized, true);
          return true;
        } else if constexpr (std::is_same_v<T, Indexed>) {
          return indexed(s, src, dst);
        } else if constexpr (std::is_same_v<T, Separation>) {
          if (s.is_all) {
            const std::size_t n = std::min(src.size(), dst.size() / 3);
            for (std::size_t i = 0; i < n; ++i) dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = quantize(1.0f - clamp01(src[i]));
            return true;
          }
          std::vector<float> values;
          for (float x : src) tint(s.tint_transform, *s.alternate, std::span<const float>(&x, 1), values);
          return convert_to_rgb8(*s.alternate, values, dst, false);
        } else if constexpr (std::is_same_v<T, DeviceN>) {
          std::vector<float> values;
          const std::size_t k = s.num_components;
          for (std::size_t i = 0; k > 0 && i + k <= src.size(); i += k)
            tint(s.tint_transform, *s.alternate, src.subspan(i, k), values);
          return convert_to_rgb8(*s.alternate, values, dst, false);
        } else {
          return false;  // a Pattern space was followed above
        }
      },
      space.value);
}

// ---- Four colours at a time --------------------------------------------
namespace four_wide {

const EncodeTable& encode_table() {
  static const EncodeTable table = [] {
    EncodeTable t;
    auto byte_at = [](std::uint32_t bits) { return quantize(srgb_encode(std::bit_cast<float>(bits))); };
    for (std::size_t i = 0; i < EncodeTable::kBuckets; ++i) {
      const std::uint32_t lo = EncodeTable::kFirst + static_cast<std::uint32_t>(i << EncodeTable::kShift);
      const std::uint32_t hi = lo + ((1u << EncodeTable::kShift) - 1);
      const std::uint8_t first = byte_at(lo);
      t.base[i] = first;
      t.next[i] = INFINITY;
      if (byte_at(hi) == first) continue;
      // The first float of the bucket whose byte is above `first`.
      std::uint32_t below = lo, at = hi;
      while (at - below > 1) {
        const std::uint32_t mid = below + (at - below) / 2;
        (byte_at(mid) > first ? at : below) = mid;
      }
      t.next[i] = std::bit_cast<float>(at);
    }
    return t;
  }();
  return table;
}

bool convert_one_at_a_time(const ColorSpace& any, std::span<const float> src, std::span<std::uint8_t> dst,
                           bool normalized) {
  const ColorSpace& space = any.without_pattern();
  if (const auto* s = space.get_if<CalRgb>()) {
    cal_rgb(*s, src, dst, false);
    return true;
  }
  if (const auto* s = space.get_if<Lab>()) {
    lab(*s, src, dst, normalized, false);
    return true;
  }
  return convert_to_rgb8(any, src, dst, normalized);
}

}  // namespace four_wide
// ---- end of four colours at a time -------------------------------------

RgbaColor convert_to_rgba(const ColorSpace& space, std::span<const float> components, float alpha) {
  const ColorSpace& k = space.without_pattern();
  std::uint8_t rgb[3] = {0, 0, 0};
  bool done = false;
  const auto* icc = k.get_if<IccBased>();
  if (k.get_if<DeviceGray>() || k.get_if<DeviceRgb>() || k.get_if<DeviceCmyk>() || (icc && !icc->profile->lab_data())) {
    ms::SmallVec<std::uint8_t, 4> bytes;
    for (float c : components) bytes.push_back(quantize(c));
    done = convert_bytes_to_rgb8(space, bytes.span(), rgb);
  }
  if (!done && !convert_to_rgb8(space, components, rgb, false)) return RgbaColor{0, 0, 0, 1};
  float a = quantize(alpha) * 0.003921569f;
  if (const auto* sep = space.get_if<Separation>(); sep && sep->is_none) a = 0;
  if (const auto* dn = space.get_if<DeviceN>(); dn && dn->all_none) a = 0;
  return RgbaColor{rgb[0] * 0.003921569f, rgb[1] * 0.003921569f, rgb[2] * 0.003921569f, a};
}

}  // namespace sarnitex::maldrin_interpret
