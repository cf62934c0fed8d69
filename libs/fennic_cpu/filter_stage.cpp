#include "fennic_cpu/filter_stage.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

namespace sarnitex::fennic_cpu {

namespace fc = fennic_common;
using fc::internal_error;

namespace {

using Px = std::array<std::uint32_t, 4>;

Px unpack(std::uint32_t v) { return {v & 255, (v >> 8) & 255, (v >> 16) & 255, v >> 24}; }
std::uint32_t pack(const Px& p) { return p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24; }

std::uint8_t unit_byte(float v) {
  const float x = v * 255.0f + 0.5f;
  if (!(x > 0.0f)) return 0;
  return x >= 255.0f ? 255 : static_cast<std::uint8_t>(x);
}

// The index that a sample at i of a line of `size` reads, or none for a
// transparent sample.
std::optional<std::int64_t> resolve(std::int64_t i, std::int64_t size, EdgeMode edge) {
  if (i >= 0 && i < size) return i;
  switch (edge) {
    case EdgeMode::Duplicate: return std::clamp<std::int64_t>(i, 0, size - 1);
    case EdgeMode::Wrap: return ((i % size) + size) % size;
    case EdgeMode::Mirror: {
      const std::int64_t m = ((i % (2 * size)) + 2 * size) % (2 * size);
      return m >= size ? 2 * size - 1 - m : m;
    }
    case EdgeMode::None: break;
  }
  return std::nullopt;
}

// A line of pixels read through the edge mode.
struct Line {
  const std::vector<Px>& px;
  EdgeMode edge;
  Px at(std::int64_t i) const {
    const auto j = resolve(i, static_cast<std::int64_t>(px.size()), edge);
    return j ? px[static_cast<std::size_t>(*j)] : Px{0, 0, 0, 0};
  }
};

// Reads line `k` (a row when `rows`, else a column) of length n from the
// buffer with stride `stride`.
void read_line(const std::vector<std::uint32_t>& buf, std::size_t stride, bool rows, std::size_t k, std::size_t n,
               std::vector<Px>& out) {
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = unpack(rows ? buf.at(k * stride + i) : buf.at(i * stride + k));
}

void write_px(std::vector<std::uint32_t>& buf, std::size_t stride, bool rows, std::size_t k, std::size_t i,
              const Px& p) {
  (rows ? buf.at(k * stride + i) : buf.at(i * stride + k)) = pack(p);
}

void decimate(std::vector<std::uint32_t>& buf, std::size_t stride, std::size_t w, std::size_t h, EdgeMode edge) {
  std::vector<Px> line;
  const std::size_t w2 = (w + 1) / 2, h2 = (h + 1) / 2;
  for (std::size_t y = 0; y < h; ++y) {
    read_line(buf, stride, true, y, w, line);
    const Line l{line, edge};
    for (std::size_t j = 0; j < w2; ++j) {
      const auto a = l.at(2 * std::int64_t(j) - 1), b = l.at(2 * j), c = l.at(2 * j + 1), d = l.at(2 * j + 2);
      Px o;
      for (int ch = 0; ch < 4; ++ch) o[ch] = (a[ch] + 3 * b[ch] + 3 * c[ch] + d[ch] + 4) >> 3;
      write_px(buf, stride, true, y, j, o);
    }
  }
  for (std::size_t x = 0; x < w2; ++x) {
    read_line(buf, stride, false, x, h, line);
    const Line l{line, edge};
    for (std::size_t j = 0; j < h2; ++j) {
      const auto a = l.at(2 * std::int64_t(j) - 1), b = l.at(2 * j), c = l.at(2 * j + 1), d = l.at(2 * j + 2);
      Px o;
      for (int ch = 0; ch < 4; ++ch) o[ch] = (a[ch] + 3 * b[ch] + 3 * c[ch] + d[ch] + 4) >> 3;
      write_px(buf, stride, false, x, j, o);
    }
  }
}

void upsample(std::vector<std::uint32_t>& buf, std::size_t stride, std::size_t w, std::size_t h, std::size_t w2,
              std::size_t h2, EdgeMode edge) {
  std::vector<Px> line;
  auto expand = [&](bool rows, std::size_t k, std::size_t n, std::size_t n2) {
    read_line(buf, stride, rows, k, n, line);
    const Line l{line, edge};
    for (std::size_t i = n; i-- > 0;) {
      const Px c = line[i], p = l.at(std::int64_t(i) - 1), q = l.at(std::int64_t(i) + 1);
      Px a, b;
      for (int ch = 0; ch < 4; ++ch) {
        a[ch] = (3 * c[ch] + p[ch] + 2) >> 2;
        b[ch] = (3 * c[ch] + q[ch] + 2) >> 2;
      }
      if (2 * i < n2) write_px(buf, stride, rows, k, 2 * i, a);
      if (2 * i + 1 < n2) write_px(buf, stride, rows, k, 2 * i + 1, b);
    }
  };
  for (std::size_t y = 0; y < h; ++y) expand(true, y, w, w2);
  for (std::size_t x = 0; x < w2; ++x) expand(false, x, h, h2);
}

std::uint32_t round_clamp(float v) {
  const float r = std::round(v);
  if (!(r > 0.0f)) return 0;
  return r >= 255.0f ? 255u : static_cast<std::uint32_t>(r);
}

}  // namespace

void offset_pixels(std::vector<std::uint32_t>& px, std::uint16_t width, std::uint16_t height, float dx, float dy) {
  auto shift = [](float v) -> std::int64_t {
    if (std::isnan(v)) return 0;
    const double r = std::round(static_cast<double>(v));
    return static_cast<std::int64_t>(std::clamp(r, -2147483648.0, 2147483647.0));
  };
  const std::int64_t sx = shift(dx), sy = shift(dy);
  if (sx == 0 && sy == 0) return;
  const std::int64_t w = width, h = height;
  // Rows and columns are walked from the side the pixels move towards, so
  // nothing is overwritten before it is read.
  for (std::int64_t k = 0; k < h; ++k) {
    const std::int64_t y = sy > 0 ? h - 1 - k : k;
    for (std::int64_t m = 0; m < w; ++m) {
      const std::int64_t x = sx > 0 ? w - 1 - m : m;
      const std::int64_t fx = x - sx, fy = y - sy;
      const bool inside = fx >= 0 && fx < w && fy >= 0 && fy < h;
      px.at(static_cast<std::size_t>(y * w + x)) = inside ? px[static_cast<std::size_t>(fy * w + fx)] : 0;
    }
  }
}

void gaussian_blur(std::vector<std::uint32_t>& px, std::uint16_t width, std::uint16_t height, FilterScratch& scratch,
                   const fc::BlurParams& blur, EdgeMode edge) {
  if (blur.kernel_size > blur.kernel.size()) internal_error("index out of bounds: a blur kernel past 13 weights");
  const std::size_t stride = width;
  if (scratch.pixels.empty() || scratch.width < width || scratch.height < height) {
    scratch.pixels.assign(std::size_t{width} * height, 0);
  }
  scratch.width = width;
  scratch.height = height;
  std::vector<std::pair<std::size_t, std::size_t>> sizes;
  std::size_t w = width, h = height;
  for (std::uint64_t i = 0; i < blur.n_decimations && (w > 1 || h > 1); ++i) {
    sizes.emplace_back(w, h);
    decimate(px, stride, w, h, edge);
    w = (w + 1) / 2, h = (h + 1) / 2;
  }
  const std::int64_t half = blur.kernel_size / 2;
  std::vector<Px> line;
  for (std::size_t y = 0; y < h; ++y) {
    read_line(px, stride, true, y, w, line);
    const Line l{line, edge};
    for (std::size_t x = 0; x < w; ++x) {
      float s[4] = {0, 0, 0, 0};
      for (std::int64_t i = 0; i < blur.kernel_size; ++i) {
        const Px p = l.at(std::int64_t(x) - half + i);
        for (int ch = 0; ch < 4; ++ch) s[ch] += blur.kernel[i] * static_cast<float>(p[ch]);
      }
      scratch.pixels.at(y * stride + x) = pack({round_clamp(s[0]), round_clamp(s[1]), round_clamp(s[2]), round_clamp(s[3])});
    }
  }
  for (std::size_t x = 0; x < w; ++x) {
    read_line(scratch.pixels, stride, false, x, h, line);
    const Line l{line, edge};
    for (std::size_t y = 0; y < h; ++y) {
      float s[4] = {0, 0, 0, 0};
      for (std::int64_t i = 0; i < blur.kernel_size; ++i) {
        const Px p = l.at(std::int64_t(y) - half + i);
        for (int ch = 0; ch < 4; ++ch) s[ch] += blur.kernel[i] * static_cast<float>(p[ch]);
      }
      px.at(y * stride + x) = pack({round_clamp(s[0]), round_clamp(s[1]), round_clamp(s[2]), round_clamp(s[3])});
    }
  }
  for (std::size_t i = sizes.size(); i-- > 0;) {
    const std::size_t w2 = std::min(sizes[i].first, 2 * w), h2 = std::min(sizes[i].second, 2 * h);
    upsample(px, stride, w, h, w2, h2, edge);
    w = w2, h = h2;
  }
}

void run_filter(const fc::InstantiatedFilter& filter, LayerBuffer& layer, FilterScratch& scratch) {
  if (const auto* f = std::get_if<fc::instantiated::Flood>(&filter)) {
    const auto& c = f->color;
    const std::uint32_t v =
        pack({unit_byte(c[0] * c[3]), unit_byte(c[1] * c[3]), unit_byte(c[2] * c[3]), unit_byte(c[3])});
    std::fill(layer.pixels.begin(), layer.pixels.end(), v);
  } else if (const auto* g = std::get_if<fc::instantiated::GaussianBlur>(&filter)) {
    if (g->blur.std_deviation > 0) gaussian_blur(layer.pixels, layer.width, layer.height, scratch, g->blur, g->edge_mode);
  } else if (const auto* o = std::get_if<fc::instantiated::Offset>(&filter)) {
    offset_pixels(layer.pixels, layer.width, layer.height, o->dx, o->dy);
  } else {
    const auto& d = std::get<fc::instantiated::DropShadow>(filter);
    std::vector<std::uint32_t> shadow = layer.pixels;
    offset_pixels(shadow, layer.width, layer.height, d.dx, d.dy);
    if (d.blur.std_deviation > 0) gaussian_blur(shadow, layer.width, layer.height, scratch, d.blur, d.edge_mode);
    auto byte = [](float v) { return static_cast<std::uint32_t>(std::clamp(std::round(v * 255.0f), 0.0f, 255.0f)); };
    const std::uint32_t cr = byte(d.color[0]), cg = byte(d.color[1]), cb = byte(d.color[2]);
    for (std::size_t i = 0; i < layer.pixels.size(); ++i) {
      const Px s0 = unpack(shadow[i]), a = unpack(layer.pixels[i]);
      const std::uint32_t C = byte(std::min(static_cast<float>(s0[3]) / 255.0f * d.color[3], 1.0f));
      const Px s{static_cast<std::uint32_t>((std::uint64_t{cr} * C * 32897) >> 23),
                 static_cast<std::uint32_t>((std::uint64_t{cg} * C * 32897) >> 23),
                 static_cast<std::uint32_t>((std::uint64_t{cb} * C * 32897) >> 23), C};
      Px out;
      for (int ch = 0; ch < 4; ++ch) {
        const float v = (static_cast<float>(s[ch]) / 255.0f * (1.0f - static_cast<float>(a[3]) / 255.0f) +
                         static_cast<float>(a[ch]) / 255.0f) * 255.0f;
        out[ch] = round_clamp(v);
      }
      layer.pixels[i] = pack(out);
    }
  }
}

std::expected<void, fc::FilterError> apply_filter(const fc::Filter& filter, LayerBuffer& layer, FilterScratch& scratch,
                                                  const bezier::Affine& transform) {
  auto prepared = fc::instantiate_filter(filter, transform);
  if (!prepared) return std::unexpected(prepared.error());
  run_filter(*prepared, layer, scratch);
  return {};
}

}  // namespace sarnitex::fennic_cpu
