// The rasteriser's coarse stage from paths to strips, beside cairo filling
// and stroking the same paths onto an A8 surface (tolerance 0.25, one
// thread), in the same run:
//  - 10,000 DejaVu Sans glyphs at 7 to 14 px on a 1275 x 1650 page;
//  - 200 large circles;
//  - 5,000 stroked curves;
//  - 2,000 dashed lines.
// Every level the processor runs is measured. At the end the ratio
// cairo / ours per scene and its geometric mean per level are printed
// (goal at AVX2: a geometric mean of at least 1.5 and no scene below 1.0).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "level_ratio_reporter.hpp"
#include "../tests/tools/raster_demo/cairo_render.hpp"
#include "../tests/tools/raster_demo/scenes.hpp"
#include "fennic_common/strip_generator.hpp"

namespace rd = sarnitex::raster_demo;
namespace fc = sarnitex::fennic_common;
namespace bz = sarnitex::bezier;

namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

rd::Item fill_item(bz::BezPath p) { return {std::move(p), {}, rd::Fill{}, {}}; }

rd::Scene circles() {
  rd::Scene s{"circles", true, 1275, 1650, {}};
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> x(0, 1275), y(0, 1650), r(100, 600);
  for (int i = 0; i < 200; ++i) s.items.push_back(fill_item(bz::BezPath::circle({x(rng), y(rng)}, r(rng))));
  return s;
}

rd::Scene strokes(bool dashed) {
  rd::Scene s{dashed ? "dashed_lines" : "stroked_curves", true, 1275, 1650, {}};
  std::mt19937 rng(dashed ? 5 : 4);
  std::uniform_real_distribution<double> x(0, 1275), y(0, 1650), w(0.5, 4);
  const int n = dashed ? 2000 : 5000;
  for (int i = 0; i < n; ++i) {
    bz::BezPath p;
    p.move_to({x(rng), y(rng)});
    if (dashed)
      p.line_to({x(rng), y(rng)});
    else
      p.curve_to({x(rng), y(rng)}, {x(rng), y(rng)}, {x(rng), y(rng)});
    bz::Stroke st;
    st.width = w(rng);
    st.join = bz::Join::Round;
    if (dashed) st.dash_pattern = {6, 3};
    s.items.push_back({std::move(p), {}, rd::StrokeWith{st}, {}});
  }
  return s;
}

const std::vector<rd::Scene>& scenes() {
  static const std::vector<rd::Scene> all = [] {
    std::vector<rd::Scene> v;
    if (auto t = rd::text_page_scene(kDejaVu, 10000, 7, 14, 1275, 1650)) v.push_back(std::move(*t));
    v.push_back(circles());
    v.push_back(strokes(false));
    v.push_back(strokes(true));
    return v;
  }();
  return all;
}

void fennic(benchmark::State& state, const rd::Scene* scene, fc::Level level) {
  fc::StripGenerator gen(scene->width, scene->height, level);
  fc::StripStorage store;
  const fc::RectU16 canvas{0, 0, scene->width, scene->height};
  std::size_t strips = 0;
  for (auto _ : state) {
    for (const auto& item : scene->items) {
      store.clear();
      if (const auto* f = std::get_if<rd::Fill>(&item.op))
        gen.fill_path(item.path.elements(), item.transform, f->rule, canvas, std::nullopt, store, std::nullopt);
      else
        gen.stroke_path(item.path.elements(), std::get<rd::StrokeWith>(item.op).style, item.transform, canvas,
                        std::nullopt, store, std::nullopt);
      strips += store.strips.size();
    }
    benchmark::DoNotOptimize(strips);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * scene->items.size()));
}

void cairo(benchmark::State& state, const rd::Scene* scene) {
  for (auto _ : state) {
    auto a8 = rd::cairo_coverage(*scene);
    benchmark::DoNotOptimize(a8.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * scene->items.size()));
}

}  // namespace

int main(int argc, char** argv) {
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
