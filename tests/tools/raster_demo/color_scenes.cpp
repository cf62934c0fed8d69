// The colour scenes and the two players that draw them: the rasteriser's
// canvas and cairo on ARGB32.
#include "color_scenes.hpp"

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <numbers>

#include "fennic_cpu/canvas.hpp"

namespace sarnitex::raster_demo::color {

namespace {

using bezier::Affine;
using bezier::BezPath;
using fc::BlendMode;
using fc::ComposeMode;
using fc::MixMode;
constexpr double kPi = std::numbers::pi;

// ---- shapes ----

BezPath rect(double x0, double y0, double x1, double y1) {
  BezPath p;
  p.move_to({x0, y0});
  p.line_to({x1, y0});
  p.line_to({x1, y1});
  p.line_to({x0, y1});
  p.close_path();
  return p;
}

BezPath circle(double cx, double cy, double r) {
  const double k = 0.5522847498 * r;
  BezPath p;
  p.move_to({cx + r, cy});
  p.curve_to({cx + r, cy + k}, {cx + k, cy + r}, {cx, cy + r});
  p.curve_to({cx - k, cy + r}, {cx - r, cy + k}, {cx - r, cy});
  p.curve_to({cx - r, cy - k}, {cx - k, cy - r}, {cx, cy - r});
  p.curve_to({cx + k, cy - r}, {cx + r, cy - k}, {cx + r, cy});
  p.close_path();
  return p;
}

BezPath star(double cx, double cy, double r, int points = 5, double inner = 0.45) {
  BezPath p;
  for (int i = 0; i < 2 * points; ++i) {
    const double a = i * kPi / points, rr = i % 2 ? r * inner : r;
    const bezier::Point q{cx + rr * std::sin(a), cy - rr * std::cos(a)};
    i == 0 ? p.move_to(q) : p.line_to(q);
  }
  p.close_path();
  return p;
}

// A five-pointed star drawn in one stroke (self-overlapping).
BezPath pentagram(double cx, double cy, double r) {
  BezPath p;
  for (int i = 0; i < 5; ++i) {
    const double a = i * 4 * kPi / 5;
    const bezier::Point q{cx + r * std::sin(a), cy - r * std::cos(a)};
    i == 0 ? p.move_to(q) : p.line_to(q);
  }
  p.close_path();
  return p;
}

fc::StraightColor rgba(float r, float g, float b, float a = 1) { return {r, g, b, a}; }

struct Builder {
  Ops ops;
  void color(fc::StraightColor c) { ops.ops.push_back(SetPaint{c, {}}); }
  void paint(std::variant<fc::StraightColor, fc::GradientSpec, fc::ImageSpec> p, Affine t = {}) {
    ops.ops.push_back(SetPaint{std::move(p), t});
  }
  void fill(BezPath p, BlendMode b = {}, fc::FillRule r = fc::FillRule::NonZero, Affine t = {}) {
    ops.ops.push_back(FillOp{std::move(p), t, r, b});
  }
  void stroke(BezPath p, bezier::Stroke s, Affine t = {}) { ops.ops.push_back(StrokeOp{std::move(p), t, std::move(s)}); }
  void clip(BezPath p, Affine t = {}) { ops.ops.push_back(ClipOp{std::move(p), t}); }
  void pop_clip() { ops.ops.push_back(PopClipOp{}); }
  void layer(LayerOp l) { ops.ops.push_back(std::move(l)); }
  void pop_layer() { ops.ops.push_back(PopLayerOp{}); }
};

// A colourful backdrop for blend scenes.
void backdrop(Builder& b, int w, int h) {
  const fc::StraightColor cs[] = {rgba(0.9f, 0.2f, 0.1f), rgba(0.1f, 0.7f, 0.3f), rgba(0.2f, 0.3f, 0.9f),
                                  rgba(0.95f, 0.85f, 0.2f), rgba(0.5f, 0.5f, 0.5f, 0.6f), rgba(0, 0, 0, 0)};
  for (int i = 0; i < 6; ++i) {
    b.color(cs[i]);
    b.fill(rect(i * w / 6.0, 0, (i + 1) * w / 6.0, h * 0.7));
  }
  b.color(rgba(0.2f, 0.8f, 0.9f, 0.5f));
  b.fill(circle(w * 0.3, h * 0.6, h * 0.25));
}

// The shapes drawn onto the backdrop under a blend.
void blend_shapes(Builder& b, int w, int h, BlendMode mode) {
  fc::GradientSpec g;
  g.shape = fc::LinearShape{{0, 0}, {double(w), 0}};
  g.alpha_space = fc::AlphaSpace::Unpremultiplied;
  g.stops = {{0, {{1, 0.4f, 0, 1}}}, {0.5f, {{0.3f, 0.2f, 0.9f, 0.8f}}}, {1, {{0.9f, 0.9f, 0.9f, 1}}}};
  b.paint(g);
  b.fill(rect(w * 0.05, h * 0.2, w * 0.95, h * 0.45), mode);
  b.color(rgba(0.8f, 0.3f, 0.6f, 0.85f));
  b.fill(star(w * 0.65, h * 0.6, h * 0.3), mode);
  b.layer(LayerOp{std::nullopt, mode, 1.0f, nullptr, false});
  b.color(rgba(0.1f, 0.9f, 0.6f, 0.9f));
  b.fill(circle(w * 0.2, h * 0.3, h * 0.15));
  b.color(rgba(1, 1, 1, 1));
  b.fill(rect(w * 0.05, h * 0.75, w * 0.5, h * 0.95));
  b.pop_layer();
}

const char* kMixNames[] = {"normal",     "multiply",  "screen",     "overlay",    "darken",     "lighten",
                           "colordodge", "colorburn", "hardlight",  "softlight",  "difference", "exclusion",
                           "hue",        "saturation", "color",     "luminosity"};
const char* kComposeNames[] = {"clear", "copy",   "dest",    "srcover", "destover", "srcin",        "destin",
                               "srcout", "destout", "srcatop", "destatop", "xor",   "plus", "pluslighter"};
bool bounded(ComposeMode m) {
  switch (m) {
    case ComposeMode::Dest:
    case ComposeMode::SrcOver:
    case ComposeMode::DestOver:
    case ComposeMode::DestOut:
    case ComposeMode::SrcAtop:
    case ComposeMode::Xor:
    case ComposeMode::Plus:
    case ComposeMode::PlusLighter: return true;
    default: return false;
  }
}

const char* kExtendNames[] = {"pad", "repeat", "reflect"};

fc::GradientSpec gradient(fc::GradientShape shape, fc::ExtendMode e, bool hard = false) {
  fc::GradientSpec g;
  g.shape = shape;
  g.extend = e;
  g.alpha_space = fc::AlphaSpace::Unpremultiplied;
  if (hard)
    g.stops = {{0, {{0.9f, 0.1f, 0.1f, 1}}}, {0.5f, {{0.9f, 0.1f, 0.1f, 1}}}, {0.5f, {{0.1f, 0.2f, 0.9f, 1}}},
               {1, {{0.1f, 0.8f, 0.3f, 1}}}};
  else
    g.stops = {{0, {{0.9f, 0.1f, 0.1f, 1}}}, {0.4f, {{0.95f, 0.9f, 0.2f, 0.7f}}}, {1, {{0.1f, 0.2f, 0.9f, 1}}}};
  return g;
}

std::shared_ptr<const fc::Pixmap> test_image() {
  static const std::shared_ptr<const fc::Pixmap> img = [] {
    const int w = 64, h = 48;
    std::vector<fc::PremulRgba8> px(w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool check = ((x / 8) + (y / 8)) % 2 == 0;
        const std::uint8_t a = x < 4 ? 128 : 255;
        auto ch = [&](int v) { return static_cast<std::uint8_t>(v * a / 255); };
        const int r = check ? 230 : 40 + 3 * x, g = check ? 200 - 3 * y : 60, b = (x * y) % 256;
        px[y * w + x] = {ch(r), ch(g), ch(b), a};
      }
    return std::make_shared<const fc::Pixmap>(fc::Pixmap::from_parts(std::move(px), w, h, true));
  }();
  return img;
}

fc::ImageSpec image_paint(fc::SamplingQuality q, fc::ExtendMode e) {
  fc::ImageSpec s;
  s.source = test_image();
  s.sampling.quality = q;
  s.sampling.x_extend = e;
  s.sampling.y_extend = e;
  return s;
}

using Maker = std::function<ColorScene()>;

std::vector<std::pair<std::string, Maker>>& registry() {
  static std::vector<std::pair<std::string, Maker>> r = [] {
    std::vector<std::pair<std::string, Maker>> out;
    auto add = [&](std::string name, bool peer, std::function<void(Builder&, ColorScene&)> f) {
      out.emplace_back(name, [name, peer, f] {
        ColorScene s;
        s.name = name;
        s.peer = peer;
        Builder b;
        f(b, s);
        s.ops = std::move(b.ops);
        return s;
      });
    };
    add("color-fills", true, [](Builder& b, ColorScene&) {
      b.color(rgba(0.2f, 0.4f, 0.8f));
      b.fill(pentagram(80, 80, 70), {}, fc::FillRule::NonZero);
      b.color(rgba(0.9f, 0.5f, 0.1f));
      b.fill(pentagram(180, 80, 70), {}, fc::FillRule::EvenOdd);
      for (int i = 0; i < 6; ++i) {
        b.color(rgba(i / 6.0f, 1 - i / 6.0f, 0.5f, 0.45f));
        b.fill(circle(40 + 35 * i, 190, 45));
      }
    });
    add("color-strokes", true, [](Builder& b, ColorScene&) {
      const bezier::Join joins[] = {bezier::Join::Miter, bezier::Join::Round, bezier::Join::Bevel};
      const bezier::Cap caps[] = {bezier::Cap::Butt, bezier::Cap::Round, bezier::Cap::Square};
      for (int i = 0; i < 3; ++i) {
        BezPath p;
        p.move_to({30, 40.0 + 70 * i});
        p.line_to({90, 90.0 + 70 * i});
        p.curve_to({140, 10.0 + 70 * i}, {190, 110.0 + 70 * i}, {230, 30.0 + 70 * i});
        bezier::Stroke s;
        s.width = 9 + 3 * i;
        s.join = joins[i];
        s.start_cap = s.end_cap = caps[i];
        if (i == 2) s.dash_pattern = {25, 12};
        b.color(rgba(0.8f * i / 2, 0.3f, 0.9f - 0.3f * i, i == 1 ? 0.6f : 1.0f));
        b.stroke(p, s);
      }
    });
    add("color-clips", true, [](Builder& b, ColorScene&) {
      b.clip(circle(128, 128, 110));
      b.clip(star(128, 128, 130, 7, 0.6));
      b.color(rgba(0.1f, 0.6f, 0.3f));
      b.fill(rect(0, 0, 256, 256));
      b.color(rgba(0.9f, 0.2f, 0.4f, 0.7f));
      b.fill(rect(60, 20, 200, 240), {}, fc::FillRule::NonZero, Affine{0.9, 0.3, -0.3, 0.9, 30, -20});
      b.pop_clip();
      b.color(rgba(0.1f, 0.1f, 0.9f, 0.5f));
      b.fill(rect(0, 100, 256, 150));
      b.pop_clip();
    });
    add("group-opacity", true, [](Builder& b, ColorScene&) {
      backdrop(b, 256, 256);
      for (int i = 0; i < 3; ++i) {
        b.layer(LayerOp{std::nullopt, {}, 0.25f + 0.25f * i, nullptr, false});
        b.color(rgba(0.9f, 0.1f * i, 0.2f, 1));
        b.fill(circle(60 + 70 * i, 150, 50));
        b.color(rgba(0.1f, 0.2f, 0.9f, 1));
        b.fill(circle(90 + 70 * i, 180, 50));
        b.pop_layer();
      }
    });
    add("clip-layers", true, [](Builder& b, ColorScene&) {
      backdrop(b, 256, 256);
      b.layer(LayerOp{star(128, 128, 120), {}, 1.0f, nullptr, false});
      b.color(rgba(0.2f, 0.2f, 0.2f, 0.8f));
      b.fill(rect(0, 0, 256, 256));
      b.layer(LayerOp{circle(128, 128, 70), {}, 0.6f, nullptr, false});
      b.color(rgba(1, 0.8f, 0.1f));
      b.fill(rect(0, 0, 256, 256));
      b.pop_layer();
      b.pop_layer();
    });
    for (bool lum : {false, true})
      add(lum ? "luminance-mask" : "alpha-mask", !lum, [lum](Builder& b, ColorScene&) {
        backdrop(b, 256, 256);
        auto mask = std::make_shared<Ops>();
        Builder m;
        for (int i = 0; i < 5; ++i) {
          m.color(rgba(1, lum ? 0.2f * i : 1, 1, lum ? 1.0f : 0.2f + 0.2f * i));
          m.fill(circle(50 + 40 * i, 128, 60));
        }
        *mask = std::move(m.ops);
        b.layer(LayerOp{std::nullopt, {}, 1.0f, mask, lum});
        b.paint(gradient(fc::LinearShape{{0, 0}, {256, 256}}, fc::ExtendMode::Pad));
        b.fill(rect(0, 0, 256, 256));
        b.pop_layer();
      });
    for (int m = 1; m < 16; ++m)
      add(std::string("mix-") + kMixNames[m], true, [m](Builder& b, ColorScene&) {
        backdrop(b, 256, 256);
        blend_shapes(b, 256, 256, {static_cast<MixMode>(m), ComposeMode::SrcOver});
      });
    for (int c = 0; c < 14; ++c)
      add(std::string("compose-") + kComposeNames[c], bounded(static_cast<ComposeMode>(c)),
          [c](Builder& b, ColorScene&) {
            backdrop(b, 256, 256);
            const BlendMode mode{MixMode::Normal, static_cast<ComposeMode>(c)};
            b.color(rgba(0.8f, 0.3f, 0.6f, 0.85f));
            b.fill(star(128, 110, 100), mode);
            b.color(rgba(0.1f, 0.5f, 0.9f, 1));
            b.fill(circle(200, 200, 40), mode);
          });
    for (int c : {0, 1, 5, 6, 7, 10})
      add(std::string("destructive-layer-") + kComposeNames[c], false, [c](Builder& b, ColorScene&) {
        backdrop(b, 256, 256);
        b.layer(LayerOp{std::nullopt, {MixMode::Normal, static_cast<ComposeMode>(c)}, 1.0f, nullptr, false});
        b.color(rgba(0.8f, 0.3f, 0.6f, 0.85f));
        b.fill(star(128, 110, 100));
        b.pop_layer();
      });
    for (int e = 0; e < 3; ++e) {
      const auto ext = static_cast<fc::ExtendMode>(e);
      const std::string x = kExtendNames[e];
      add("linear-" + x, true, [ext](Builder& b, ColorScene&) {
        b.paint(gradient(fc::LinearShape{{80, 60}, {160, 120}}, ext));
        b.fill(rect(0, 0, 256, 256));
      });
      add("linear-hard-stops-" + x, true, [ext](Builder& b, ColorScene&) {
        b.paint(gradient(fc::LinearShape{{90, 0}, {170, 0}}, ext, true));
        b.fill(rect(0, 0, 256, 256));
      });
      add("radial-concentric-" + x, true, [ext](Builder& b, ColorScene&) {
        b.paint(gradient(fc::RadialShape{{128, 128}, 20, {128, 128}, 70}, ext));
        b.fill(rect(0, 0, 256, 256));
      });
      add("radial-focal-inside-" + x, true, [ext](Builder& b, ColorScene&) {
        b.paint(gradient(fc::RadialShape{{100, 110}, 5, {128, 128}, 90}, ext));
        b.fill(rect(0, 0, 256, 256));
      });
      add("radial-focal-outside-" + x, false, [ext](Builder& b, ColorScene&) {
        b.paint(gradient(fc::RadialShape{{40, 128}, 10, {170, 128}, 50}, ext));
        b.fill(rect(0, 0, 256, 256));
      });
      add("radial-band-" + x, false, [ext](Builder& b, ColorScene&) {
        b.paint(gradient(fc::RadialShape{{70, 128}, 40, {150, 128}, 40}, ext));
        b.fill(rect(0, 0, 256, 256));
      });
      add("sweep-" + x, false, [ext](Builder& b, ColorScene&) {
        b.paint(gradient(fc::SweepShape{{128, 128}, 0.3f, 2.5f}, ext));
        b.fill(rect(0, 0, 256, 256));
      });
    }
    const char* qn[] = {"nearest", "bilinear", "bicubic"};
    for (int q = 0; q < 3; ++q) {
      const auto qual = static_cast<fc::SamplingQuality>(q);
      const bool peer = q < 2;
      const std::pair<const char*, Affine> placements[] = {
          // Offsets keep pixel centres off the image's pixel edges, where
          // nearest-neighbour sampling is a matter of convention.
          {"1", Affine::translate(20, 30)},
          {"2.5", Affine{2.5, 0, 0, 2.5, 10.3, 5.2}},
          {"0.4", Affine{0.4, 0, 0, 0.4, 100.1, 100.1}},
          {"rotated", Affine{1.5 * std::cos(0.5), 1.5 * std::sin(0.5), -1.5 * std::sin(0.5), 1.5 * std::cos(0.5), 120, 10}},
          {"mirrored", Affine{-2, 0, 0, 1.5, 200.3, 40.2}}};
      for (const auto& [pn, t] : placements)
        add(std::string("image-") + qn[q] + "-" + pn, peer, [qual, t](Builder& b, ColorScene& s) {
          s.image = true;
          b.paint(image_paint(qual, fc::ExtendMode::Pad));
          b.fill(rect(0, 0, 64, 48), {}, fc::FillRule::NonZero, t);
        });
      for (int e = 0; e < 3; ++e)
        add(std::string("image-") + qn[q] + "-" + kExtendNames[e], peer, [qual, e](Builder& b, ColorScene& s) {
          s.image = true;
          b.paint(image_paint(qual, static_cast<fc::ExtendMode>(e)), Affine{1.7, 0.4, -0.3, 1.6, 70, 50});
          b.fill(rect(0, 0, 256, 256));
        });
    }
    add("budget-rects", false, [](Builder& b, ColorScene& s) {
      s.width = s.height = 2000;
      s.max_coverage = 64u << 20;
      b.color(rgba(0.2f, 0.4f, 0.6f, 0.01f));
      for (int i = 0; i < 100000; ++i) b.fill(rect(0.5, 0.5, 1999.5, 1999.5));
    });
    add("budget-clips", false, [](Builder& b, ColorScene& s) {
      s.width = s.height = 2000;
      s.max_coverage = 64u << 20;
      for (int i = 0; i < 10000; ++i) b.clip(star(1000 + (i % 7), 1000 + (i % 5), 990 - 0.05 * i));
      b.color(rgba(0.9f, 0.2f, 0.2f));
      b.fill(rect(0, 0, 2000, 2000));
      for (int i = 0; i < 10000; ++i) b.pop_clip();
    });
    return out;
  }();
  return r;
}

// ---- our player ----

void play_ours(fennic_cpu::RenderCanvas& c, const Ops& ops) {
  for (const Op& op : ops.ops) {
    if (const auto* p = std::get_if<SetPaint>(&op)) {
      std::visit([&](const auto& v) { c.set_paint(v); }, p->paint);
      c.set_paint_transform(p->paint_transform);
    } else if (const auto* f = std::get_if<FillOp>(&op)) {
      c.set_transform(f->transform);
      c.set_fill_rule(f->rule);
      c.set_blend_mode(f->blend);
      c.fill_path(f->path);
      c.set_blend_mode({});
    } else if (const auto* s = std::get_if<StrokeOp>(&op)) {
      c.set_transform(s->transform);
      c.set_stroke(s->style);
      c.stroke_path(s->path);
    } else if (const auto* cl = std::get_if<ClipOp>(&op)) {
      c.set_transform(cl->transform);
      c.set_fill_rule(fc::FillRule::NonZero);
      c.push_clip_path(cl->path);
    } else if (std::holds_alternative<PopClipOp>(op)) {
      c.pop_clip_path();
    } else if (const auto* l = std::get_if<LayerOp>(&op)) {
      std::optional<fc::Mask> mask;
      if (l->mask) {
        fennic_cpu::RenderCanvas m(c.width(), c.height(), c.render_settings());
        play_ours(m, *l->mask);
        std::vector<std::uint8_t> px(std::size_t(c.width()) * c.height() * 4);
        m.render_to_pixmap(fc::ImageRegistry{}, px, c.width(), c.height());
        std::vector<fc::PremulRgba8> pm(px.size() / 4);
        std::memcpy(pm.data(), px.data(), px.size());
        mask = fc::Mask::from_pixmap(fc::Pixmap::from_parts(std::move(pm), c.width(), c.height(), true), !l->luminosity);
      }
      c.set_transform({});
      c.set_fill_rule(fc::FillRule::NonZero);
      c.push_layer(l->clip ? &*l->clip : nullptr, l->blend, l->opacity, mask);
    } else {
      c.pop_layer();
    }
  }
}

// ---- cairo ----

cairo_operator_t cairo_op(BlendMode m) {
  if (m.mix != MixMode::Normal) {
    static const cairo_operator_t mix[] = {CAIRO_OPERATOR_OVER,        CAIRO_OPERATOR_MULTIPLY,
                                           CAIRO_OPERATOR_SCREEN,      CAIRO_OPERATOR_OVERLAY,
                                           CAIRO_OPERATOR_DARKEN,      CAIRO_OPERATOR_LIGHTEN,
                                           CAIRO_OPERATOR_COLOR_DODGE, CAIRO_OPERATOR_COLOR_BURN,
                                           CAIRO_OPERATOR_HARD_LIGHT,  CAIRO_OPERATOR_SOFT_LIGHT,
                                           CAIRO_OPERATOR_DIFFERENCE,  CAIRO_OPERATOR_EXCLUSION,
                                           CAIRO_OPERATOR_HSL_HUE,     CAIRO_OPERATOR_HSL_SATURATION,
                                           CAIRO_OPERATOR_HSL_COLOR,   CAIRO_OPERATOR_HSL_LUMINOSITY};
    return mix[static_cast<int>(m.mix)];
  }
  static const cairo_operator_t comp[] = {CAIRO_OPERATOR_CLEAR,    CAIRO_OPERATOR_SOURCE,    CAIRO_OPERATOR_DEST,
                                          CAIRO_OPERATOR_OVER,     CAIRO_OPERATOR_DEST_OVER, CAIRO_OPERATOR_IN,
                                          CAIRO_OPERATOR_DEST_IN,  CAIRO_OPERATOR_OUT,       CAIRO_OPERATOR_DEST_OUT,
                                          CAIRO_OPERATOR_ATOP,     CAIRO_OPERATOR_DEST_ATOP, CAIRO_OPERATOR_XOR,
                                          CAIRO_OPERATOR_ADD,      CAIRO_OPERATOR_ADD};
  return comp[static_cast<int>(m.compose)];
}

void cairo_path(cairo_t* cr, const BezPath& p) {
  double cx = 0, cy = 0;
  for (const auto& el : p.elements()) {
    switch (el.kind) {
      case bezier::PathElKind::MoveTo: cairo_move_to(cr, el.p[0].x, el.p[0].y); break;
      case bezier::PathElKind::LineTo: cairo_line_to(cr, el.p[0].x, el.p[0].y); break;
      case bezier::PathElKind::QuadTo: {
        cairo_get_current_point(cr, &cx, &cy);
        const auto& q = el.p[0];
        const auto& e = el.p[1];
        cairo_curve_to(cr, cx + 2.0 / 3 * (q.x - cx), cy + 2.0 / 3 * (q.y - cy), e.x + 2.0 / 3 * (q.x - e.x),
                       e.y + 2.0 / 3 * (q.y - e.y), e.x, e.y);
        break;
      }
      case bezier::PathElKind::CurveTo:
        cairo_curve_to(cr, el.p[0].x, el.p[0].y, el.p[1].x, el.p[1].y, el.p[2].x, el.p[2].y);
        break;
      case bezier::PathElKind::ClosePath: cairo_close_path(cr); break;
    }
  }
}

cairo_matrix_t to_cairo(const Affine& t) {
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.e, t.f);
  return m;
}

cairo_extend_t cairo_extend(fc::ExtendMode e) {
  return e == fc::ExtendMode::Repeat ? CAIRO_EXTEND_REPEAT : e == fc::ExtendMode::Reflect ? CAIRO_EXTEND_REFLECT : CAIRO_EXTEND_PAD;
}

struct CairoPaint {
  cairo_pattern_t* pattern = nullptr;
  cairo_surface_t* image = nullptr;
  ~CairoPaint() { reset(); }
  void reset() {
    if (pattern) cairo_pattern_destroy(pattern);
    if (image) cairo_surface_destroy(image);
    pattern = nullptr;
    image = nullptr;
  }
};

cairo_surface_t* cairo_image(const fc::Pixmap& p) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, p.width, p.height);
  unsigned char* d = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const auto& q = p.data[std::size_t(y) * p.width + x];
      const std::uint32_t v = std::uint32_t{q.a} << 24 | std::uint32_t{q.r} << 16 | std::uint32_t{q.g} << 8 | q.b;
      std::memcpy(d + std::size_t(y) * stride + 4 * x, &v, 4);
    }
  cairo_surface_mark_dirty(s);
  return s;
}

