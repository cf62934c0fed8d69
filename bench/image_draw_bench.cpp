// Image reduction and resampling for drawing: a 4,000 × 3,000 photo-like
// image shown at a quarter size (area average, and Catmull-Rom for an
// interpolated image), a small image enlarged, an RGBA image with alpha
// weighting, and the whole road from decoded pixels to a drawn pixmap.
// Integer weights make every run give the same bytes; the counter
// "Mpix/s" is source pixels per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "maldrin/image_draw.hpp"
#include "maldrin/image_reduce.hpp"

namespace {

namespace mr = sarnitex::maldrin;
using sarnitex::support::Bytes;

Bytes photo(std::uint32_t w, std::uint32_t h, std::uint32_t ch) {
  Bytes data(std::size_t{w} * h * ch);
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t c = 0; c < ch; ++c)
        data[i++] = static_cast<std::uint8_t>(127 + 120 * std::sin(x / (17.0 + c) + y / 23.0));
  return data;
}

void count(benchmark::State& state, std::uint64_t pixels) {
  state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(pixels) * state.iterations() / 1e6,
                                                benchmark::Counter::kIsRate);
}

void BM_AreaShrinkRgbQuarter(benchmark::State& state) {
  const Bytes src = photo(4000, 3000, 3);
  for (auto _ : state) benchmark::DoNotOptimize(mr::area_shrink(src, 4000, 3000, 1000, 750, mr::PixelFormat::Rgb));
  count(state, 4000ull * 3000);
}
BENCHMARK(BM_AreaShrinkRgbQuarter)->Unit(benchmark::kMillisecond);

void BM_CatmullRomRgbQuarter(benchmark::State& state) {
  const Bytes src = photo(4000, 3000, 3);
  const mr::ImageResampler resampler;
  for (auto _ : state)
    benchmark::DoNotOptimize(mr::resample_image(resampler, src, 4000, 3000, 1000, 750, mr::PixelFormat::Rgb, true));
  count(state, 4000ull * 3000);
}
BENCHMARK(BM_CatmullRomRgbQuarter)->Unit(benchmark::kMillisecond);

void BM_CatmullRomRgbaAlphaWeighted(benchmark::State& state) {
  const Bytes src = photo(2000, 1500, 4);
  const mr::ImageResampler resampler;
  for (auto _ : state)
    benchmark::DoNotOptimize(mr::resample_image(resampler, src, 2000, 1500, 700, 500, mr::PixelFormat::Rgba, true));
  count(state, 2000ull * 1500);
}
BENCHMARK(BM_CatmullRomRgbaAlphaWeighted)->Unit(benchmark::kMillisecond);

void BM_CatmullRomRgbEnlarge(benchmark::State& state) {
  const Bytes src = photo(400, 300, 3);
  const mr::ImageResampler resampler;
  for (auto _ : state)
    benchmark::DoNotOptimize(mr::resample_image(resampler, src, 400, 300, 1600, 1200, mr::PixelFormat::Rgb, true));
  count(state, 1600ull * 1200);
}
BENCHMARK(BM_CatmullRomRgbEnlarge)->Unit(benchmark::kMillisecond);

// Decoded RGB pixels to the pixmap drawn on a 1,000 × 750 canvas.
void BM_DrawImageQuarter(benchmark::State& state) {
  const sarnitex::support::SharedBytes src(photo(4000, 3000, 3));
  for (auto _ : state) {
    mr::RasterDevice device(1000, 750, {sarnitex::fennic_common::Level::detect()}, std::nullopt, nullptr, false);
    device.canvas.set_transform(sarnitex::bezier::Affine::scale(0.25, 0.25));
    mr::draw_image(device, {mr::RasterImage::Rgb, src, {1, 1}, 4000, 3000, state.range(0) != 0}, std::nullopt);
    benchmark::DoNotOptimize(device.canvas.paint());
  }
  count(state, 4000ull * 3000);
}
BENCHMARK(BM_DrawImageQuarter)->Arg(0)->Arg(1)->ArgNames({"interpolate"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
