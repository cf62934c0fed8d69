// Random drawing on a small canvas: fills, strokes and rectangles with
// solid, gradient and image paints under random transforms, blend modes and
// fill masks, nested clips and layers with opacities, blends, clip paths
// and masks, and a small coverage budget now and then. The picture is
// rendered at the baseline and the SSE4.2 level, which must agree byte for
// byte; every push is popped before rendering.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "fennic_cpu/canvas.hpp"

namespace fc = sarnitex::fennic_common;
namespace fk = sarnitex::fennic_cpu;
namespace bz = sarnitex::bezier;

namespace {

class Reader {
 public:
  Reader(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  bool empty() const { return i_ >= n_; }
  std::uint8_t byte() { return i_ < n_ ? d_[i_++] : 0; }
  float unit() { return byte() / 255.0f; }
  double number() {
    const std::uint8_t tag = byte();
    switch (tag % 20) {
      case 0: return std::numeric_limits<double>::quiet_NaN();
      case 1: return std::numeric_limits<double>::infinity();
      case 2: return (tag & 32) ? 1e30 : -1e30;
      case 3: return (tag & 32) ? 1e-30 : 0.0;
      default: {
        const int hi = byte(), lo = byte();
        return (hi * 256 + lo) / 128.0 - 100.0;
      }
    }
  }
  float opacity() {
    const std::uint8_t t = byte();
    if (t == 0) return std::numeric_limits<float>::quiet_NaN();
    if (t == 1) return 1.5f;
    if (t == 2) return -0.5f;
    return (t - 3) / 252.0f;
  }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t i_ = 0;
};

// A path; a stroked one keeps its coordinates within +-1000 (NaN stays),
// since outlines and dashes of astronomically long strokes only test the
// stroker's limits, which the geometry fuzzer covers.
bz::BezPath read_path(Reader& r, bool stroked = false) {
  auto coord = [&] {
    const double v = r.number();
    return stroked ? std::fmod(v, 1000.0) : v;
  };
  bz::BezPath p;
  const int n = 1 + r.byte() % 12;
  for (int i = 0; i < n && !r.empty(); ++i) {
    const auto kind = static_cast<bz::PathElKind>(r.byte() % 5);
    bz::PathEl el{kind, {}};
    for (int k = 0; k < el.point_count(); ++k) el.p[k] = {coord(), coord()};
    p.elements().push_back(el);
  }
  return p;
}

bz::Affine read_transform(Reader& r) {
  switch (r.byte() % 4) {
    case 0: return {};
    case 1: return bz::Affine::translate(r.number(), r.number());
    case 2: return bz::Affine::scale(r.number() / 20, r.number() / 20);
    default: return {r.number() / 50, r.number() / 50, r.number() / 50, r.number() / 50, r.number(), r.number()};
  }
}

fc::BlendMode read_blend(Reader& r) {
  const std::uint8_t b = r.byte();
  if (b < 128) return {};
  return {static_cast<fc::MixMode>(r.byte() % 16), static_cast<fc::ComposeMode>(r.byte() % 14)};
}

std::shared_ptr<const fc::Pixmap> read_pixmap(Reader& r) {
  const std::uint16_t w = 1 + r.byte() % 9, h = 1 + r.byte() % 9;
  std::vector<fc::PremulRgba8> px(std::size_t{w} * h);
  for (auto& p : px) {
    const std::uint8_t a = r.byte();
    p = {static_cast<std::uint8_t>(r.byte() % (a + 1)), static_cast<std::uint8_t>(r.byte() % (a + 1)),
         static_cast<std::uint8_t>(r.byte() % (a + 1)), a};
  }
  return std::make_shared<const fc::Pixmap>(fc::Pixmap::from_parts(std::move(px), w, h, r.byte() & 1));
}

fk::CanvasPaint read_paint(Reader& r) {
  switch (r.byte() % 4) {
    case 0:
    case 1: return fc::StraightColor{r.unit(), r.unit(), r.unit(), r.unit()};
    case 2: {
      fc::GradientSpec g;
      switch (r.byte() % 3) {
        case 0: g.shape = fc::LinearShape{{r.number(), r.number()}, {r.number(), r.number()}}; break;
        case 1:
          g.shape = fc::RadialShape{{r.number(), r.number()}, float(r.number() / 4), {r.number(), r.number()},
                                    float(r.number() / 4)};
          break;
        default: g.shape = fc::SweepShape{{r.number(), r.number()}, float(r.number() / 30), float(r.number() / 30)};
      }
      g.extend = static_cast<fc::ExtendMode>(r.byte() % 3);
      g.alpha_space = static_cast<fc::AlphaSpace>(r.byte() % 2);
      const int n = 1 + r.byte() % 5;
      float off = 0;
      for (int i = 0; i < n; ++i) {
        off = std::min(1.0f, off + (r.byte() % 4) / 4.0f);
        g.stops.push_back({off, {{r.unit(), r.unit(), r.unit(), r.unit()}}});
      }
      return g;
    }
    default: {
      fc::ImageSpec s;
      s.source = read_pixmap(r);
      s.sampling.x_extend = static_cast<fc::ExtendMode>(r.byte() % 3);
      s.sampling.y_extend = static_cast<fc::ExtendMode>(r.byte() % 3);
      s.sampling.quality = static_cast<fc::SamplingQuality>(r.byte() % 3);
      return s;
    }
  }
}

std::optional<fc::Mask> read_mask(Reader& r, std::uint16_t w, std::uint16_t h) {
  if (r.byte() % 3 != 0) return std::nullopt;
  // Usually the canvas's size; sometimes another, which layers drop and
  // fills read as 0 outside.
  const bool same = r.byte() & 1;
  const std::uint16_t mw = same ? w : 1 + r.byte() % 40, mh = same ? h : 1 + r.byte() % 40;
  std::vector<std::uint8_t> d(std::size_t{mw} * mh);
  const std::uint8_t a = r.byte(), b = r.byte();
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(a + b * i);
  return fc::Mask(std::move(d), mw, mh);
}

// Plays the operations onto a canvas; the same bytes give the same calls.
void play(fk::RenderCanvas& c, const std::uint8_t* data, std::size_t size) {
  Reader r(data, size);
  int clips = 0, layers = 0;
  if (r.byte() % 8 == 0) c.set_max_coverage(std::uint64_t{r.byte()} * 4096);
  for (int op = 0; op < 48 && !r.empty(); ++op) {
    switch (r.byte() % 12) {
      case 0: c.set_paint(read_paint(r)); break;
      case 1: c.set_transform(read_transform(r)); break;
      case 2: c.set_paint_transform(read_transform(r)); break;
      case 3:
        c.set_blend_mode(read_blend(r));
        c.set_fill_rule(static_cast<fc::FillRule>(r.byte() % 2));
        c.set_aliasing_threshold(r.byte() % 4 == 0 ? std::optional<std::uint8_t>(r.byte()) : std::nullopt);
        c.set_mask(read_mask(r, c.width(), c.height()));
        break;
      case 4: c.fill_path(read_path(r)); break;
      case 5: {
        bz::Stroke s;
        // Widths stay moderate: the stroker's own limits are the geometry
        // fuzzer's business, and huge round joins only slow this one down.
        s.width = std::fmod(std::fabs(r.number()), 40.0);
        if (!std::isfinite(s.width)) s.width = 1;
        s.join = static_cast<bz::Join>(r.byte() % 3);
        s.start_cap = s.end_cap = static_cast<bz::Cap>(r.byte() % 3);
        if (r.byte() % 4 == 0) s.dash_pattern = {1 + r.byte() % 9 * 1.0, 1 + r.byte() % 7 * 1.0};
        c.set_stroke(s);
        // Under a transform that keeps the outline within reach.
        c.set_transform(bz::Affine::translate(r.byte(), r.byte()));
        c.stroke_path(read_path(r, true));
        break;
      }
      case 6: c.fill_rect({r.number(), r.number(), r.number(), r.number()}); break;
      case 7:
        if (clips < 6) {
          c.push_clip_path(read_path(r));
          ++clips;
        }
        break;
      case 8:
        if (clips > 0) {
          c.pop_clip_path();
          --clips;
        }
        break;
      case 9:
        if (layers < 6) {
          const bool clip = r.byte() & 1;
          const bz::BezPath p = clip ? read_path(r) : bz::BezPath();
          const auto blend = read_blend(r);
          const float opacity = r.opacity();
          c.push_layer(clip ? &p : nullptr, blend, opacity, read_mask(r, c.width(), c.height()));
          ++layers;
        }
        break;
      case 10:
        if (layers > 0) {
          c.pop_layer();
          --layers;
        }
        break;
      default: c.reset_mask(); break;
    }
  }
  while (layers-- > 0) c.pop_layer();
  while (clips-- > 0) c.pop_clip_path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint16_t w = 1 + data[0] % 300, h = 1 + data[1] % 40;
  std::vector<std::uint8_t> pictures[2];
  const fc::Level levels[2] = {fc::Level::Fallback, fc::Level::Sse4_2};
  for (int i = 0; i < 2; ++i) {
    if (!fc::Level::supported(levels[i])) return 0;
    fk::RenderCanvas c(w, h, {levels[i]});
    play(c, data + 2, size - 2);
    pictures[i].assign(std::size_t{w} * h * 4, 0);
    c.render_to_pixmap(fc::ImageRegistry{}, pictures[i], w, h);
  }
  if (pictures[0] != pictures[1]) {
    std::fprintf(stderr, "the baseline and SSE4.2 levels drew different pictures\n");
    std::abort();
  }
  // Every pixel is valid premultiplied RGBA.
  for (std::size_t i = 0; i < pictures[0].size(); i += 4)
    for (int c = 0; c < 3; ++c)
      if (pictures[0][i + c] > pictures[0][i + 3]) {
        std::fprintf(stderr, "a colour byte above its alpha at pixel %zu\n", i / 4);
        std::abort();
      }
  return 0;
}
