#include "maldrin/image_resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace sarnitex::maldrin {
namespace {

constexpr std::int32_t kOne = 1 << ResamplePlan::kWeightBits;
constexpr std::int32_t kHalf = kOne / 2;

std::uint8_t clamp_byte(std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255)); }

std::uint8_t round_weighted(std::int64_t acc) { return clamp_byte((acc + kHalf) >> ResamplePlan::kWeightBits); }

// Colour weighted by alpha: sum of w·a·c over the sum of w·a.
std::uint8_t divide_weighted(std::int64_t colour, std::int64_t alpha) {
  if (alpha <= 0 || colour <= 0) return 0;
  return clamp_byte((colour + alpha / 2) / alpha);
}

// Nearest neighbour: destination i samples the source pixel under its
// centre, floor((i + 1/2) · s / d).
bool nearest_axis(ResamplePlan::Axis& axis) {
  const std::uint64_t s = axis.source;
  const std::uint64_t d = axis.target;
  try {
    axis.first.resize(d);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (std::uint64_t i = 0; i < d; ++i) {
    axis.first[i] = static_cast<std::uint32_t>(std::min((2 * i + 1) * s / (2 * d), s - 1));
  }
  axis.taps = 1;
  return true;
}

// Catmull-Rom weights: destination i is centred on source coordinate
// (i + 1/2) · s / d - 1/2; when reducing, the kernel is widened by s / d.
// Samples beyond the edges take the edge pixel's value.
bool cubic_axis(ResamplePlan::Axis& axis) {
  const std::uint32_t s = axis.source;
  const std::uint32_t d = axis.target;
  const double scale = static_cast<double>(s) / static_cast<double>(d);
  const double widen = std::max(scale, 1.0);
  const double support = 2.0 * widen;
  const auto window = [&](std::uint32_t i, std::int64_t& lo, std::int64_t& hi, double& centre) {
    centre = (2.0 * i + 1.0) * static_cast<double>(s) / (2.0 * static_cast<double>(d)) - 0.5;
    lo = static_cast<std::int64_t>(std::floor(centre - support)) + 1;
    hi = static_cast<std::int64_t>(std::ceil(centre + support)) - 1;
  };
  std::uint32_t taps = 1;
  for (std::uint32_t i = 0; i < d; ++i) {
    std::int64_t lo, hi;
    double centre;
    window(i, lo, hi, centre);
    const std::int64_t a = std::max<std::int64_t>(lo, 0);
    const std::int64_t b = std::min<std::int64_t>(hi, std::int64_t{s} - 1);
    if (b >= a) taps = std::max<std::uint32_t>(taps, static_cast<std::uint32_t>(b - a + 1));
  }
  std::vector<double> w;
  std::vector<std::int32_t> q;
  try {
    axis.first.resize(d);
    axis.weights.assign(std::size_t{d} * taps, 0);
    w.resize(taps);
    q.resize(taps);
  } catch (const std::bad_alloc&) {
    return false;
  }
  axis.taps = taps;
  for (std::uint32_t i = 0; i < d; ++i) {
    std::int64_t lo, hi;
    double centre;
    window(i, lo, hi, centre);
    const std::int64_t a = std::clamp<std::int64_t>(lo, 0, std::int64_t{s} - 1);
    const std::int64_t first = std::min<std::int64_t>(a, std::int64_t{s} - taps);
    std::fill(w.begin(), w.end(), 0.0);
    double total = 0;
    for (std::int64_t j = lo; j <= hi; ++j) {
      const double k = catmull_rom((static_cast<double>(j) - centre) / widen);
      const std::int64_t jj = std::clamp<std::int64_t>(j, 0, std::int64_t{s} - 1);
      w[static_cast<std::size_t>(jj - first)] += k;
      total += k;
    }
    if (!(total > 0)) total = 1;
    std::int32_t sum = 0;
    std::size_t largest = 0;
    for (std::size_t k = 0; k < taps; ++k) {
      q[k] = static_cast<std::int32_t>(std::lround(w[k] / total * kOne));
      sum += q[k];
      if (q[k] > q[largest]) largest = k;
    }
    q[largest] += kOne - sum;
    axis.first[i] = static_cast<std::uint32_t>(first);
    std::int16_t* out = axis.weights.data() + std::size_t{i} * taps;
    for (std::size_t k = 0; k < taps; ++k) out[k] = static_cast<std::int16_t>(std::clamp(q[k], -32768, 32767));
  }
  return true;
}

bool view_fits(std::size_t size, std::uint32_t width, std::uint32_t height, std::size_t stride, std::uint32_t ch) {
  const std::size_t row = std::size_t{width} * ch;
  if (stride < row) return false;
  if (height == 0) return true;
  const std::size_t need = (std::size_t{height} - 1) * stride + row;
  return size >= need;
}

template <std::uint32_t CH>
void horizontal_row(const std::uint8_t* src, std::uint8_t* dst, const ResamplePlan::Axis& ax) {
  const std::uint32_t taps = ax.taps;
  for (std::uint32_t x = 0; x < ax.target; ++x) {
    const std::uint8_t* p = src + std::size_t{ax.first[x]} * CH;
    const std::int16_t* w = ax.weights.data() + std::size_t{x} * taps;
    std::int32_t acc[CH] = {};
    for (std::uint32_t k = 0; k < taps; ++k) {
      for (std::uint32_t c = 0; c < CH; ++c) acc[c] += w[k] * p[k * CH + c];
    }
    for (std::uint32_t c = 0; c < CH; ++c) dst[x * CH + c] = round_weighted(acc[c]);
  }
}

void horizontal_row_alpha(const std::uint8_t* src, std::uint8_t* dst, const ResamplePlan::Axis& ax) {
  const std::uint32_t taps = ax.taps;
  for (std::uint32_t x = 0; x < ax.target; ++x) {
    const std::uint8_t* p = src + std::size_t{ax.first[x]} * 4;
    const std::int16_t* w = ax.weights.data() + std::size_t{x} * taps;
    std::int64_t r = 0, g = 0, b = 0, a = 0;
    for (std::uint32_t k = 0; k < taps; ++k) {
      const std::int64_t wa = std::int64_t{w[k]} * p[k * 4 + 3];
      r += wa * p[k * 4];
      g += wa * p[k * 4 + 1];
      b += wa * p[k * 4 + 2];
      a += wa;
    }
    std::uint8_t* o = dst + std::size_t{x} * 4;
    o[0] = divide_weighted(r, a);
    o[1] = divide_weighted(g, a);
    o[2] = divide_weighted(b, a);
    o[3] = round_weighted(a);
  }
}

void horizontal_pass(const ImageView& src, const MutableImageView& dst, const ResamplePlan::Axis& ax,
                     std::uint32_t ch, bool alpha) {
  for (std::uint32_t y = 0; y < dst.height; ++y) {
    const std::uint8_t* s = src.data.data() + std::size_t{y} * src.stride;
    std::uint8_t* d = dst.data.data() + std::size_t{y} * dst.stride;
    if (alpha) {
      horizontal_row_alpha(s, d, ax);
    } else if (ch == 1) {
      horizontal_row<1>(s, d, ax);
    } else if (ch == 3) {
      horizontal_row<3>(s, d, ax);
    } else {
      horizontal_row<4>(s, d, ax);
    }
  }
}

// Columns are worked through in chunks so the accumulators stay on the
// stack and each source row is read front to back.
void vertical_pass(const ImageView& src, const MutableImageView& dst, const ResamplePlan::Axis& ax, std::uint32_t ch,
                   bool alpha) {
  constexpr std::size_t kChunk = 1024;  // bytes of a row per chunk (a multiple of 4 and of 1)
  const std::size_t row_bytes = std::size_t{src.width} * ch;
  const std::size_t chunk = ch == 3 ? 1020 : kChunk;
  const std::uint32_t taps = ax.taps;
  for (std::uint32_t y = 0; y < ax.target; ++y) {
    const std::int16_t* w = ax.weights.data() + std::size_t{y} * taps;
    const std::uint8_t* rows = src.data.data() + std::size_t{ax.first[y]} * src.stride;
    std::uint8_t* out = dst.data.data() + std::size_t{y} * dst.stride;
    for (std::size_t start = 0; start < row_bytes; start += chunk) {
      const std::size_t n = std::min(chunk, row_bytes - start);
      if (!alpha) {
        std::int32_t acc[kChunk] = {};
        for (std::uint32_t k = 0; k < taps; ++k) {
          const std::int32_t wk = w[k];
          if (wk == 0) continue;
          const std::uint8_t* r = rows + std::size_t{k} * src.stride + start;
          for (std::size_t i = 0; i < n; ++i) acc[i] += wk * r[i];
        }
        for (std::size_t i = 0; i < n; ++i) out[start + i] = round_weighted(acc[i]);
      } else {
        std::int64_t acc[kChunk] = {};
        for (std::uint32_t k = 0; k < taps; ++k) {
          const std::int64_t wk = w[k];
          if (wk == 0) continue;
          const std::uint8_t* r = rows + std::size_t{k} * src.stride + start;
          for (std::size_t i = 0; i < n; i += 4) {
            const std::int64_t wa = wk * r[i + 3];
            acc[i] += wa * r[i];
            acc[i + 1] += wa * r[i + 1];
            acc[i + 2] += wa * r[i + 2];
            acc[i + 3] += wa;
          }
        }
        for (std::size_t i = 0; i < n; i += 4) {
          out[start + i] = divide_weighted(acc[i], acc[i + 3]);
          out[start + i + 1] = divide_weighted(acc[i + 1], acc[i + 3]);
          out[start + i + 2] = divide_weighted(acc[i + 2], acc[i + 3]);
          out[start + i + 3] = round_weighted(acc[i + 3]);
        }
      }
    }
  }
}

}  // namespace

