// Opening a large object-stream file and loading every object, next to
// `qpdf --check` on the same file. The file is made here: a 2,000-page
// PDF written directly, then rewritten by qpdf with object streams.
// Prints the ratio of the two at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "bench_files.hpp"
#include "cos/document.hpp"

using namespace sarnitex;

namespace {

std::unique_ptr<bench::ObjectStreamFile> g_file;
std::shared_ptr<const support::Bytes> g_bytes;

std::size_t open_and_load_all() {
  auto doc = cos::Document::open(g_bytes, std::nullopt, cos::Document::kMaxDecodeLimit);
  if (!doc) return 0;
  std::size_t loaded = 0;
  for (std::uint32_t n : doc->object_numbers()) {
    auto o = doc->load_object(n);
    if (o && !(*o)->is_null()) ++loaded;
  }
  return loaded;
}

void BM_CosOpenAndLoadAll(benchmark::State& state) {
  std::size_t loaded = 0;
  for (auto _ : state) benchmark::DoNotOptimize(loaded = open_and_load_all());
  state.counters["objects"] = static_cast<double>(loaded);
}
BENCHMARK(BM_CosOpenAndLoadAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QpdfCheck(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bench::run_quiet({"qpdf", "--check", g_file->path}));
}
BENCHMARK(BM_QpdfCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  g_file = std::make_unique<bench::ObjectStreamFile>(bench::large_pdf(2000));
  if (!g_file->ok) {
    std::fprintf(stderr, "cos_open_bench: qpdf is needed to make the object-stream file\n");
    return 1;
  }
  g_bytes = std::make_shared<const support::Bytes>(g_file->bytes.begin(), g_file->bytes.end());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const double ours = bench::seconds_per_run([] { benchmark::DoNotOptimize(open_and_load_all()); }, 10);
  const double qpdf =
      bench::seconds_per_run([] { benchmark::DoNotOptimize(bench::run_quiet({"qpdf", "--check", g_file->path})); }, 5);
  std::printf("file: %zu bytes, %zu objects loaded\n", g_bytes->size(), open_and_load_all());
  std::printf("cos open + load all: %.1f ms; qpdf --check: %.1f ms; ratio %.3f\n", ours * 1e3, qpdf * 1e3, ours / qpdf);
  benchmark::Shutdown();
  g_file.reset();
  return 0;
}
