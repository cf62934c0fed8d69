#include "scenes.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <random>

namespace sarnitex::raster_demo {
namespace {

using bezier::Affine;
using bezier::BezPath;
using bezier::Cap;
using bezier::Join;
using bezier::Point;
using fennic_common::FillRule;

BezPath polygon(const std::vector<Point>& pts) {
  BezPath p;
  p.move_to(pts[0]);
  for (std::size_t i = 1; i < pts.size(); ++i) p.line_to(pts[i]);
  p.close_path();
  return p;
}

BezPath star(Point c, double r, int n) {
  std::vector<Point> pts;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * (i * (n / 2)) / n - std::numbers::pi / 2;
    pts.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
  }
  return polygon(pts);
}

Item fill(BezPath p, FillRule rule = FillRule::NonZero, Affine t = {}) { return {std::move(p), t, Fill{rule}, {}}; }

Item stroke(BezPath p, bezier::Stroke s, Affine t = {}) { return {std::move(p), t, StrokeWith{std::move(s)}, {}}; }

bezier::Stroke style(double w, Join j = Join::Miter, Cap c = Cap::Butt, std::vector<double> dash = {},
                     double offset = 0) {
  bezier::Stroke s;
  s.width = w;
  s.join = j;
  s.start_cap = s.end_cap = c;
  s.dash_pattern = std::move(dash);
  s.dash_offset = offset;
  return s;
}

BezPath wave(double x0, double y, double len, double amp) {
  BezPath p;
  p.move_to({x0, y});
  p.curve_to({x0 + len / 3, y - amp}, {x0 + 2 * len / 3, y + amp}, {x0 + len, y});
  return p;
}

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Glyph outlines through FreeType, unhinted, y pointing down.
class FontOutlines {
 public:
  explicit FontOutlines(const std::string& file) {
    if (FT_Init_FreeType(&lib_) != 0) return;
    if (FT_New_Face(lib_, file.c_str(), 0, &face_) != 0) face_ = nullptr;
  }
  ~FontOutlines() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  bool ok() const { return face_ != nullptr; }
  long glyph_count() const { return face_->num_glyphs; }
  unsigned index_of(char32_t c) const { return FT_Get_Char_Index(face_, c); }

