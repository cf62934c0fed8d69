// A full rewrite of a large object-stream file (open, write every object
// anew with object streams, write the file), next to `qpdf in out` on the
// same file. The file is made here as in cos_open_bench: a 2,000-page PDF
// written directly, then rewritten by qpdf with object streams. Prints the
// ratio of the two at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "bench_files.hpp"
#include "cos/document.hpp"
#include "cos/save.hpp"
#include "support/file_write.hpp"

using namespace sarnitex;

namespace {

std::unique_ptr<bench::ObjectStreamFile> g_file;
std::shared_ptr<const support::Bytes> g_bytes;

// Open, rewrite in full (object streams kept, as qpdf keeps them) and write the file.
std::size_t rewrite(bool object_streams) {
  auto doc = cos::Document::open(g_bytes, std::nullopt, cos::Document::kMaxDecodeLimit);
  if (!doc) return 0;
  cos::SaveOptions options;
  options.use_object_streams = object_streams;
  auto bytes = doc->save(options);
  if (!bytes) return 0;
  if (!support::write_file_atomic((g_file->dir / "ours.pdf").string(), *bytes)) return 0;
  return bytes->size();
}

void BM_CosFullRewriteObjectStreams(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) benchmark::DoNotOptimize(size = rewrite(true));
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_CosFullRewriteObjectStreams)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CosFullRewritePlain(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) benchmark::DoNotOptimize(size = rewrite(false));
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_CosFullRewritePlain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QpdfRewrite(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bench::run_quiet({"qpdf", g_file->path, (g_file->dir / "qpdf.pdf").string()}));
}
BENCHMARK(BM_QpdfRewrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  g_file = std::make_unique<bench::ObjectStreamFile>(bench::large_pdf(2000));
  if (!g_file->ok) {
    std::fprintf(stderr, "cos_save_bench: qpdf is needed to make the object-stream file\n");
    return 1;
  }
  g_bytes = std::make_shared<const support::Bytes>(g_file->bytes.begin(), g_file->bytes.end());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const std::string qpdf_out = (g_file->dir / "qpdf.pdf").string();
  const double ours = bench::seconds_per_run([] { benchmark::DoNotOptimize(rewrite(true)); }, 10);
  const double qpdf = bench::seconds_per_run(
      [&] { benchmark::DoNotOptimize(bench::run_quiet({"qpdf", g_file->path, qpdf_out})); }, 5);
  const bool checked = bench::run_quiet({"qpdf", "--check", (g_file->dir / "ours.pdf").string()}) == 0;
  std::printf("file: %zu bytes; rewritten: %zu bytes (qpdf --check %s)\n", g_bytes->size(), rewrite(true),
              checked ? "passes" : "FAILS");
  std::printf("cos full rewrite: %.1f ms; qpdf in out: %.1f ms; ratio %.3f\n", ours * 1e3, qpdf * 1e3, ours / qpdf);
  benchmark::Shutdown();
  g_file.reset();
  return checked ? 0 : 1;
}
