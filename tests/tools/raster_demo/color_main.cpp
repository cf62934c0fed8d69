// raster_demo's colour mode: renders a colour scene with the rasteriser or
// cairo, writes it as PNG or PAM (un-premultiplied RGBA) and compares.
#include "color_main.hpp"

#include <cairo.h>
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "color_scenes.hpp"

namespace sarnitex::raster_demo {

namespace {

using color::Picture;

// Premultiplied RGBA composited over white, one byte per channel.
std::vector<std::uint8_t> over_white(const Picture& p) {
  std::vector<std::uint8_t> out(p.px.size() / 4 * 3);
  for (std::size_t i = 0, j = 0; i < p.px.size(); i += 4, j += 3)
    for (int c = 0; c < 3; ++c) {
      const unsigned v = p.px[i + c] + (255u * (255u - p.px[i + 3]) + 127) / 255;
      out[j + c] = static_cast<std::uint8_t>(std::min(255u, v));
    }
  return out;
}

std::vector<std::uint8_t> unpremultiplied(const Picture& p) {
  std::vector<std::uint8_t> out(p.px.size());
  for (std::size_t i = 0; i < p.px.size(); i += 4) {
    const unsigned a = p.px[i + 3];
    for (int c = 0; c < 3; ++c)
      out[i + c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (p.px[i + c] * 255u + a / 2) / a));
    out[i + 3] = static_cast<std::uint8_t>(a);
  }
  return out;
}

bool write_picture(const Picture& p, const std::string& path) {
  const auto rgba = unpremultiplied(p);
  if (path.size() >= 4 && path.substr(path.size() - 4) == ".pam") {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", p.width, p.height);
    const bool ok = std::fwrite(rgba.data(), 1, rgba.size(), f) == rgba.size();
    return std::fclose(f) == 0 && ok;
  }
  // cairo writes ARGB32 as un-premultiplied RGBA PNG.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, p.width, p.height);
  unsigned char* d = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* q = &p.px[(std::size_t(y) * p.width + x) * 4];
      const std::uint32_t v = std::uint32_t{q[3]} << 24 | std::uint32_t{q[0]} << 16 | std::uint32_t{q[1]} << 8 | q[2];
      std::memcpy(d + std::size_t(y) * stride + 4 * x, &v, 4);
    }
  cairo_surface_mark_dirty(s);
  const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

}  // namespace

bool is_color_scene(const std::string& name) { return color::make_scene(name, std::nullopt).has_value(); }

void list_color_scenes() {
  for (const auto& n : color::scene_names()) {
    const auto s = color::make_scene(n, std::nullopt);
    std::printf("%s%s colour%s\n", n.c_str(), s && s->peer ? " peer" : "", s && s->image ? " image" : "");
  }
}

int run_color(const ColorOptions& o) {
  const auto scene = color::make_scene(o.scene, o.size);
  if (!scene) {
    std::fprintf(stderr, "raster_demo: no scene named %s\n", o.scene.c_str());
    return 1;
  }
  const auto ours = color::render_ours(*scene, o.level);
  if (o.stats)
    std::printf("coverage_full=%d counted_bytes=%llu\n", ours.coverage_full ? 1 : 0,
                static_cast<unsigned long long>(ours.counted_bytes));
  if (o.compare == "cairo") {
    const auto a = over_white(ours.picture), b = over_white(color::render_cairo(*scene));
    double sum = 0;
    std::size_t over = 0;
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); i += 3) {
      int px = 0;
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(int(a[i + c]) - int(b[i + c]));
        sum += d;
        px = std::max(px, d);
      }
      over += px > 32;
      worst = std::max(worst, px);
    }
    const double n = double(std::max<std::size_t>(a.size() / 3, 1));
    std::printf("scene=%s level=%s mae=%.2f over32=%.2f%% max=%d\n", scene->name.c_str(), o.level.name(),
                sum / (3 * n), 100.0 * over / n, worst);
  } else if (o.compare == "levels") {
    using fennic_common::Level;
    if (!Level::supported(Level::Sse4_2) || !Level::supported(Level::Avx2)) {
      std::fprintf(stderr, "raster_demo: this processor lacks a level to compare\n");
      return 1;
    }
    const auto fb = color::render_ours(*scene, Level::Fallback).picture;
    const auto s4 = color::render_ours(*scene, Level::Sse4_2).picture;
    const auto a2 = color::render_ours(*scene, Level::Avx2).picture;
    std::size_t diff = 0;
    for (std::size_t i = 0; i < fb.px.size(); i += 4) diff += std::memcmp(&fb.px[i], &a2.px[i], 4) != 0;
    const double total = double(std::max<std::size_t>(fb.px.size() / 4, 1));
    std::printf("fallback=sse42 %s avx2_differing=%.3f%%\n", fb.px == s4.px ? "identical" : "different",
                100.0 * diff / total);
  }
  if (!o.out.empty()) {
    const Picture p = o.cairo ? color::render_cairo(*scene) : ours.picture;
    if (!write_picture(p, o.out)) {
      std::fprintf(stderr, "raster_demo: cannot write %s\n", o.out.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace sarnitex::raster_demo
