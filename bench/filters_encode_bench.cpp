// Encoding throughput. Flate through filters::encode (with and without a
// PNG predictor) next to zlib's compress2 at the same level on the same
// data; JBIG2 symbol coding of a synthetic 300 dpi text page next to the
// generic coding of the same page, with the sizes as counters.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <random>

#include "bench_data.hpp"
#include "filters/ccitt_encode.hpp"
#include "filters/encode.hpp"
#include "filters/jbig2_encode.hpp"
#include "filters/jbig2_symbols.hpp"

using namespace sarnitex::filters;

namespace {

using sarnitex::bench::content_like;

const Bytes& content() {
  static const Bytes b = content_like(8 << 20);
  return b;
}

void BM_ZlibCompress2Level6(benchmark::State& state) {
  const Bytes& in = content();
  Bytes out(compressBound(in.size()));
  uLongf len = 0;
  for (auto _ : state) {
    len = out.size();
    compress2(out.data(), &len, in.data(), in.size(), 6);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
  state.counters["out_bytes"] = static_cast<double>(len);
}
BENCHMARK(BM_ZlibCompress2Level6)->Unit(benchmark::kMillisecond);

void BM_EncodeFlate(benchmark::State& state) {
  const Bytes& in = content();
  std::size_t len = 0;
  for (auto _ : state) {
    auto r = encode(Filter::FlateDecode, {}, in);
    len = r->size();
    benchmark::DoNotOptimize(r->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
  state.counters["out_bytes"] = static_cast<double>(len);
}
BENCHMARK(BM_EncodeFlate)->Unit(benchmark::kMillisecond);

// A smooth RGB image with the optimal PNG predictor per row (15).
void BM_EncodeFlatePng(benchmark::State& state) {
  constexpr std::size_t kW = 2000, kH = 1500;
  Bytes img(kW * kH * 3);
  std::mt19937 rng(7);
  for (std::size_t y = 0; y < kH; ++y)
    for (std::size_t x = 0; x < kW; ++x)
      for (std::size_t c = 0; c < 3; ++c)
        img[(y * kW + x) * 3 + c] = static_cast<std::uint8_t>((x * (c + 1) + y * 2 + (rng() % 4)) & 0xFF);
  DecodeParms parms;
  parms.predictor = 15;
  parms.colors = 3;
  parms.columns = kW;
  for (auto _ : state) {
    auto r = encode(Filter::FlateDecode, parms, img);
    benchmark::DoNotOptimize(r->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * img.size()));
}
BENCHMARK(BM_EncodeFlatePng)->Unit(benchmark::kMillisecond);

void BM_EncodeLzw(benchmark::State& state) {
  const Bytes& in = content();
  for (auto _ : state) {
    auto r = encode(Filter::LZWDecode, {}, in);
    benchmark::DoNotOptimize(r->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_EncodeLzw)->Unit(benchmark::kMillisecond);

// A US-letter page at 300 dpi (2550 x 3300) of 10-point-like text: an
// alphabet of 80 connected glyph shapes, 20 to 30 pixels tall, set in lines
// of 42 pixels with 1-inch margins; rows of 1 white, 0 black.
struct Page {
  std::uint32_t width = 2550, height = 3300;
  Bytes rows;
};

const Page& text_page() {
  static const Page page = [] {
    Page p;
    const std::size_t row_bytes = (p.width + 7) / 8;
    p.rows.assign(row_bytes * p.height, 0xFF);
    std::mt19937 rng(300);
    auto black = [&](std::uint32_t x, std::uint32_t y) {
      p.rows[y * row_bytes + x / 8] &= static_cast<std::uint8_t>(~(0x80u >> (x % 8)));
    };
    struct Glyph {
      std::uint32_t w, h;
      std::vector<std::uint8_t> px;
    };
    std::vector<Glyph> glyphs;
    for (int i = 0; i < 80; ++i) {
      Glyph g{10 + static_cast<std::uint32_t>(rng() % 12), 20 + static_cast<std::uint32_t>(rng() % 11), {}};
      g.px.assign(g.w * g.h, 0);
      const std::uint32_t stem = rng() % (g.w - 3);
      for (std::uint32_t y = 0; y < g.h; ++y)
        for (std::uint32_t t = 0; t < 3; ++t) g.px[y * g.w + stem + t] = 1;  // a 3-pixel stem
      for (int bar = 0; bar < 3; ++bar) {
        const std::uint32_t y = rng() % (g.h - 3);
        for (std::uint32_t x = 0; x < g.w; ++x)
          for (std::uint32_t t = 0; t < 3; ++t) g.px[(y + t) * g.w + x] = 1;
      }
      glyphs.push_back(std::move(g));
    }
    for (std::uint32_t base = 300 + 42; base + 300 < p.height; base += 42) {
      std::uint32_t x = 300;
      for (;;) {
        const Glyph& g = glyphs[rng() % glyphs.size()];
        if (x + g.w + 300 >= p.width) break;
        for (std::uint32_t y = 0; y < g.h; ++y)
          for (std::uint32_t i = 0; i < g.w; ++i)
            if (g.px[y * g.w + i]) black(x + i, base - g.h + y);
        x += g.w + 3 + (rng() % 6 == 0 ? 12 : 0);
      }
    }
    return p;
  }();
  return page;
}

void BM_Jbig2GenericTextPage(benchmark::State& state) {
  const Page& p = text_page();
  std::size_t len = 0;
  for (auto _ : state) {
    auto r = encode_jbig2_generic(p.rows, p.width, p.height);
    len = r->size();
    benchmark::DoNotOptimize(r->data());
  }
  state.counters["out_bytes"] = static_cast<double>(len);
}
BENCHMARK(BM_Jbig2GenericTextPage)->Unit(benchmark::kMillisecond);

void BM_Jbig2SymbolTextPage(benchmark::State& state) {
  const Page& p = text_page();
  std::size_t len = 0;
  for (auto _ : state) {
    auto r = encode_jbig2(p.rows, p.width, p.height);
    len = r->size();
    benchmark::DoNotOptimize(r->data());
  }
  const std::size_t generic = encode_jbig2_generic(p.rows, p.width, p.height)->size();
  state.counters["out_bytes"] = static_cast<double>(len);
  state.counters["vs_generic"] = static_cast<double>(len) / static_cast<double>(generic);
}
BENCHMARK(BM_Jbig2SymbolTextPage)->Unit(benchmark::kMillisecond);

void BM_CcittG4TextPage(benchmark::State& state) {
  const Page& p = text_page();
  std::size_t len = 0;
  for (auto _ : state) {
    auto r = encode_ccitt_g4(p.rows, p.width, p.height);
    len = r->size();
    benchmark::DoNotOptimize(r->data());
  }
  state.counters["out_bytes"] = static_cast<double>(len);
}
BENCHMARK(BM_CcittG4TextPage)->Unit(benchmark::kMillisecond);

}  // namespace
