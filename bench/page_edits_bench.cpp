// Page organization on a generated 2,000-page file: reading the file,
// opening a session, one batch and the checked save written to a file, next
// to qpdf making the same page order:
//   move the last page first  vs `qpdf in --pages . z,1-r2 -- out`
//   delete page 2             vs `qpdf in --pages . 1,3-z -- out`
//   reverse every page        vs `qpdf in --pages . z-1 -- out`
// each at most 0.5 (aim 0.25); the peak resident memory of a run at most
// three times the file plus 64 MiB.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <vector>

#include "bench_files.hpp"
#include "cos/document.hpp"
#include "engine/batch.hpp"
#include "engine/refresh.hpp"
#include "engine/save.hpp"
#include "render/raster_pool.hpp"
#include "support/file_write.hpp"

namespace {

namespace sb = sarnitex::bench;
namespace engine = sarnitex::engine;
namespace cos = sarnitex::cos;
namespace support = sarnitex::support;

constexpr std::uint32_t kPages = 2000;

struct Files {
  std::string plain = sb::large_pdf(kPages);
  sb::PdfInFolder folder{plain};
  const std::string& in = folder.in;
  const std::string& out = folder.out;
};
Files& files() {
  static Files f;
  return f;
}

long peak_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Read, open, one batch, checked save, write.
void edit_file(const engine::Edit& edit) {
  auto data = support::read_file(files().in);
  if (!data) std::abort();
  auto bytes = std::make_shared<const support::Bytes>(std::move(*data));
  engine::Engine e;
  auto session = std::make_unique<engine::DocumentSession>();
  auto document = cos::Document::open(bytes, std::nullopt, cos::Document::kMaxDecodeLimit);
  if (!document) std::abort();
  session->document = std::move(*document);
  if (!engine::prepare_edit_state(*session, bytes, std::nullopt)) std::abort();
  const engine::DocId id = e.add_session(std::move(session));
  if (!engine::apply_edit_batch(e, id, edit)) std::abort();
  auto saved = engine::current_bytes(e, id);
  if (!saved || !engine::check_reopens(e, id, *saved)) std::abort();
  if (!support::write_file_atomic(files().out, **saved)) std::abort();
}

void compare(benchmark::State& state, const engine::Edit& edit, const std::string& qpdf_pages) {
  const sarnitex::render::RasterWorkerDrain drain;
  const double qpdf = sb::seconds_per_run([&] {
    if (sb::run_quiet({"qpdf", files().in, "--pages", ".", qpdf_pages, "--", files().out}) != 0) std::abort();
  }, 3);
  edit_file(edit);  // warm
  reset_peak();
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    edit_file(edit);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["ours_ms"] = mean * 1e3;
  state.counters["qpdf_ms"] = qpdf * 1e3;
  state.counters["ours_vs_qpdf"] = mean / qpdf;
  state.counters["peak_MiB"] = peak_kib() / 1024.0;
  state.counters["budget_MiB"] = 3.0 * files().plain.size() / (1 << 20) + 64;
}

void BM_MoveLastFirst(benchmark::State& state) {
  compare(state, engine::Edit::MovePages{.pages = {kPages - 1}, .to = 0}, "z,1-r2");
}
void BM_DeleteSecond(benchmark::State& state) { compare(state, engine::Edit::DeletePages{.pages = {1}}, "1,3-z"); }
void BM_ReverseAll(benchmark::State& state) {
  std::vector<std::uint32_t> all(kPages);
  std::iota(all.begin(), all.end(), 0u);
  compare(state, engine::Edit::ReversePages{.pages = all}, "z-1");
}
BENCHMARK(BM_MoveLastFirst)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DeleteSecond)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReverseAll)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
