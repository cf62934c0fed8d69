#pragma once
// Coverage images for tests and test tools: strip lists drawn into images,
// and an exact coverage oracle in double precision.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "fennic_common/strip.hpp"
#include "fennic_common/types.hpp"

namespace sarnitex::fennic_common::testing {

// A width x height coverage image, one byte per pixel, row by row.
struct Coverage {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::vector<std::uint8_t> px;

  Coverage(std::uint16_t w, std::uint16_t h) : width(w), height(h), px(std::size_t{w} * h) {}
  std::uint8_t at(int x, int y) const { return px[std::size_t(y) * width + x]; }
  std::uint8_t& at(int x, int y) { return px[std::size_t(y) * width + x]; }
};

// Composites one strip list onto an image as a + b (1 - a), visiting only
// the pixels the list covers (pixels outside the image are ignored).
inline void composite_strips(Coverage& img, std::span<const Strip> strips, std::span<const std::uint8_t> alphas) {
  auto put = [&](std::uint32_t x, std::uint32_t y, std::uint8_t a) {
    if (x >= img.width || y >= img.height) return;
    std::uint8_t& b = img.at(int(x), int(y));
    b = static_cast<std::uint8_t>(a + (unsigned{b} * (255u - a) + 127) / 255);
  };
  std::uint32_t prev_end = 0;
  std::int32_t row = -1;
  for (std::size_t i = 0; i < strips.size(); ++i) {
    const Strip& s = strips[i];
    if (int(s.strip_y()) != row) {
      row = s.strip_y();
      prev_end = 0;
    }
    const std::uint32_t gap_end = s.is_terminator() ? img.width : s.x;
    if (s.fill_gap())
      for (std::uint32_t x = prev_end; x < gap_end && x < img.width; ++x)
        for (std::uint32_t r = 0; r < 4; ++r) put(x, s.y + r, 255);
    if (s.is_terminator() || i + 1 >= strips.size()) continue;
    const std::uint32_t w = (strips[i + 1].alpha_idx() - s.alpha_idx()) / 4;
    for (std::uint32_t c = 0; c < w; ++c)
      for (std::uint32_t r = 0; r < 4; ++r) put(s.x + c, s.y + r, alphas[s.alpha_idx() + 4 * c + r]);
    prev_end = s.x + w;
  }
}

// Draws one strip list into an empty image.
inline Coverage strips_to_coverage(std::span<const Strip> strips, std::span<const std::uint8_t> alphas,
                                   std::uint16_t width, std::uint16_t height) {
  Coverage img(width, height);
  composite_strips(img, strips, alphas);
  return img;
}

// The exact coverage of f32 lines: the winding number integrated over each
// pixel in double precision, folded by the fill rule.
inline Coverage exact_coverage(std::span<const Line> lines, FillRule rule, std::uint16_t width, std::uint16_t height) {
  const std::size_t w = width;
  std::vector<double> area(w * height, 0.0), cum((w + 1) * height, 0.0);
  for (const Line& l : lines) {
    const double x0 = l.p0.x, y0 = l.p0.y, x1 = l.p1.x, y1 = l.p1.y;
    if (y0 == y1 || !std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) continue;
    const double sign = y0 > y1 ? 1.0 : -1.0;
    const double ty = std::min(y0, y1), by = std::max(y0, y1);
    const double tx = y0 < y1 ? x0 : x1, bx = y0 < y1 ? x1 : x0;
    const double ry0 = std::max(ty, 0.0), ry1 = std::min(by, double(height));
    auto x_at = [&](double y) { return tx + (bx - tx) * ((y - ty) / (by - ty)); };
    for (int r = int(std::floor(ry0)); r < int(std::ceil(ry1)); ++r) {
      const double ya = std::max(ry0, double(r)), yb = std::min(ry1, double(r) + 1);
      if (!(yb > ya)) continue;
      double xa = x_at(ya), xb = x_at(yb);
      // Split at integer x so each piece lies in one pixel column.
      double ys[2] = {ya, yb}, xs[2] = {xa, xb};
      const double lo = std::min(xa, xb), hi = std::max(xa, xb);
      std::vector<double> cuts{0.0, 1.0};
      for (double k = std::max(std::floor(lo) + 1, 0.0); k < hi && k <= double(width); k += 1)
        cuts.push_back((k - xa) / (xb - xa));
      std::sort(cuts.begin(), cuts.end());
      for (std::size_t j = 0; j + 1 < cuts.size(); ++j) {
        const double t0 = cuts[j], t1 = cuts[j + 1];
        const double pya = ys[0] + (ys[1] - ys[0]) * t0, pyb = ys[0] + (ys[1] - ys[0]) * t1;
        const double pxa = xs[0] + (xs[1] - xs[0]) * t0, pxb = xs[0] + (xs[1] - xs[0]) * t1;
        const double dy = (pyb - pya) * sign;
        const double mid = 0.5 * (pxa + pxb);
        const double k = std::floor(mid);
        if (k >= double(width)) continue;
        std::size_t first_full;
        if (k < 0) {
          first_full = 0;
        } else {
          const auto c = std::size_t(k);
          area[std::size_t(r) * w + c] += dy * (k + 1 - mid);
          first_full = c + 1;
        }
        cum[std::size_t(r) * (w + 1) + first_full] += dy;
      }
    }
  }
  Coverage img(width, height);
  for (std::size_t r = 0; r < height; ++r) {
    double run = 0;
    for (std::size_t c = 0; c < w; ++c) {
      run += cum[r * (w + 1) + c];
      const double wn = area[r * w + c] + run;
      double v;
      if (rule == FillRule::NonZero)
        v = std::min(std::fabs(wn), 1.0);
      else
        v = std::min(std::fabs(wn - 2 * std::floor(wn * 0.5 + 0.5)), 1.0);
      img.px[r * w + c] = std::uint8_t(std::min(255.0, v * 255 + 0.5));
    }
  }
  return img;
}

}  // namespace sarnitex::fennic_common::testing
