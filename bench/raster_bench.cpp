// The whole rasteriser, drawing to premultiplied RGBA, beside cairo drawing
// the same scenes onto ARGB32 of the same size (tolerance 0.25, one thread),
// in the same run, on a 1275 x 1650 page:
//  - 10,000 coloured DejaVu Sans glyphs at 7 to 14 px;
//  - full-page linear and radial gradients;
//  - a 4000 x 3000 image scaled to the page (nearest, bilinear) and rotated;
//  - 200 translucent Multiply layers.
// Every level the processor runs is measured; the ratios cairo / ours per
// scene and their geometric mean per level are printed at the end (goal at
// AVX2: a geometric mean of at least 1.5, no scene below 1.0, and at least
// twice the baseline level on the gradient, image and blend scenes).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <random>
#include <string>

#include "level_ratio_reporter.hpp"
#include "../tests/tools/raster_demo/color_scenes.hpp"
#include "../tests/tools/raster_demo/scenes.hpp"

namespace rd = sarnitex::raster_demo;
namespace col = sarnitex::raster_demo::color;
namespace fc = sarnitex::fennic_common;
namespace bz = sarnitex::bezier;

namespace {

constexpr std::uint16_t kW = 1275, kH = 1650;
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

bz::BezPath rect(double x0, double y0, double x1, double y1) {
  bz::BezPath p;
  p.move_to({x0, y0});
  p.line_to({x1, y0});
  p.line_to({x1, y1});
  p.line_to({x0, y1});
  p.close_path();
  return p;
}

col::ColorScene page(std::string name) {
  col::ColorScene s;
  s.name = std::move(name);
  s.width = kW;
  s.height = kH;
  return s;
}

fc::GradientSpec gradient(fc::GradientShape shape) {
  fc::GradientSpec g;
  g.shape = shape;
  g.alpha_space = fc::AlphaSpace::Unpremultiplied;
  g.stops = {{0, {{0.9f, 0.1f, 0.1f, 1}}}, {0.5f, {{0.95f, 0.9f, 0.2f, 1}}}, {1, {{0.1f, 0.2f, 0.9f, 1}}}};
  return g;
}

std::shared_ptr<const fc::Pixmap> big_image() {
  const int w = 4000, h = 3000;
  std::vector<fc::PremulRgba8> px(std::size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[std::size_t(y) * w + x] = {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 3),
                                    static_cast<std::uint8_t>((x ^ y) & 255), 255};
  return std::make_shared<const fc::Pixmap>(fc::Pixmap::from_parts(std::move(px), w, h, false));
}

col::ColorScene image_scene(std::string name, fc::SamplingQuality q, bz::Affine t) {
  static const auto img = big_image();
  auto s = page(std::move(name));
  fc::ImageSpec spec;
  spec.source = img;
  spec.sampling.quality = q;
  s.ops.ops.push_back(col::SetPaint{spec, {}});
  s.ops.ops.push_back(col::FillOp{rect(0, 0, 4000, 3000), t, fc::FillRule::NonZero, {}});
  return s;
}

const std::vector<col::ColorScene>& scenes() {
  static const std::vector<col::ColorScene> all = [] {
    std::vector<col::ColorScene> v;
    if (auto t = rd::text_page_scene(kDejaVu, 10000, 7, 14, kW, kH)) {
      auto s = page("glyphs");
      std::mt19937 rng(1);
      std::uniform_real_distribution<float> c(0, 1);
      for (const auto& item : t->items) {
        s.ops.ops.push_back(col::SetPaint{fc::StraightColor{c(rng), c(rng), c(rng), 1}, {}});
        s.ops.ops.push_back(col::FillOp{item.path, item.transform, fc::FillRule::NonZero, {}});
      }
      v.push_back(std::move(s));
    }
    auto linear = page("linear");
    linear.ops.ops.push_back(col::SetPaint{gradient(fc::LinearShape{{0, 0}, {kW, kH}}), {}});
    linear.ops.ops.push_back(col::FillOp{rect(0, 0, kW, kH), {}, fc::FillRule::NonZero, {}});
    v.push_back(std::move(linear));
    auto radial = page("radial");
    radial.ops.ops.push_back(col::SetPaint{gradient(fc::RadialShape{{500, 700}, 20, {640, 820}, 900}), {}});
    radial.ops.ops.push_back(col::FillOp{rect(0, 0, kW, kH), {}, fc::FillRule::NonZero, {}});
    v.push_back(std::move(radial));
    const double sx = double(kW) / 4000, sy = double(kH) / 3000;
    v.push_back(image_scene("image_nearest", fc::SamplingQuality::Nearest, bz::Affine::scale(sx, sy)));
    v.push_back(image_scene("image_bilinear", fc::SamplingQuality::Bilinear, bz::Affine::scale(sx, sy)));
    const double a = 0.3, k = 0.4;
    v.push_back(image_scene("image_rotated", fc::SamplingQuality::Bilinear,
                            bz::Affine{k * std::cos(a), k * std::sin(a), -k * std::sin(a), k * std::cos(a), 400, -100}));
    auto layers = page("multiply_layers");
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> x(0, kW), y(0, kH), r(100, 400);
    std::uniform_real_distribution<float> c(0, 1);
    for (int i = 0; i < 200; ++i) {
      layers.ops.ops.push_back(col::LayerOp{std::nullopt, {fc::MixMode::Multiply, fc::ComposeMode::SrcOver}, 0.8f});
      layers.ops.ops.push_back(col::SetPaint{fc::StraightColor{c(rng), c(rng), c(rng), 0.6f}, {}});
      layers.ops.ops.push_back(col::FillOp{bz::BezPath::circle({x(rng), y(rng)}, r(rng)), {}, fc::FillRule::NonZero, {}});
      layers.ops.ops.push_back(col::PopLayerOp{});
    }
    v.push_back(std::move(layers));
    return v;
  }();
  return all;
}

void fennic(benchmark::State& state, const col::ColorScene* scene, fc::Level level) {
  for (auto _ : state) {
    auto r = col::render_ours(*scene, level);
    benchmark::DoNotOptimize(r.picture.px.data());
  }
}

void cairo(benchmark::State& state, const col::ColorScene* scene) {
  for (auto _ : state) col::draw_cairo(*scene);
}

}  // namespace

int main(int argc, char** argv) {
  // cairo converts each image to its own layout once; do it before timing.
  for (const auto& s : scenes())
    if (s.name.starts_with("image")) col::draw_cairo(s);
  for (const auto& s : scenes()) {
    for (fc::Level l : {fc::Level(fc::Level::Fallback), fc::Level(fc::Level::Sse4_2), fc::Level(fc::Level::Avx2)})
      if (fc::Level::supported(l))
        benchmark::RegisterBenchmark(("fennic/" + s.name + "/" + l.name()).c_str(), fennic, &s, l)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("cairo/" + s.name).c_str(), cairo, &s)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> names;
  for (const auto& s : scenes()) names.push_back(s.name);
  sarnitex::bench::LevelRatioReporter reporter(std::move(names));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