void set_paint(CairoPaint& cp, const SetPaint& sp) {
  cp.reset();
  if (const auto* c = std::get_if<fc::StraightColor>(&sp.paint)) {
    cp.pattern = cairo_pattern_create_rgba(c->r, c->g, c->b, c->a);
    return;
  }
  if (const auto* g = std::get_if<fc::GradientSpec>(&sp.paint)) {
    if (const auto* l = std::get_if<fc::LinearShape>(&g->shape))
      cp.pattern = cairo_pattern_create_linear(l->p0.x, l->p0.y, l->p1.x, l->p1.y);
    else if (const auto* r = std::get_if<fc::RadialShape>(&g->shape))
      cp.pattern = cairo_pattern_create_radial(r->c0.x, r->c0.y, r->r0, r->c1.x, r->c1.y, r->r1);
    else
      cp.pattern = cairo_pattern_create_rgba(0.5, 0.5, 0.5, 1);  // cairo has no sweep gradient
    for (const auto& s : g->stops)
      cairo_pattern_add_color_stop_rgba(cp.pattern, s.offset, s.color.components[0], s.color.components[1],
                                        s.color.components[2], s.color.components[3]);
    cairo_pattern_set_extend(cp.pattern, cairo_extend(g->extend));
  } else {
    const auto& img = std::get<fc::ImageSpec>(sp.paint);
    // Each pixmap is converted to cairo's layout once (and kept alive with
    // it), so timings compare drawing, not conversion.
    static std::map<std::shared_ptr<const fc::Pixmap>, cairo_surface_t*> converted;
    const auto& src = std::get<std::shared_ptr<const fc::Pixmap>>(img.source);
    auto it = converted.find(src);
    if (it == converted.end()) it = converted.emplace(src, cairo_image(*src)).first;
    cp.image = cairo_surface_reference(it->second);
    cp.pattern = cairo_pattern_create_for_surface(cp.image);
    cairo_pattern_set_extend(cp.pattern, cairo_extend(img.sampling.x_extend));
    cairo_pattern_set_filter(cp.pattern, img.sampling.quality == fc::SamplingQuality::Nearest ? CAIRO_FILTER_NEAREST
                                                                                              : CAIRO_FILTER_BILINEAR);
  }
  cairo_matrix_t m = to_cairo(sp.paint_transform);
  cairo_matrix_invert(&m);
  cairo_pattern_set_matrix(cp.pattern, &m);
}

