// raster_demo: a test-only program that draws scenes and fonts' glyphs as
// coverage images with the rasteriser's coarse stage, and colour scenes
// with the whole rasteriser, next to cairo's.
//
//   raster_demo --list
//   raster_demo (--scene NAME | --font FILE [--size PX]) [--level fallback|sse42|avx2]
//               [--renderer cairo] [--out x.png|x.pgm]
//               [--compare cairo|levels|oracle] [--dump strips] [--stats]
//   raster_demo --scene COLOUR-SCENE [--level L] [--size WxH] [--renderer cairo]
//               [--out x.png|x.pam] [--compare cairo|levels] [--stats]
#include <cairo.h>
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fennic_common/clip.hpp"
#include "fennic_common/strip_generator.hpp"
#include "fennic_common/testing_coverage.hpp"
#include "cairo_render.hpp"
#include "color_main.hpp"
#include "scenes.hpp"

namespace fc = sarnitex::fennic_common;
namespace rd = sarnitex::raster_demo;
using fc::testing::Coverage;

namespace {

struct Stats {
  std::size_t lines = 0, tiles = 0, strips = 0, bytes = 0;
};

// a + b (1 - a), in bytes.
void composite(Coverage& dst, const Coverage& src) {
  for (std::size_t i = 0; i < dst.px.size(); ++i) {
    const unsigned a = src.px[i], b = dst.px[i];
    dst.px[i] = static_cast<std::uint8_t>(a + (b * (255 - a) + 127) / 255);
  }
}

fc::RectU16 lines_bbox(const std::vector<fc::Line>& lines, fc::RectU16 within) {
  float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
  for (const auto& l : lines)
    for (const auto& p : {l.p0, l.p1}) {
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
  auto clamp = [](float v, std::uint16_t lo, std::uint16_t hi) {
    return static_cast<std::uint16_t>(std::max<float>(lo, std::min<float>(hi, v)));
  };
  if (lines.empty()) return {within.x0, within.y0, within.x0, within.y0};
  return {clamp(std::floor(x0), within.x0, within.x1), clamp(std::floor(y0), within.y0, within.y1),
          clamp(std::ceil(x1), within.x0, within.x1), clamp(std::ceil(y1), within.y0, within.y1)};
}

struct Rendered {
  Coverage image;
  Coverage oracle;
  std::vector<std::string> dump;
  Stats stats;
  // Every path's strips and bytes, for comparing levels.
  std::vector<std::vector<fc::Strip>> strips;
  std::vector<std::vector<std::uint8_t>> alphas;
};

Rendered render_ours(const rd::Scene& scene, fc::Level level, bool want_oracle, bool want_dump) {
  Rendered out{Coverage(scene.width, scene.height), Coverage(scene.width, scene.height), {}, {}, {}, {}};
  fc::StripGenerator g(scene.width, scene.height, level);
  fc::ClipContext clips;
  fc::StripStorage store;
  const fc::RectU16 canvas{0, 0, scene.width, scene.height};
  // The oracle's clips: exact coverages multiplied the way clips intersect.
  std::vector<Coverage> oracle_clips;
  auto oracle_of = [&](fc::FillRule rule, std::optional<std::uint8_t> thr) {
    Coverage c = fc::testing::exact_coverage(g.line_buf, rule, scene.width, scene.height);
    if (thr)
      for (auto& v : c.px) v = v >= *thr ? 255 : 0;
    if (!oracle_clips.empty())
      for (std::size_t i = 0; i < c.px.size(); ++i)
        c.px[i] = static_cast<std::uint8_t>((unsigned{oracle_clips.back().px[i]} * c.px[i] + 255) >> 8);
    return c;
  };
  for (const auto& item : scene.items) {
    const auto clip = clips.current();
    const fc::RectU16 roi = clip ? clip->bbox : canvas;
    store.clear();
    if (std::holds_alternative<rd::PopClip>(item.op)) {
      clips.pop();
      if (want_oracle) oracle_clips.pop_back();
      continue;
    }
    if (const auto* pc = std::get_if<rd::PushClip>(&item.op)) {
      clips.begin_push();
      g.fill_path(item.path.elements(), item.transform, pc->rule, roi, std::nullopt, clips.temp_storage, clip);
      clips.finish_push(lines_bbox(g.line_buf, roi));
      if (want_oracle) oracle_clips.push_back(oracle_of(pc->rule, std::nullopt));
      continue;
    }
    fc::FillRule rule = fc::FillRule::NonZero;
    if (const auto* f = std::get_if<rd::Fill>(&item.op)) {
      rule = f->rule;
      g.fill_path(item.path.elements(), item.transform, rule, roi, item.aliasing, store, clip);
    } else {
      g.stroke_path(item.path.elements(), std::get<rd::StrokeWith>(item.op).style, item.transform, roi, item.aliasing,
                    store, clip);
    }
    out.stats.lines += g.line_buf.size();
    out.stats.tiles += g.tiles.tile_buf.size();
    out.stats.strips += store.strips.size();
    out.stats.bytes += store.alphas.size();
    fc::testing::composite_strips(out.image, store.strips, store.alphas);
    if (want_oracle) composite(out.oracle, oracle_of(rule, item.aliasing));
    out.strips.push_back(store.strips);
    out.alphas.push_back(store.alphas);
    if (want_dump) {
      for (std::size_t i = 0; i < store.strips.size(); ++i) {
        const auto& s = store.strips[i];
        const unsigned w = s.is_terminator() || i + 1 >= store.strips.size()
                               ? 0
                               : (store.strips[i + 1].alpha_idx() - s.alpha_idx()) / 4;
        out.dump.push_back(fmt::format("{} {} {} {} {}", s.y, s.x, w, s.fill_gap() ? 1 : 0, s.alpha_idx()));
      }
    }
  }
  return out;
}

Coverage render_cairo(const rd::Scene& scene) {
  Coverage out(scene.width, scene.height);
  const std::vector<std::uint8_t> a8 = rd::cairo_coverage(scene);
  out.px = a8;
  return out;
}

bool write_image(const Coverage& img, const std::string& path) {
  if (path.size() >= 4 && path.substr(path.size() - 4) == ".pgm") {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P5\n%d %d\n255\n", img.width, img.height);
    const bool ok = std::fwrite(img.px.data(), 1, img.px.size(), f) == img.px.size();
    return std::fclose(f) == 0 && ok;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, img.width, img.height);
  unsigned char* d = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const std::uint32_t v = 255 - img.at(x, y);
      std::uint32_t px = v << 16 | v << 8 | v;
      std::memcpy(d + std::size_t(y) * stride + 4 * x, &px, 4);
    }
  cairo_surface_mark_dirty(s);
  const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

std::string pct(double v) { return fmt::format("{:.3f}%", v); }

int usage() {
  std::fprintf(stderr,
               "usage: raster_demo --list\n"
               "       raster_demo (--scene NAME | --font FILE [--size PX]) [--level fallback|sse42|avx2]\n"
               "                   [--renderer cairo] [--out x.png|x.pgm] [--compare cairo|levels|oracle]\n"
               "                   [--dump strips] [--stats]\n"
               "       raster_demo --scene COLOUR-SCENE [--level L] [--size WxH] [--renderer cairo]\n"
               "                   [--out x.png|x.pam] [--compare cairo|levels] [--stats]\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> scene_name, font, out, compare, dump, renderer;
  double size = 13;
  std::optional<std::pair<int, int>> size_wh;
  bool stats = false, list = false;
  std::optional<fc::Level> level;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (a == "--list") {
      list = true;
    } else if (a == "--stats") {
      stats = true;
    } else if (a == "--scene" || a == "--font" || a == "--out" || a == "--compare" || a == "--dump" ||
               a == "--renderer" || a == "--size" || a == "--level") {
      const auto v = next();
      if (!v) return usage();
      if (a == "--scene") scene_name = v;
      if (a == "--font") font = v;
      if (a == "--out") out = v;
      if (a == "--compare") compare = v;
      if (a == "--dump") dump = v;
      if (a == "--renderer") renderer = v;
      if (a == "--size") {
        int w = 0, h = 0;
        if (v->find('x') != std::string::npos) {
          if (std::sscanf(v->c_str(), "%dx%d", &w, &h) != 2 || w < 1 || h < 1 || w > 65535 || h > 65535)
            return usage();
          size_wh = std::make_pair(w, h);
        } else {
          size = std::atof(v->c_str());
        }
      }
      if (a == "--level") {
        if (*v == "fallback")
          level = fc::Level::Fallback;
        else if (*v == "sse42")
          level = fc::Level::Sse4_2;
        else if (*v == "avx2")
          level = fc::Level::Avx2;
        else
          return usage();
      }
    } else {
      return usage();
    }
  }
  if (list) {
    for (const auto& n : rd::scene_names()) {
      const auto s = rd::make_scene(n);
      std::printf("%s%s\n", n.c_str(), s && s->peer ? " peer" : "");
    }
    rd::list_color_scenes();
    return 0;
  }
  if (scene_name && rd::is_color_scene(*scene_name)) {
    if (font || dump || (compare && *compare == "oracle") || (renderer && *renderer != "cairo")) return usage();
    const fc::Level lvl = level.value_or(fc::Level::detect());
    if (!fc::Level::supported(lvl)) {
      std::fprintf(stderr, "raster_demo: this processor lacks level %s\n", lvl.name());
      return 1;
    }
    if (compare && *compare != "cairo" && *compare != "levels") return usage();
    return rd::run_color({*scene_name, lvl, size_wh, out.value_or(""), compare.value_or(""), renderer.has_value(),
                          stats});
  }
  if (scene_name.has_value() == font.has_value()) return usage();
  if (compare && *compare != "cairo" && *compare != "levels" && *compare != "oracle") return usage();
  if (dump && *dump != "strips") return usage();
  if (renderer && *renderer != "cairo") return usage();
  if (!(size > 0 && size < 2000)) return usage();

  std::optional<rd::Scene> scene;
  if (font) {
    scene = rd::font_scene(*font, size);
    if (!scene) {
      std::fprintf(stderr, "raster_demo: cannot read font %s\n", font->c_str());
      return 2;
    }
  } else {
    scene = rd::make_scene(*scene_name);
    if (!scene) {
      std::fprintf(stderr, "raster_demo: no scene named %s\n", scene_name->c_str());
      return 1;
    }
  }
  const fc::Level lvl = level.value_or(fc::Level::detect());
  if (!fc::Level::supported(lvl)) {
    std::fprintf(stderr, "raster_demo: this processor lacks level %s\n", lvl.name());
    return 1;
  }
  const std::string label = font ? fmt::format("font:{}@{}", *font, size) : scene->name;

  const Rendered ours = render_ours(*scene, lvl, compare == std::optional<std::string>("oracle"), dump.has_value());
  if (dump)
    for (const auto& line : ours.dump) std::printf("%s\n", line.c_str());
  if (stats)
    std::printf("lines=%zu tiles=%zu strips=%zu bytes=%zu\n", ours.stats.lines, ours.stats.tiles, ours.stats.strips,
                ours.stats.bytes);

  if (compare == std::optional<std::string>("cairo")) {
    const Coverage theirs = render_cairo(*scene);
    double sum = 0;
    std::size_t over = 0;
    int worst = 0;
    for (std::size_t i = 0; i < theirs.px.size(); ++i) {
      const int d = std::abs(int(ours.image.px[i]) - int(theirs.px[i]));
      sum += d;
      over += d > 32;
      worst = std::max(worst, d);
    }
    const double n = double(std::max<std::size_t>(theirs.px.size(), 1));
    std::printf("scene=%s level=%s mae=%.2f over32=%.2f%% max=%d\n", label.c_str(), lvl.name(), sum / n,
                100.0 * over / n, worst);
  } else if (compare == std::optional<std::string>("levels")) {
    if (!fc::Level::supported(fc::Level::Sse4_2) || !fc::Level::supported(fc::Level::Avx2)) {
      std::fprintf(stderr, "raster_demo: this processor lacks a level to compare\n");
      return 1;
    }
    const Rendered fb = render_ours(*scene, fc::Level::Fallback, false, false);
    const Rendered s4 = render_ours(*scene, fc::Level::Sse4_2, false, false);
    const Rendered a2 = render_ours(*scene, fc::Level::Avx2, false, false);
    const bool same = fb.strips == s4.strips && fb.alphas == s4.alphas && fb.image.px == s4.image.px;
    std::size_t diff = 0;
    const std::size_t total = fb.image.px.size();
    for (std::size_t i = 0; i < total; ++i) diff += fb.image.px[i] != a2.image.px[i];
    std::printf("fallback=sse42 %s avx2_differing=%s\n", same ? "identical" : "different",
                pct(total ? 100.0 * diff / total : 0).c_str());
  } else if (compare == std::optional<std::string>("oracle")) {
    int worst = 0;
    std::size_t over = 0;
    for (std::size_t i = 0; i < ours.image.px.size(); ++i) {
      const int d = std::abs(int(ours.image.px[i]) - int(ours.oracle.px[i]));
      worst = std::max(worst, d);
      over += d > 1;
    }
    std::printf("max=%d over1=%zu\n", worst, over);
  }

  if (out) {
    const Coverage& img = renderer ? render_cairo(*scene) : ours.image;
    if (!write_image(img, *out)) {
      std::fprintf(stderr, "raster_demo: cannot write %s\n", out->c_str());
      return 1;
    }
  }
  return 0;
}
