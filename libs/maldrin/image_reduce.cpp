#include "maldrin/image_reduce.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>

#include "maldrin/image_sizing.hpp"

namespace sarnitex::maldrin {
namespace {

constexpr std::uint32_t kFixedOne = 65536;

template <class T>
bool try_resize(std::vector<T>& v, std::size_t n) {
  if (n > image_allocation_limit_for_testing() / sizeof(T)) return false;
  try {
    v.resize(n);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

float premultiply_float(float c, float alpha) {
  const float v = c * (1.0f / 255.0f) * alpha * 255.0f + 0.5f;
  return std::clamp(v, 0.0f, 255.0f);
}

struct PremultiplyTable {
  std::array<std::uint8_t, 65536> value;
  PremultiplyTable() {
    for (std::uint32_t a = 0; a < 256; ++a) {
      const float alpha = static_cast<float>(a) * (1.0f / 255.0f);
      for (std::uint32_t c = 0; c < 256; ++c) {
        value[a * 256 + c] = static_cast<std::uint8_t>(premultiply_float(static_cast<float>(c), alpha));
      }
    }
  }
};

const PremultiplyTable& premultiply_table() {
  static const PremultiplyTable table;
  return table;
}

std::uint8_t premultiplied_alpha(std::uint8_t a) {
  const float alpha = static_cast<float>(a) * (1.0f / 255.0f);
  return static_cast<std::uint8_t>(std::clamp(alpha * 255.0f + 0.5f, 0.0f, 255.0f));
}

// The destination of one premultiplied RGBA pixel from a colour pixel of
// `ch` channels and its alpha byte.
void premultiplied_pixel(const std::uint8_t* colour, std::uint32_t ch, std::uint8_t a, std::uint8_t* out,
                         const PremultiplyTable& table) {
  const std::uint8_t* row = table.value.data() + std::size_t{a} * 256;
  if (ch == 1) {
    out[0] = out[1] = out[2] = row[colour[0]];
  } else {
    out[0] = row[colour[0]];
    out[1] = row[colour[1]];
    out[2] = row[colour[2]];
  }
  out[3] = premultiplied_alpha(a);
}

// P(t) of the area weights: t/S of one whole in 16.16, rounded.
std::uint64_t fraction(std::uint64_t t, std::uint64_t s) { return (t * kFixedOne + s / 2) / s; }

// The source span of target i and each source's weight, in order.
template <class F>
bool for_each_area_weight(std::uint32_t source, std::uint32_t target, std::uint32_t i, F&& f) {
  const std::uint64_t S = source;
  const std::uint64_t D = target;
  const std::uint64_t lo = (i * S) / D;
  const std::uint64_t hi = ((i + 1) * S + D - 1) / D;  // exclusive
  if (hi <= lo) return false;
  const std::uint64_t span_start = i * S;
  const std::uint64_t span_end = (i + 1) * S;
  for (std::uint64_t s = lo; s < hi; ++s) {
    const std::uint64_t end = std::min((s + 1) * D, span_end) - span_start;
    const std::uint64_t begin = s * D > span_start ? s * D - span_start : 0;
    const std::uint64_t w = fraction(end, S) - fraction(begin, S);
    if (s >= S) return false;
    f(static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(w));
  }
  return true;
}

bool shrink_sizes_ok(std::uint32_t width, std::uint32_t height, std::uint32_t tw, std::uint32_t th) {
  if (std::uint64_t{width} * height > kMaxImageBufferPixels) return false;
  if (tw < 1 || tw > width || th < 1 || th > height) return false;
  if (width > kMaxFilterSourceSide || height > kMaxFilterSourceSide) return false;
  if (tw == width && th == height) return false;
  return true;
}

bool output_sizes_ok(std::uint32_t tw, std::uint32_t th) {
  return tw <= kMaxPixmapSide && th <= kMaxPixmapSide && std::uint64_t{tw} * th <= kMaxImageBufferPixels;
}

// Both passes of the area average. `source_row(s, out)` fills `out` with
// source row s in `ch` channels.
template <class RowSource>
std::optional<support::Bytes> shrink_rows(std::uint32_t width, std::uint32_t height, std::uint32_t tw,
                                          std::uint32_t th, std::uint32_t ch, RowSource&& source_row) {
  const std::size_t row_bytes = std::size_t{width} * ch;
  std::vector<std::uint8_t> src_row;
  std::vector<std::uint8_t> reduced;
  std::vector<std::uint32_t> acc;
  if (!try_resize(src_row, row_bytes) || !try_resize(reduced, row_bytes) || !try_resize(acc, row_bytes)) {
    return std::nullopt;
  }
  std::optional<AreaWeights> columns;
  if (tw != width) {
    columns = area_weights(width, tw);
    if (!columns) return std::nullopt;
  }
  if (!output_sizes_ok(tw, th)) return std::nullopt;
  support::Bytes out;
  const std::uint64_t out_size = std::uint64_t{tw} * th * ch;
  if (out_size > image_allocation_limit_for_testing()) return std::nullopt;
  try {
    out.reserve(out_size);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  std::int64_t last_row = -1;
  const auto fetch = [&](std::uint32_t s) {
    if (static_cast<std::int64_t>(s) != last_row) {
      source_row(s, src_row.data());
      last_row = s;
    }
  };
  for (std::uint32_t y = 0; y < th; ++y) {
    if (th == height) {
      fetch(y);
      std::memcpy(reduced.data(), src_row.data(), row_bytes);
    } else {
      std::fill(acc.begin(), acc.end(), 0u);
      bool ok = true;
      const bool spanned = for_each_area_weight(height, th, y, [&](std::uint32_t s, std::uint32_t w) {
        if (s >= height) {
          ok = false;
          return;
        }
        fetch(s);
        for (std::size_t i = 0; i < row_bytes; ++i) acc[i] += src_row[i] * w;
      });
      if (!spanned || !ok) return std::nullopt;
      for (std::size_t i = 0; i < row_bytes; ++i) reduced[i] = fixed_to_byte(acc[i]);
    }
    if (!columns) {
      out.insert(out.end(), reduced.begin(), reduced.end());
      continue;
    }
    const AreaWeights& t = *columns;
    for (std::uint32_t x = 0; x < tw; ++x) {
      const std::uint32_t begin = t.starts[x];
      const std::uint32_t end = t.starts[x + 1];
      const std::uint64_t first = t.first[x];
      if (end < begin || end > t.weights.size() || first + (end - begin) > width) return std::nullopt;
      std::uint32_t sums[4] = {};
      for (std::uint32_t k = begin; k < end; ++k) {
        const std::uint8_t* p = reduced.data() + (first + (k - begin)) * ch;
        const std::uint32_t w = t.weights[k];
        for (std::uint32_t c = 0; c < ch; ++c) sums[c] += p[c] * w;
      }
      for (std::uint32_t c = 0; c < ch; ++c) out.push_back(fixed_to_byte(sums[c]));
    }
  }
  return out;
}

bool colour_format(PixelFormat f) { return f == PixelFormat::Luminance || f == PixelFormat::Rgb; }

}  // namespace

std::optional<AreaWeights> area_weights(std::uint32_t source, std::uint32_t target) {
  if (source == 0 || target == 0) return std::nullopt;
  AreaWeights t;
  const std::uint64_t capacity = std::uint64_t{source} + 2 * std::uint64_t{target};
  if (capacity * 4 > image_allocation_limit_for_testing()) return std::nullopt;
  try {
    t.first.reserve(target);
    t.starts.reserve(std::size_t{target} + 1);
    t.weights.reserve(capacity);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  t.starts.push_back(0);
  for (std::uint32_t i = 0; i < target; ++i) {
    t.first.push_back(static_cast<std::uint32_t>(std::uint64_t{i} * source / target));
    bool full = false;
    const bool spanned = for_each_area_weight(source, target, i, [&](std::uint32_t, std::uint32_t w) {
      if (t.weights.size() >= capacity) {
        full = true;
        return;
      }
      t.weights.push_back(w);
    });
    if (!spanned || full) return std::nullopt;
    t.starts.push_back(static_cast<std::uint32_t>(t.weights.size()));
  }
  return t;
}

std::optional<support::Bytes> area_shrink(support::ByteView data, std::uint32_t width, std::uint32_t height,
                                          std::uint32_t target_width, std::uint32_t target_height,
                                          PixelFormat format) {
  const std::uint32_t ch = channels_of(format);
  std::optional<support::Bytes> out;
  if (shrink_sizes_ok(width, height, target_width, target_height) &&
      data.size() == std::uint64_t{width} * height * ch) {
    const std::size_t row_bytes = std::size_t{width} * ch;
    out = shrink_rows(width, height, target_width, target_height, ch, [&](std::uint32_t s, std::uint8_t* row) {
      std::memcpy(row, data.data() + s * row_bytes, row_bytes);
    });
  }
  if (!out) image_warning("Image area shrink failed or exceeded its buffer limit; falling back to source data");
  return out;
}

std::optional<support::Bytes> area_shrink_with_alpha(support::ByteView image, PixelFormat format,
                                                     support::ByteView alpha, std::uint32_t width,
                                                     std::uint32_t height, std::uint32_t target_width,
                                                     std::uint32_t target_height) {
  if (!colour_format(format)) return std::nullopt;
  const std::uint32_t ch = channels_of(format);
  if (!shrink_sizes_ok(width, height, target_width, target_height)) return std::nullopt;
  if (image.size() != std::uint64_t{width} * height * ch || alpha.size() != std::uint64_t{width} * height) {
    return std::nullopt;
  }
  const PremultiplyTable& table = premultiply_table();
  return shrink_rows(width, height, target_width, target_height, 4, [&](std::uint32_t s, std::uint8_t* row) {
    const std::uint8_t* colour = image.data() + std::size_t{s} * width * ch;
    const std::uint8_t* a = alpha.data() + std::size_t{s} * width;
    for (std::uint32_t x = 0; x < width; ++x) premultiplied_pixel(colour + std::size_t{x} * ch, ch, a[x], row + x * 4, table);
  });
}

std::optional<support::Bytes> nearest_rgba(support::ByteView image, PixelFormat format, support::ByteView alpha,
                                           std::uint32_t width, std::uint32_t height, std::uint32_t target_width,
                                           std::uint32_t target_height) {
  if (!colour_format(format)) return std::nullopt;
  if (target_width == 0 || target_height == 0 || !output_sizes_ok(target_width, target_height)) return std::nullopt;
  if (width == 0 || height == 0) return std::nullopt;
  const std::uint32_t ch = channels_of(format);
  std::optional<support::Bytes> out = try_allocate(std::uint64_t{4} * target_width * target_height);
  if (!out) return std::nullopt;
  const std::uint64_t step_x = (std::uint64_t{width} << 32) / target_width;
  const std::uint64_t step_y = (std::uint64_t{height} << 32) / target_height;
  const PremultiplyTable& table = premultiply_table();
  std::uint8_t* o = out->data();
  for (std::uint32_t y = 0; y < target_height; ++y) {
    const std::uint64_t sy = (y * step_y + step_y / 2) >> 32;
    for (std::uint32_t x = 0; x < target_width; ++x, o += 4) {
      const std::uint64_t sx = (x * step_x + step_x / 2) >> 32;
      const std::uint64_t p = sy * width + sx;
      if (p >= alpha.size() || (p + 1) * ch > image.size()) return std::nullopt;
      premultiplied_pixel(image.data() + p * ch, ch, alpha[p], o, table);
    }
  }
  return out;
}

std::optional<std::vector<AlphaSample>> alpha_sample_table(std::uint32_t source, std::uint32_t target,
                                                           bool interpolate) {
  if (source < 1 || source > target) return std::nullopt;
  std::vector<AlphaSample> table;
  if (!try_resize(table, target)) return std::nullopt;
  if (!interpolate) {
    const std::uint64_t step = (std::uint64_t{source} << 32) / target;
    for (std::uint32_t k = 0; k < target; ++k) {
      const std::uint32_t index = static_cast<std::uint32_t>((step / 2 + k * step) >> 32);
      table[k] = {index, index, 0};
    }
    return table;
  }
  const std::uint64_t last = (std::uint64_t{source} - 1) * kFixedOne;
  for (std::uint32_t k = 0; k < target; ++k) {
    const unsigned __int128 t128 =
        (static_cast<unsigned __int128>(2 * std::uint64_t{k} + 1) * source * kFixedOne) / (2 * std::uint64_t{target});
    if (t128 > static_cast<unsigned __int128>(UINT64_MAX)) return std::nullopt;
    const std::uint64_t t = static_cast<std::uint64_t>(t128);
    std::uint64_t p = t > 32768 ? t - 32768 : 0;
    p = std::min(p, last);
    const std::uint32_t first = static_cast<std::uint32_t>(p >> 16);
    table[k] = {first, std::min(first + 1, source - 1), static_cast<std::uint16_t>(p & 0xffff)};
  }
  return table;
}

std::optional<support::Bytes> resize_alpha(const AlphaChannel& alpha, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t aw = alpha.width;
  const std::uint32_t ah = alpha.height;
  if (aw == 0 || ah == 0 || width == 0 || height == 0) return std::nullopt;
  if (std::uint64_t{width} * height > kMaxImageBufferPixels) return std::nullopt;
  std::optional<support::Bytes> out = try_allocate(std::uint64_t{width} * height);
  if (!out) return std::nullopt;
  const auto columns = alpha_sample_table(aw, width, alpha.interpolate);
  const auto rows = alpha_sample_table(ah, height, alpha.interpolate);
  if (!columns || !rows) return std::nullopt;
  const support::ByteView a = alpha.data.view();
  const auto at = [&](std::uint64_t r, std::uint64_t c, bool& ok) -> std::uint64_t {
    const std::uint64_t i = r * aw + c;
    if (c >= aw || i >= a.size()) {
      ok = false;
      return 0;
    }
    return a[i];
  };
  std::uint8_t* o = out->data();
  bool ok = true;
  for (std::uint32_t y = 0; y < height; ++y) {
    const AlphaSample& r = (*rows)[y];
    const std::uint64_t fy = r.fraction;
    for (std::uint32_t x = 0; x < width; ++x) {
      const AlphaSample& c = (*columns)[x];
      const std::uint64_t fx = c.fraction;
      const std::uint64_t top = at(r.first, c.first, ok) * (kFixedOne - fx) + at(r.first, c.second, ok) * fx;
      const std::uint64_t bottom = at(r.second, c.first, ok) * (kFixedOne - fx) + at(r.second, c.second, ok) * fx;
      if (!ok) return std::nullopt;
      const std::uint64_t v = (top * (kFixedOne - fy) + bottom * fy + (std::uint64_t{1} << 31)) >> 32;
      *o++ = static_cast<std::uint8_t>(std::min<std::uint64_t>(v, 255));
    }
  }
  return out;
}

namespace {

std::uint64_t table_cost(std::uint64_t s, std::uint64_t d) {
  if (s == d) return 0;
  const std::uint64_t n = std::max<std::uint64_t>((4 * s + d - 1) / d, 4);
  return d * (((2 * n + 62) & ~std::uint64_t{63}) + 4 * n + 32) + 20 * n;
}

}  // namespace

std::optional<std::uint64_t> resample_output_size(std::uint32_t sw, std::uint32_t sh, std::uint32_t dw,
                                                  std::uint32_t dh, std::uint32_t channels, std::uint64_t length,
                                                  bool filtered) {
  const std::uint64_t src_pixels = std::uint64_t{sw} * sh;
  const std::uint64_t dst_pixels = std::uint64_t{dw} * dh;
  if (channels == 2 || dw > kMaxPixmapSide || dh > kMaxPixmapSide) return std::nullopt;
  if (src_pixels > kMaxImageBufferPixels) return std::nullopt;
  if (std::uint64_t{channels} * src_pixels != length) return std::nullopt;
  if (dw == 0 || dh == 0 || dst_pixels > kMaxImageBufferPixels) return std::nullopt;
  if (filtered) {
    if (sw != dw || sh != dh) {
      std::uint64_t estimate = 0;
      if (sw != dw && sh != dh) {
        const std::uint64_t rows = std::max<std::uint64_t>(dh, 4);
        if (rows * sw > kMaxImageBufferPixels) return std::nullopt;
        estimate = rows * sw * channels;
      }
      if (channels == 4) estimate += 4 * src_pixels;
      if (estimate > kResamplerIntermediateBudget) return std::nullopt;
      if (std::uint64_t{dh} * sw > kMaxImageBufferPixels) return std::nullopt;
    }
    if (sw > kMaxFilterSourceSide || sh > kMaxFilterSourceSide) return std::nullopt;
    if (table_cost(sw, dw) + table_cost(sh, dh) > kResamplerTableBudget) return std::nullopt;
  }
  return std::uint64_t{channels} * dst_pixels;
}

std::optional<support::Bytes> resample_image(const ImageResampler& resampler, support::ByteView data,
                                             std::uint32_t width, std::uint32_t height, std::uint32_t target_width,
                                             std::uint32_t target_height, PixelFormat format, bool filtered) {
  const auto attempt = [&]() -> std::optional<support::Bytes> {
    const std::uint32_t ch = channels_of(format);
    const ResamplerSettings settings = filtered ? resampler.settings : kNearestResampler;
    const auto size = resample_output_size(width, height, target_width, target_height, ch, data.size(), filtered);
    if (!size || data.size() != std::uint64_t{ch} * width * height) return std::nullopt;
    const auto plan = ResamplePlan::create(ch, width, height, target_width, target_height, settings, ch == 4);
    if (!plan) return std::nullopt;
    std::uint64_t allowance = 0;
    if (filtered && width != target_width && height != target_height) {
      const std::uint64_t rows = std::max<std::uint64_t>(target_height, 4);
      if (rows * width > kMaxImageBufferPixels) return std::nullopt;
      allowance = rows * width * ch;
    }
    if (plan->scratch_size() > allowance) return std::nullopt;
    std::optional<support::Bytes> out = try_allocate(*size);
    std::optional<support::Bytes> scratch = try_allocate(plan->scratch_size());
    if (!out || !scratch) return std::nullopt;
    const ImageView source{data, width, height, std::size_t{width} * ch};
    const MutableImageView target{*out, target_width, target_height, std::size_t{target_width} * ch};
    if (!plan->run(source, target, *scratch)) return std::nullopt;
    return out;
  };
  std::optional<support::Bytes> out = attempt();
  if (!out) image_warning("Image resampling failed or exceeded its buffer limit; falling back to source data");
  return out;
}

std::optional<SnappedImage> snap_image_to_pixels(const bezier::Affine& t, std::uint32_t w, std::uint32_t h,
                                                 std::uint32_t tw, std::uint32_t th) {
  const double wd = w;
  const double hd = h;
  const auto sign = [](double v) { return v > 0 ? 1.0 : -1.0; };
  // Rounded edges must be finite, well inside the canvas range, and apart.
  const auto edges_ok = [](double p0, double p1) {
    const double hi = std::max(p0, p1);
    const double lo = std::min(p0, p1);
    return std::fabs(hi) < 1000000.0 && std::fabs(lo) < 1000000.0 && hi - lo >= 1;
  };
  double x0, x1, y0, y1;
  SnappedImage snapped;
  double width, height;
  if (std::fabs(t.b * wd) <= 0.01 && std::fabs(t.c * hd) <= 0.01) {
    x0 = std::floor(t.e + 0.5);
    x1 = std::floor(t.a * wd + t.e + 0.5);
    y0 = std::floor(t.f + 0.5);
    y1 = std::floor(t.d * hd + t.f + 0.5);
    if (!edges_ok(x0, x1) || !edges_ok(y0, y1)) return std::nullopt;
    width = std::fabs(x1 - x0);
    height = std::fabs(y1 - y0);
    snapped.transform = {sign(t.a), 0, 0, sign(t.d), t.a > 0 ? std::min(x0, x1) : std::max(x0, x1),
                         t.d > 0 ? std::min(y0, y1) : std::max(y0, y1)};
  } else if (std::fabs(t.a * wd) <= 0.01 && std::fabs(t.d * hd) <= 0.01) {
    x0 = std::floor(t.e + 0.5);
    x1 = std::floor(t.c * hd + t.e + 0.5);
    y0 = std::floor(t.f + 0.5);
    y1 = std::floor(t.b * wd + t.f + 0.5);
    if (!edges_ok(x0, x1) || !edges_ok(y0, y1)) return std::nullopt;
    width = std::fabs(y1 - y0);
    height = std::fabs(x1 - x0);
    snapped.transform = {0, sign(t.b), sign(t.c), 0, t.c > 0 ? std::min(x0, x1) : std::max(x0, x1),
                         t.b > 0 ? std::min(y0, y1) : std::max(y0, y1)};
  } else {
    return std::nullopt;
  }
  if (std::fabs(width - tw) > 1 || std::fabs(height - th) > 1) return std::nullopt;
  snapped.width = static_cast<std::uint32_t>(width);
  snapped.height = static_cast<std::uint32_t>(height);
  return snapped;
}

std::uint8_t premultiply_sample(std::uint8_t c, std::uint8_t a) {
  return premultiply_table().value[std::size_t{a} * 256 + c];
}

void premultiply_rgba(std::span<std::uint8_t> buffer) {
  const PremultiplyTable& table = premultiply_table();
  const std::size_t whole = buffer.size() / 4 * 4;
  for (std::size_t i = 0; i < whole; i += 4) {
    const std::uint8_t a = buffer[i + 3];
    const std::uint8_t* row = table.value.data() + std::size_t{a} * 256;
    buffer[i] = row[buffer[i]];
    buffer[i + 1] = row[buffer[i + 1]];
    buffer[i + 2] = row[buffer[i + 2]];
    buffer[i + 3] = premultiplied_alpha(a);
  }
}

}  // namespace sarnitex::maldrin