void play_cairo(cairo_t* cr, const Ops& ops, int w, int h);

cairo_surface_t* cairo_mask_of(const Ops& ops, bool luminosity, int w, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  play_cairo(cr, ops, w, h);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  if (!luminosity) return s;
  cairo_surface_t* a8 = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  const unsigned char* d = cairo_image_surface_get_data(s);
  unsigned char* o = cairo_image_surface_get_data(a8);
  const int ss = cairo_image_surface_get_stride(s), os = cairo_image_surface_get_stride(a8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint32_t v;
      std::memcpy(&v, d + std::size_t(y) * ss + 4 * x, 4);
      const float l = 0.2126f * ((v >> 16) & 255) / 255 + 0.7152f * ((v >> 8) & 255) / 255 + 0.0722f * (v & 255) / 255;
      o[std::size_t(y) * os + x] = static_cast<unsigned char>(std::min(255.0f, l * 255 + 0.5f));
    }
  cairo_surface_mark_dirty(a8);
  cairo_surface_destroy(s);
  return a8;
}

void play_cairo(cairo_t* cr, const Ops& ops, int w, int h) {
  cairo_set_tolerance(cr, 0.25);
  CairoPaint paint;
  paint.pattern = cairo_pattern_create_rgba(0, 0, 0, 1);
  std::vector<const LayerOp*> layers;
  for (const Op& op : ops.ops) {
    if (const auto* p = std::get_if<SetPaint>(&op)) {
      set_paint(paint, *p);
    } else if (const auto* f = std::get_if<FillOp>(&op)) {
      cairo_save(cr);
      const cairo_matrix_t m = to_cairo(f->transform);
      cairo_transform(cr, &m);
      cairo_path(cr, f->path);
      // The paint lives in the fill's user space.
      cairo_set_source(cr, paint.pattern);
      cairo_set_fill_rule(cr, f->rule == fc::FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
      cairo_set_operator(cr, cairo_op(f->blend));
      cairo_fill(cr);
      cairo_restore(cr);
    } else if (const auto* s = std::get_if<StrokeOp>(&op)) {
      cairo_save(cr);
      const cairo_matrix_t m = to_cairo(s->transform);
      cairo_transform(cr, &m);
      cairo_path(cr, s->path);
      const auto& st = s->style;
      cairo_set_line_width(cr, st.width);
      cairo_set_miter_limit(cr, st.miter_limit);
      cairo_set_line_join(cr, st.join == bezier::Join::Miter   ? CAIRO_LINE_JOIN_MITER
                              : st.join == bezier::Join::Round ? CAIRO_LINE_JOIN_ROUND
                                                               : CAIRO_LINE_JOIN_BEVEL);
      cairo_set_line_cap(cr, st.end_cap == bezier::Cap::Butt    ? CAIRO_LINE_CAP_BUTT
                             : st.end_cap == bezier::Cap::Round ? CAIRO_LINE_CAP_ROUND
                                                                : CAIRO_LINE_CAP_SQUARE);
      cairo_set_dash(cr, st.dash_pattern.data(), int(st.dash_pattern.size()), st.dash_offset);
      cairo_set_source(cr, paint.pattern);
      cairo_stroke(cr);
      cairo_restore(cr);
    } else if (const auto* cl = std::get_if<ClipOp>(&op)) {
      cairo_save(cr);
      cairo_save(cr);
      const cairo_matrix_t m = to_cairo(cl->transform);
      cairo_transform(cr, &m);
      cairo_path(cr, cl->path);
      cairo_restore(cr);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
      cairo_clip(cr);
    } else if (std::holds_alternative<PopClipOp>(op)) {
      cairo_restore(cr);
    } else if (const auto* l = std::get_if<LayerOp>(&op)) {
      cairo_save(cr);
      if (l->clip) {
        cairo_path(cr, *l->clip);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_clip(cr);
      }
      cairo_push_group(cr);
      layers.push_back(l);
    } else {
      const LayerOp* top = layers.back();
      layers.pop_back();
      cairo_pop_group_to_source(cr);
      cairo_set_operator(cr, cairo_op(top->blend));
      if (top->mask) {
        cairo_surface_t* m = cairo_mask_of(*top->mask, top->luminosity, w, h);
        cairo_mask_surface(cr, m, 0, 0);
        cairo_surface_destroy(m);
      } else {
        cairo_paint_with_alpha(cr, top->opacity);
      }
      cairo_restore(cr);
    }
  }
}

}  // namespace