  // The glyph's outline at `size` pixels with its origin at (x, y); the
  // fill rule the outline asks for.
  bool glyph(unsigned index, double size, double x, double y, BezPath& out, FillRule& rule) {
    if (FT_Set_Char_Size(face_, 0, static_cast<FT_F26Dot6>(size * 64), 72, 72) != 0) return false;
    if (FT_Load_Glyph(face_, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
    if (face_->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    FT_Outline& o = face_->glyph->outline;
    rule = (o.flags & FT_OUTLINE_EVEN_ODD_FILL) != 0 ? FillRule::EvenOdd : FillRule::NonZero;
    struct Ctx {
      BezPath* p;
      double x, y;
      bool open = false;
      Point pt(const FT_Vector* v) const { return {x + v->x / 64.0, y - v->y / 64.0}; }
    } ctx{&out, x, y};
    FT_Outline_Funcs f{};
    f.move_to = [](const FT_Vector* to, void* u) {
      auto* c = static_cast<Ctx*>(u);
      if (c->open) c->p->close_path();
      c->p->move_to(c->pt(to));
      c->open = true;
      return 0;
    };
    f.line_to = [](const FT_Vector* to, void* u) {
      auto* c = static_cast<Ctx*>(u);
      c->p->line_to(c->pt(to));
      return 0;
    };
    f.conic_to = [](const FT_Vector* a, const FT_Vector* to, void* u) {
      auto* c = static_cast<Ctx*>(u);
      c->p->quad_to(c->pt(a), c->pt(to));
      return 0;
    };
    f.cubic_to = [](const FT_Vector* a, const FT_Vector* b, const FT_Vector* to, void* u) {
      auto* c = static_cast<Ctx*>(u);
      c->p->curve_to(c->pt(a), c->pt(b), c->pt(to));
      return 0;
    };
    if (FT_Outline_Decompose(&o, &f, &ctx) != 0) return false;
    if (ctx.open) out.close_path();
    return true;
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

Scene fills(bool nonzero) {
  Scene s{nonzero ? "fill_nonzero" : "fill_evenodd", true};
  const FillRule r = nonzero ? FillRule::NonZero : FillRule::EvenOdd;
  s.items.push_back(fill(star({70, 70}, 60, 5), r));
  s.items.push_back(fill(star({190, 70}, 55, 7), r));
  BezPath rings = BezPath::circle({70, 190}, 55);
  const BezPath inner = BezPath::circle({70, 190}, 30);
  for (const auto& el : inner.elements()) rings.push(el);
  s.items.push_back(fill(rings, r));
  s.items.push_back(fill(star({190, 190}, 50, 9), r, {1, 0.2, -0.3, 0.9, 10, 0}));
  return s;
}

Scene culled() {
  Scene s{"culled", true};
  s.items.push_back(fill(BezPath::circle({-20, 60}, 70)));
  s.items.push_back(fill(BezPath::circle({128, -30}, 60)));
  s.items.push_back(fill(BezPath::circle({290, 150}, 60)));
  s.items.push_back(fill(BezPath::circle({128, 300}, 70)));
  s.items.push_back(fill(polygon({{-100, 100}, {120, 130}, {-50, 200}}), FillRule::EvenOdd));
  s.items.push_back(fill(star({-10, 220}, 60, 7), FillRule::EvenOdd));
  return s;
}

Scene huge() {
  Scene s{"huge", true};
  s.items.push_back(fill(polygon({{-100000, 20}, {100000, 60}, {100000, 70.5}})));
  s.items.push_back(fill(polygon({{-50000, 200}, {60000, 180}, {60000, 240}}), FillRule::EvenOdd));
  s.items.push_back(fill(BezPath::circle({128, 50100}, 50000)));
  s.items.push_back(fill(polygon({{-80000, -90000}, {90, 250}, {200, -70000}})));
  return s;
}

Scene glyphs() {
  Scene s{"glyphs", true, 512, 160};
  FontOutlines f(kDejaVu);
  if (!f.ok()) return s;
  double x = 6;
  const std::u32string text = U"Sarnitex ég&@";
  for (double size : {9.0, 13.0, 40.0}) {
    x = 6;
    const double y = size == 40 ? 140 : (size == 13 ? 60 : 25);
    for (char32_t c : text) {
      BezPath p;
      FillRule rule;
      if (f.glyph(f.index_of(c), size, x, y, p, rule) && !p.empty()) s.items.push_back(fill(p, rule));
      x += size * 0.62;
    }
  }
  return s;
}

Scene hatching() {
  Scene s{"hatching", true};
  for (int i = -30; i < 60; ++i) {
    const double off = i * 7.3;
    s.items.push_back(stroke(polygon({{off, 0}, {off + 256, 256}}), style(0.6)));
  }
  for (int i = 0; i < 60; ++i) s.items.push_back(fill(BezPath::rect(i * 4.3 + 0.2, 0, i * 4.3 + 1.1, 256)));
  return s;
}

Scene circles() {
  Scene s{"circles", true};
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> pos(0, 256), rad(0.3, 40);
  for (int i = 0; i < 60; ++i) s.items.push_back(fill(BezPath::circle({pos(rng), pos(rng)}, rad(rng))));
  return s;
}

Scene rectangles() {
  Scene s{"rectangles", true};
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> p(-10, 266), d(0.2, 60);
  for (int i = 0; i < 50; ++i) {
    const double x = p(rng), y = p(rng);
    s.items.push_back(fill(BezPath::rect(x, y, x + d(rng), y + d(rng))));
  }
  s.items.push_back(fill(BezPath::rect(-20, -20, 40, 40), FillRule::NonZero, {0.8, 0.6, -0.6, 0.8, 128, 100}));
  return s;
}

Scene nested_clips() {
  Scene s{"nested_clips", true};
  s.items.push_back({BezPath::circle({128, 128}, 100), {}, PushClip{FillRule::NonZero}, {}});
  s.items.push_back({star({128, 128}, 120, 5), {}, PushClip{FillRule::EvenOdd}, {}});
  s.items.push_back(fill(BezPath::rect(0, 0, 256, 256)));
  s.items.push_back({{}, {}, PopClip{}, {}});
  s.items.push_back(fill(BezPath::rect(20.5, 100.25, 236.5, 150.75)));
  s.items.push_back({{}, {}, PopClip{}, {}});
  s.items.push_back(fill(BezPath::circle({30, 30}, 20)));
  return s;
}

Scene caps() {
  Scene s{"caps", true};
  double y = 40;
  for (Cap c : {Cap::Butt, Cap::Square, Cap::Round}) {
    s.items.push_back(stroke(wave(40, y, 180, 30), style(14, Join::Miter, c)));
    s.items.push_back(stroke(polygon({{40, y + 40}, {216, y + 40}}), style(2.5, Join::Miter, c)));
    y += 80;
  }
  return s;
}

Scene joins() {
  Scene s{"joins", true};
  double y = 20;
  for (Join j : {Join::Miter, Join::Bevel, Join::Round}) {
    BezPath zig;
    zig.move_to({20, y + 50});
    for (int i = 1; i <= 8; ++i) zig.line_to({20 + i * 27.0, y + (i % 2 ? 0 : 50)});
    s.items.push_back(stroke(zig, style(9, j)));
    y += 80;
  }
  bezier::Stroke sharp = style(6, Join::Miter);
  sharp.miter_limit = 2;
  s.items.push_back(stroke(polygon({{200, 30}, {250, 40}, {200, 50}}), sharp));
  return s;
}

Scene dashes() {
  Scene s{"dashes", true};
  s.items.push_back(stroke(BezPath::circle({70, 70}, 50), style(5, Join::Miter, Cap::Butt, {12, 6}, 3)));
  s.items.push_back(stroke(BezPath::rect(140, 20, 240, 120), style(6, Join::Miter, Cap::Butt, {30, 10}, 5)));
  s.items.push_back(stroke(wave(20, 170, 220, 40), style(4, Join::Round, Cap::Round, {0, 10})));
  s.items.push_back(stroke(wave(20, 220, 220, 20), style(4, Join::Round, Cap::Round, {8, 6, 2, 6}, 2)));
  return s;
}

// Zero-length subpaths and dashes are squares under square caps, which
// cairo leaves out: not a peer scene.
Scene degenerate() {
  Scene s{"degenerate_strokes", false};
  for (Cap c : {Cap::Round, Cap::Square}) {
    BezPath dot;
    dot.move_to({c == Cap::Round ? 60.0 : 160.0, 60});
    dot.line_to({c == Cap::Round ? 60.0 : 160.0, 60});
    s.items.push_back(stroke(dot, style(20, Join::Miter, c)));
  }
  BezPath back;
  back.move_to({30, 150});
  back.line_to({200, 150});
  back.line_to({60, 150});
  s.items.push_back(stroke(back, style(12, Join::Round, Cap::Round)));
  BezPath cusp;
  cusp.move_to({40, 220});
  cusp.curve_to({200, 180}, {40, 180}, {200, 220});
  s.items.push_back(stroke(cusp, style(8, Join::Round, Cap::Butt)));
  s.items.push_back(stroke(wave(20, 240, 220, 8), style(4, Join::Round, Cap::Square, {0, 12})));
  return s;
}

Scene aliased() {
  Scene s = fills(true);
  s.name = "aliased";
  s.peer = false;
  for (auto& it : s.items) it.aliasing = 128;
  return s;
}

Scene random_polygons() {
  Scene s{"random_polygons", true};
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-40, 296);
  for (int k = 0; k < 24; ++k) {
    std::vector<Point> pts;
    for (int i = 0; i < 3 + k % 9; ++i) pts.push_back({u(rng), u(rng)});
    s.items.push_back(fill(polygon(pts), k % 2 ? FillRule::EvenOdd : FillRule::NonZero));
  }
  return s;
}

const std::vector<std::pair<std::string, std::function<Scene()>>>& registry() {
  static const std::vector<std::pair<std::string, std::function<Scene()>>> r{
      {"fill_nonzero", [] { return fills(true); }},
      {"fill_evenodd", [] { return fills(false); }},
      {"culled", culled},
      {"huge", huge},
      {"glyphs", glyphs},
      {"hatching", hatching},
      {"circles", circles},
      {"rectangles", rectangles},
      {"nested_clips", nested_clips},
      {"caps", caps},
      {"joins", joins},
      {"dashes", dashes},
      {"degenerate_strokes", degenerate},
      {"aliased", aliased},
      {"random_polygons", random_polygons},
  };
  return r;
}

}  // namespace

std::vector<std::string> scene_names() {
  std::vector<std::string> out;
  for (const auto& [name, make] : registry()) out.push_back(name);
  return out;
}

std::optional<Scene> make_scene(const std::string& name) {
  for (const auto& [n, make] : registry())
    if (n == name) return make();
  return std::nullopt;
}

std::optional<Scene> font_scene(const std::string& file, double size) {
  FontOutlines f(file);
  if (!f.ok()) return std::nullopt;
  const long n = f.glyph_count();
  const auto cols = static_cast<long>(std::ceil(std::sqrt(double(n))));
  const double cell = std::ceil(size * 1.5);
  Scene s{"font", true};
  const double w = std::min(65535.0, cols * cell + 4), h = std::min(65535.0, ((n + cols - 1) / cols) * cell + 4);
  s.width = static_cast<std::uint16_t>(w);
  s.height = static_cast<std::uint16_t>(h);
  for (long i = 0; i < n; ++i) {
    BezPath p;
    FillRule rule;
    const double x = 2 + (i % cols) * cell + size * 0.2, y = 2 + (i / cols) * cell + size * 1.1;
    if (f.glyph(static_cast<unsigned>(i), size, x, y, p, rule) && !p.empty()) s.items.push_back(fill(p, rule));
  }
  return s;
}

std::optional<Scene> text_page_scene(const std::string& file, int count, double min_px, double max_px,
                                     std::uint16_t width, std::uint16_t height) {
  FontOutlines f(file);
  if (!f.ok()) return std::nullopt;
  Scene s{"text_page", true, width, height};
  const std::u32string text = U"The quick brown fox jumps over the lazy dog; 0123456789 (Sarnitex) ég";
  double x = 10, y = max_px + 4;
  int n = 0;
  for (int i = 0; n < count; ++i) {
    const double size = min_px + (max_px - min_px) * ((i / 97) % 8) / 7.0;
    const char32_t c = text[std::size_t(i) % text.size()];
    if (x + size > width - 10) {
      x = 10;
      y += size * 1.25;
      if (y > height - 4) y = max_px + 4 + std::fmod(y, 3.0);
    }
    BezPath p;
    FillRule rule;
    if (c != U' ' && f.glyph(f.index_of(c), size, x, y, p, rule) && !p.empty()) {
      s.items.push_back(fill(p, rule));
      ++n;
    }
    x += size * 0.55;
  }
  return s;
}

}  // namespace sarnitex::raster_demo
