// Flate and predictor decoding through the filter chain, next to zlib's own
// uncompress on the same data, so the chain's overhead shows as a ratio.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>

#include "bench_data.hpp"
#include "filters/filter.hpp"
#include "filters/flate.hpp"
#include "filters/predictor.hpp"

using namespace sarnitex::filters;

namespace {

using sarnitex::bench::content_like;

// A smooth RGB image, the kind of data PNG predictors are made for.
Bytes image_like(std::size_t width, std::size_t height) {
  Bytes out(width * height * 3);
  std::mt19937 rng(7);
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x)
      for (std::size_t c = 0; c < 3; ++c)
        out[(y * width + x) * 3 + c] = static_cast<std::uint8_t>((x * (c + 1) + y * 2 + (rng() % 4)) & 0xFF);
  return out;
}

const Bytes& content_plain() {
  static const Bytes b = content_like(8 << 20);
  return b;
}
const Bytes& content_z() {
  static const Bytes b = flate_encode(content_plain());
  return b;
}

constexpr std::size_t kW = 2000, kH = 1500;
DecodeParms png_parms() {
  DecodeParms p;
  p.predictor = 15;
  p.colors = 3;
  p.bits_per_component = 8;
  p.columns = kW;
  return p;
}
const Bytes& image_z() {
  static const Bytes b = flate_encode(*predictor_encode(png_parms(), image_like(kW, kH)));
  return b;
}

void BM_ZlibUncompress(benchmark::State& state) {
  const Bytes& z = content_z();
  Bytes out(content_plain().size());
  for (auto _ : state) {
    uLongf len = out.size();
    uncompress(out.data(), &len, z.data(), z.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);

void BM_ChainFlateDecode(benchmark::State& state) {
  const Bytes& z = content_z();
  const std::vector<FilterStep> chain = {FilterStep{Filter(Filter::FlateDecode), {}}};
  for (auto _ : state) {
    auto r = decode_limited(chain, z, 256u << 20);
    benchmark::DoNotOptimize(r->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content_plain().size()));
}
BENCHMARK(BM_ChainFlateDecode)->Unit(benchmark::kMillisecond);

void BM_ChainFlateDecodeBudgeted(benchmark::State& state) {
  const Bytes& z = content_z();
  const std::vector<FilterStep> chain = {FilterStep{Filter(Filter::FlateDecode), {}}};
  for (auto _ : state) {
    std::uint64_t budget = 1ull << 30;
    auto r = decode_with_params(chain, z, 256u << 20, budget, false, std::nullopt);
    benchmark::DoNotOptimize(r->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content_plain().size()));
}
BENCHMARK(BM_ChainFlateDecodeBudgeted)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompressImage(benchmark::State& state) {
  const Bytes& z = image_z();
  Bytes out(kH * (kW * 3 + 1));
  for (auto _ : state) {
    uLongf len = out.size();
    uncompress(out.data(), &len, z.data(), z.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kW * kH * 3));
}
BENCHMARK(BM_ZlibUncompressImage)->Unit(benchmark::kMillisecond);

void BM_ChainFlatePngPredictor(benchmark::State& state) {
  const Bytes& z = image_z();
  const std::vector<FilterStep> chain = {FilterStep{Filter(Filter::FlateDecode), png_parms()}};
  for (auto _ : state) {
    auto r = decode_limited(chain, z, 256u << 20);
    benchmark::DoNotOptimize(r->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kW * kH * 3));
}
BENCHMARK(BM_ChainFlatePngPredictor)->Unit(benchmark::kMillisecond);

void BM_PredictorDecodePng(benchmark::State& state) {
  const Bytes predicted = *predictor_encode(png_parms(), image_like(kW, kH));
  for (auto _ : state) {
    state.PauseTiming();
    Bytes copy = predicted;
    state.ResumeTiming();
    auto r = predictor_decode(png_parms(), std::move(copy), "FlateDecode", std::nullopt);
    benchmark::DoNotOptimize(r.output.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kW * kH * 3));
}
BENCHMARK(BM_PredictorDecodePng)->Unit(benchmark::kMillisecond);

}  // namespace