double catmull_rom(double x) {
  x = std::fabs(x);
  if (x < 1) return (9 * x * x * x - 15 * x * x + 6) / 6;
  if (x < 2) return (-3 * x * x * x + 15 * x * x - 24 * x + 12) / 6;
  return 0;
}

std::optional<ResamplePlan> ResamplePlan::create(std::uint32_t channels, std::uint32_t source_width,
                                                 std::uint32_t source_height, std::uint32_t target_width,
                                                 std::uint32_t target_height, ResamplerSettings settings,
                                                 bool alpha_weighted) {
  if (channels != 1 && channels != 3 && channels != 4) return std::nullopt;
  if (source_width == 0 || source_height == 0 || target_width == 0 || target_height == 0) return std::nullopt;
  if (alpha_weighted && channels != 4) return std::nullopt;
  ResamplePlan plan;
  plan.channels_ = channels;
  plan.settings_ = settings;
  plan.alpha_weighted_ = alpha_weighted && settings.kernel == ResampleKernel::CatmullRom;
  plan.x_.source = source_width;
  plan.x_.target = target_width;
  plan.y_.source = source_height;
  plan.y_.target = target_height;
  for (Axis* axis : {&plan.x_, &plan.y_}) {
    if (axis->source == axis->target) continue;  // kept as it is: no table
    const bool ok = settings.kernel == ResampleKernel::Nearest ? nearest_axis(*axis) : cubic_axis(*axis);
    if (!ok) return std::nullopt;
  }
  return plan;
}

