#include "fennic_cpu/painters.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "fennic_cpu/gradient_kernels.hpp"
#include "fennic_cpu/image_kernels.hpp"

namespace sarnitex::fennic_cpu {

namespace fc = fennic_common;
using fc::internal_error;

namespace {

std::uint64_t sat_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return ~std::uint64_t{0};
  return static_cast<std::uint64_t>(v);
}

std::uint8_t byte_of(float v) {
  const float x = v * 255.0f + 0.5f;
  if (!(x > 0.0f)) return 0;
  if (x >= 255.0f) return 255;
  return static_cast<std::uint8_t>(x);
}

}  // namespace

std::uint32_t color_table_size(const std::vector<fc::ColorSegment>& segments) {
  std::uint64_t n = segments.size() <= 1 ? 256 : segments.size() == 2 ? 512 : 1024;
  float start = 0;
  for (const auto& s : segments) {
    std::uint64_t need = sat_u64(static_cast<double>(std::ceil(1.0f / (s.end - start))));
    need = need < 2 ? 1 : std::bit_ceil(std::min<std::uint64_t>(need, 4096));
    n = std::max(n, need);
    start = s.end;
  }
  return static_cast<std::uint32_t>(n);
}

std::vector<std::array<float, 4>> build_color_table(const std::vector<fc::ColorSegment>& segments) {
  const std::uint32_t n = color_table_size(segments);
  std::vector<std::array<float, 4>> out(n, std::array<float, 4>{0, 0, 0, 0});
  const float inv = 1.0f / static_cast<float>(n - 1);
  std::uint64_t from = 0;
  for (const auto& s : segments) {
    const std::uint64_t to = std::min<std::uint64_t>(sat_u64(static_cast<double>(s.end * static_cast<float>(n))), n);
    for (std::uint64_t j = from; j < to; ++j) {
      const float t = static_cast<float>(j) * inv;
      std::array<float, 4> c;
      for (int k = 0; k < 4; ++k) c[k] = s.bias[k] + s.slope[k] * t;
      if (s.premultiply_after) c = {c[0] * c[3], c[1] * c[3], c[2] * c[3], c[3]};
      const float a = std::isnan(c[3]) ? c[3] : std::min(c[3], 1.0f);
      for (int k = 0; k < 3; ++k) c[k] = std::isnan(c[k]) ? a : std::min({c[k], 1.0f, a});
      c[3] = a;
      out[j] = c;
    }
    from = std::max(from, to);
  }
  return out;
}

void paint_gradient(fc::Level level, const fc::GradientEntry& g, double x0, double y0, float* positions,
                    std::uint8_t* out, std::size_t cols) {
  detail::GradientParams p;
  const bezier::Point start = g.transform.apply({x0, y0});
  p.start_x = start.x;
  p.start_y = start.y;
  p.x_step[0] = g.x_step[0], p.x_step[1] = g.x_step[1];
  p.y_step[0] = g.y_step[0], p.y_step[1] = g.y_step[1];
  p.extend = static_cast<std::uint8_t>(g.extend);
  bool float_table = false;
  if (std::holds_alternative<fc::ShapeLinear>(g.shape)) {
    p.kind = detail::GradientParams::Linear;
  } else if (const auto* c = std::get_if<fc::ShapeConcentric>(&g.shape)) {
    p.kind = detail::GradientParams::Concentric;
    p.p0 = c->bias, p.p1 = c->scale;
  } else if (const auto* b = std::get_if<fc::ShapeBand>(&g.shape)) {
    p.kind = detail::GradientParams::Band;
    p.p0 = b->r_squared;
    float_table = true;
  } else if (const auto* f = std::get_if<fc::ShapeFocal>(&g.shape)) {
    p.kind = detail::GradientParams::Focal;
    p.p0 = f->focus.r1, p.p1 = f->focus.focus_x, p.p2 = f->inv_r1;
    p.swapped = f->focus.swapped;
    float_table = !(f->focus.r1 > 1.0f && std::fabs(1.0f - f->focus.r1) > 1.0f / 4096.0f);
  } else {
    const auto& s = std::get<fc::ShapeSweep>(g.shape);
    p.kind = detail::GradientParams::Sweep;
    p.p0 = s.start_angle, p.p1 = s.inv_sweep;
  }
  const auto& k = detail::gradient_kernels(level);
  const std::size_t n = cols * 4;
  k.positions(&p, positions, cols);
  if (!float_table) {
    const auto& table = g.table_u8->get_or_init([&] {
      const auto f = build_color_table(g.segments);
      fc::ColorTableU8 t(f.size());
      for (std::size_t i = 0; i < f.size(); ++i)
        t[i] = {byte_of(f[i][0]), byte_of(f[i][1]), byte_of(f[i][2]), byte_of(f[i][3])};
      return t;
    });
    if (!k.paint_u8(positions, n, p.extend, reinterpret_cast<const std::uint8_t*>(table.data()),
                    static_cast<std::uint32_t>(table.size()), out))
      internal_error("index out of bounds: a gradient position past its colour table");
    return;
  }
  const auto& table = g.table_f32->get_or_init([&] { return build_color_table(g.segments); });
  k.paint_f32(positions, n, p.extend, reinterpret_cast<const float*>(table.data()),
              static_cast<std::uint32_t>(table.size()), out);
  if (g.may_be_undefined) k.clear_undefined(positions, n, out);
}