std::vector<std::string> scene_names() {
  std::vector<std::string> out;
  for (const auto& [n, m] : registry()) out.push_back(n);
  return out;
}

std::optional<ColorScene> make_scene(const std::string& name, std::optional<std::pair<int, int>> size) {
  for (const auto& [n, make] : registry())
    if (n == name) {
      ColorScene s = make();
      if (size) {
        s.width = static_cast<std::uint16_t>(size->first);
        s.height = static_cast<std::uint16_t>(size->second);
      }
      return s;
    }
  return std::nullopt;
}

OursResult render_ours(const ColorScene& scene, fc::Level level) {
  fennic_cpu::RenderCanvas c(scene.width, scene.height, {level});
  if (scene.max_coverage) c.set_max_coverage(*scene.max_coverage);
  play_ours(c, scene.ops);
  OursResult r;
  r.picture = {scene.width, scene.height, std::vector<std::uint8_t>(std::size_t(scene.width) * scene.height * 4)};
  r.coverage_full = c.coverage_full();
  r.counted_bytes = c.dispatcher().counted_bytes();
  c.render_to_pixmap(fc::ImageRegistry{}, r.picture.px, scene.width, scene.height);
  return r;
}

void draw_cairo(const ColorScene& scene) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, scene.width, scene.height);
  cairo_t* cr = cairo_create(s);
  play_cairo(cr, scene.ops, scene.width, scene.height);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  cairo_surface_destroy(s);
}

Picture render_cairo(const ColorScene& scene) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, scene.width, scene.height);
  cairo_t* cr = cairo_create(s);
  play_cairo(cr, scene.ops, scene.width, scene.height);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  Picture p{scene.width, scene.height, std::vector<std::uint8_t>(std::size_t(scene.width) * scene.height * 4)};
  const unsigned char* d = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < scene.height; ++y)
    for (int x = 0; x < scene.width; ++x) {
      std::uint32_t v;
      std::memcpy(&v, d + std::size_t(y) * stride + 4 * x, 4);
      std::uint8_t* o = &p.px[(std::size_t(y) * scene.width + x) * 4];
      o[0] = (v >> 16) & 255, o[1] = (v >> 8) & 255, o[2] = v & 255, o[3] = v >> 24;
    }
  cairo_surface_destroy(s);
  return p;
}

}  // namespace sarnitex::raster_demo::color
