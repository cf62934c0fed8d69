// One-page rotation batches and the checked save of a session on a
// generated 2,000-page file, next to qpdf turning the same page:
//   median batch / one `qpdf --rotate=+90:1 in out`   (aim: at most 0.1)
//   current_bytes + check_reopens / `qpdf --rotate=+90:1-z in out` (at most 0.2)
// and the peak resident memory over 1,000 batches and a save (at most three
// times the file plus 64 MiB; growing at most 16 MiB from batch 10 to
// 1,000, the peak reset by writing 5 to /proc/self/clear_refs).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench_files.hpp"
#include "cos/document.hpp"
#include "engine/batch.hpp"
#include "engine/refresh.hpp"
#include "engine/save.hpp"
#include "render/raster_pool.hpp"

namespace {

namespace sb = sarnitex::bench;
namespace engine = sarnitex::engine;
namespace cos = sarnitex::cos;
namespace support = sarnitex::support;

struct Files {
  std::string plain = sb::large_pdf(2000);
  sb::PdfInFolder folder{plain};
  const std::string& in = folder.in;
  const std::string& out = folder.out;
};
Files& files() {
  static Files f;
  return f;
}

engine::DocId open(engine::Engine& e) {
  auto bytes = std::make_shared<const support::Bytes>(files().plain.begin(), files().plain.end());
  auto session = std::make_unique<engine::DocumentSession>();
  auto document = cos::Document::open(bytes, std::nullopt, cos::Document::kMaxDecodeLimit);
  if (!document) std::abort();
  session->document = std::move(*document);
  if (!engine::prepare_edit_state(*session, bytes, std::nullopt)) std::abort();
  return e.add_session(std::move(session));
}

engine::Edit rotate_first() { return engine::Edit::RotatePages{.pages = {0}, .degrees = 90}; }

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double qpdf_seconds(const std::vector<std::string>& args) {
  return sb::seconds_per_run([&] {
    if (sb::run_quiet(args) != 0) std::abort();
  }, 3);
}

long peak_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// 1,000 batches: the median batch, and the ratio to one qpdf rotation.
void BM_RotateBatches(benchmark::State& state) {
  const sarnitex::render::RasterWorkerDrain drain;
  const double qpdf = qpdf_seconds({"qpdf", "--rotate=+90:1", files().in, files().out});
  for (auto _ : state) {
    engine::Engine e;
    const engine::DocId id = open(e);
    std::vector<double> times;
    long peak_at_10 = 0;
    for (int i = 0; i < 1000; ++i) {
      if (i == 10) {
        reset_peak();
        peak_at_10 = peak_kib();
      }
      const auto t0 = std::chrono::steady_clock::now();
      if (!engine::apply_edit_batch(e, id, rotate_first())) std::abort();
      times.push_back(seconds_since(t0));
    }
    auto bytes = engine::current_bytes(e, id);
    if (!bytes || !engine::check_reopens(e, id, *bytes)) std::abort();
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    const double median = times[times.size() / 2];
    state.counters["median_batch_ms"] = median * 1e3;
    state.counters["qpdf_rotate_ms"] = qpdf * 1e3;
    state.counters["batch_vs_qpdf"] = median / qpdf;
    state.counters["peak_MiB"] = peak_kib() / 1024.0;
    state.counters["peak_growth_MiB"] = (peak_kib() - peak_at_10) / 1024.0;
    state.counters["budget_MiB"] = 3.0 * files().plain.size() / (1 << 20) + 64;
  }
}
BENCHMARK(BM_RotateBatches)->Unit(benchmark::kMillisecond)->Iterations(1);

// The checked save after a batch, next to qpdf turning every page.
void BM_CheckedSave(benchmark::State& state) {
  const sarnitex::render::RasterWorkerDrain drain;
  const double qpdf = qpdf_seconds({"qpdf", "--rotate=+90:1-z", files().in, files().out});
  engine::Engine e;
  const engine::DocId id = open(e);
  if (!engine::apply_edit_batch(e, id, rotate_first())) std::abort();
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto bytes = engine::current_bytes(e, id);
    if (!bytes || !engine::check_reopens(e, id, *bytes)) std::abort();
    total += seconds_since(t0);
  }
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["save_ms"] = mean * 1e3;
  state.counters["qpdf_rotate_all_ms"] = qpdf * 1e3;
  state.counters["save_vs_qpdf"] = mean / qpdf;
}
BENCHMARK(BM_CheckedSave)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