namespace {

detail::ImageParams image_params(const fc::ImageEntry& img, const fc::Pixmap& pixmap, double x0, double y0) {
  if (pixmap.width == 0 || pixmap.height == 0 || pixmap.data.size() < std::size_t{pixmap.width} * pixmap.height)
    internal_error("an image paint has no pixels");
  detail::ImageParams p;
  p.pixels = reinterpret_cast<const std::uint8_t*>(pixmap.data.data());
  p.width = pixmap.width;
  p.height = pixmap.height;
  const bezier::Affine& t = img.transform;
  p.pos_x = (x0 * t.a + y0 * t.c) + t.e;
  p.pos_y = (x0 * t.b + y0 * t.d) + t.f;
  p.x_step[0] = img.x_step[0], p.x_step[1] = img.x_step[1];
  p.y_step[0] = img.y_step[0], p.y_step[1] = img.y_step[1];
  p.x_extend = static_cast<std::uint8_t>(img.x_extend);
  p.y_extend = static_cast<std::uint8_t>(img.y_extend);
  return p;
}

// Whether the image's axes stay (within 1/4096 of a pixel per step) along
// the device axes.
bool axis_aligned(const fc::ImageEntry& img) {
  constexpr float kCross = 1.0f / 4096.0f;
  return std::fabs(static_cast<float>(img.y_step[0])) <= kCross && std::fabs(static_cast<float>(img.x_step[1])) <= kCross;
}

[[noreturn]] void sample_failed() { internal_error("index out of bounds: an image sample outside its pixmap"); }

}  // namespace

void paint_image(fc::Level level, const fc::ImageEntry& img, const fc::Pixmap& pixmap, double x0, double y0,
                 std::uint8_t* out, std::size_t cols) {
  const detail::ImageParams p = image_params(img, pixmap, x0, y0);
  const bool aligned = axis_aligned(img);
  const auto& k = detail::image_kernels(level);
  bool ok;
  switch (img.quality) {
    case fc::SamplingQuality::Nearest: ok = aligned ? k.aligned_nearest(&p, out, cols) : k.nearest(&p, out, cols); break;
    case fc::SamplingQuality::Bilinear:
      ok = aligned ? k.aligned_bilinear(&p, out, cols) : k.bilinear(&p, out, cols);
      break;
    default: ok = k.bicubic(&p, out, cols); break;
  }
  if (!ok) sample_failed();
}

bool paint_image_rows(fc::Level level, const fc::ImageEntry& img, const fc::Pixmap& pixmap, double x0, double y0,
                      std::uint8_t* const rows[4], std::size_t cols) {
  if (!axis_aligned(img)) return false;
  const bool nearest = img.quality == fc::SamplingQuality::Nearest;
  if (!nearest && img.quality != fc::SamplingQuality::Bilinear) return false;
  const detail::ImageParams p = image_params(img, pixmap, x0, y0);
  const auto& k = detail::image_kernels(level);
  if (!(nearest ? k.aligned_nearest_rows(&p, rows, cols) : k.aligned_bilinear_rows(&p, rows, cols))) sample_failed();
  return true;
}

}  // namespace sarnitex::fennic_cpu