std::size_t ResamplePlan::scratch_size() const {
  if (settings_.kernel == ResampleKernel::Nearest) return 0;
  if (x_.taps == 0 || y_.taps == 0) return 0;
  return std::size_t{y_.target} * x_.source * channels_;
}

bool ResamplePlan::run(const ImageView& source, const MutableImageView& target, std::span<std::uint8_t> scratch) const {
  const std::uint32_t ch = channels_;
  if (source.width != x_.source || source.height != y_.source) return false;
  if (target.width != x_.target || target.height != y_.target) return false;
  if (!view_fits(source.data.size(), source.width, source.height, source.stride, ch)) return false;
  if (!view_fits(target.data.size(), target.width, target.height, target.stride, ch)) return false;
  if (scratch.size() < scratch_size()) return false;
  const std::size_t row = std::size_t{target.width} * ch;

  if (x_.taps == 0 && y_.taps == 0) {
    for (std::uint32_t y = 0; y < target.height; ++y) {
      std::memcpy(target.data.data() + y * target.stride, source.data.data() + y * source.stride, row);
    }
    return true;
  }
  if (settings_.kernel == ResampleKernel::Nearest) {
    for (std::uint32_t y = 0; y < target.height; ++y) {
      const std::uint32_t sy = y_.taps ? y_.first[y] : y;
      const std::uint8_t* s = source.data.data() + std::size_t{sy} * source.stride;
      std::uint8_t* d = target.data.data() + std::size_t{y} * target.stride;
      if (x_.taps == 0) {
        std::memcpy(d, s, row);
        continue;
      }
      for (std::uint32_t x = 0; x < target.width; ++x) {
        std::memcpy(d + std::size_t{x} * ch, s + std::size_t{x_.first[x]} * ch, ch);
      }
    }
    return true;
  }
  if (y_.taps == 0) {
    horizontal_pass(source, target, x_, ch, alpha_weighted_);
    return true;
  }
  if (x_.taps == 0) {
    vertical_pass(source, target, y_, ch, alpha_weighted_);
    return true;
  }
  const MutableImageView middle{scratch.first(scratch_size()), source.width, target.height,
                                std::size_t{source.width} * ch};
  vertical_pass(source, middle, y_, ch, alpha_weighted_);
  const ImageView middle_in{middle.data, middle.width, middle.height, middle.stride};
  horizontal_pass(middle_in, target, x_, ch, alpha_weighted_);
  return true;
}

}  // namespace sarnitex::maldrin
