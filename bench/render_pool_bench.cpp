// Pages through the raster worker pool: a generated file of 50 pages (text
// and vector drawing) rendered at 150 dpi by a pool of 1, 2 and 4 workers,
// in this process, with the allocator set up as the programs set it up.
// Google Benchmark times each pool (wall time); then five
// runs of each are interleaved and the median wall time of 4 workers is
// given as a ratio of 1 worker's (the bar: at most 0.4 on a machine with 4
// free cores; the machine may be loaded, so compare within one run), with
// the processor time of each and the processors it kept busy.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "render/raster_pool.hpp"
#include "support/process_allocator.hpp"

namespace {

using namespace sarnitex;

constexpr int kPages = 50;
constexpr float kScale = 150.0f / 72.0f;

struct Lcg {
  std::uint32_t s;
  int next(int range) {
    s = s * 1664525u + 1013904223u;
    return static_cast<int>((s >> 8) % static_cast<std::uint32_t>(range));
  }
};

// 50 pages, each with 40 lines of text and 150 filled or stroked curves.
std::string pool_pdf() {
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body);
  };
  std::string kids;
  for (int i = 0; i < kPages; ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object(fmt::format("<< /Type /Pages /Kids [{}] /Count {} /MediaBox [0 0 612 792] >>", kids, kPages));
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  Lcg r{17};
  auto c = [&] { return fmt::format("{}.{}", r.next(612), r.next(10)); };
  for (int i = 0; i < kPages; ++i) {
    object(fmt::format("<< /Type /Page /Parent 2 0 R /Contents {} 0 R /Resources << /Font << /F1 3 0 R >> "
                       "/ExtGState << /G << /ca 0.6 >> >> >> >>",
                       5 + 2 * i));
    std::string content;
    for (int k = 0; k < 40; ++k)
      content += fmt::format("BT /F1 9 Tf 40 {} Td (Page {} line {}: rendering through the pool's workers) Tj ET\n",
                             760 - 18 * k, i + 1, k);
    for (int k = 0; k < 150; ++k) {
      content += fmt::format("q {:.2f} {:.2f} {:.2f} rg {:.2f} G {} w ", r.next(100) / 100.0, r.next(100) / 100.0,
                             r.next(100) / 100.0, r.next(100) / 100.0, 1 + r.next(3));
      if (k % 5 == 0) content += "/G gs ";
      content += fmt::format("{} {} m {} {} {} {} {} {} c h ", c(), c(), c(), c(), c(), c(), c(), c());
      content += k % 2 ? "f Q\n" : "S Q\n";
    }
    object(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  }
  return out + bench::classic_xref_section(offsets, out.size());
}

const support::SharedBytes& document() {
  static const support::SharedBytes bytes(support::to_bytes(pool_pdf()));
  return bytes;
}

// Every page through a new pool; false when a page failed.
bool render_pages(std::uint64_t workers) {
  bool ok = true;
  {
    auto pool = render::raster_pool(document(), workers, {}, false);
    for (int i = 0; i < kPages; ++i) {
      render::PageRenderOptions options;
      options.page_index = static_cast<std::uint64_t>(i);
      options.scale = kScale;
      pool->want(options, static_cast<std::uint64_t>(i));
    }
    int done = 0;
    while (auto result = pool->next_result()) {
      ok = ok && !result->error;
      ++done;
    }
    ok = ok && done == kPages;
  }
  render::drain_raster_workers();
  return ok;
}

void pool_run(benchmark::State& state) {
  for (auto _ : state)
    if (!render_pages(static_cast<std::uint64_t>(state.range(0)))) state.SkipWithError("a page failed");
}

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Wall time and processor time of one run.
struct Timed {
  double wall = 0, cpu = 0;
};

Timed timed(std::uint64_t workers) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = process_cpu_seconds();
  render_pages(workers);
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          process_cpu_seconds() - cpu_start};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // The allocator as the programs set it up: page buffers are reused from
  // the heap instead of being mapped and faulted in afresh for every page.
  support::tune_process_allocator();
  const render::RasterWorkerDrain drain;
  benchmark::RegisterBenchmark("raster_pool/50_pages_150dpi", pool_run)
      ->Arg(1)
      ->Arg(2)
      ->Arg(4)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  std::vector<double> one, four, one_cpu, four_cpu;
  for (int i = 0; i < 5; ++i) {
    const Timed a = timed(1), b = timed(4);
    one.push_back(a.wall), one_cpu.push_back(a.cpu);
    four.push_back(b.wall), four_cpu.push_back(b.cpu);
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  std::printf("\n50 pages at 150 dpi, median of 5: 1 worker %.1f ms, 4 workers %.1f ms, ratio %.2f "
              "(bar 0.40 on 4 cores; %d CPUs here; the machine may be loaded)\n",
              median(one) * 1000, median(four) * 1000, median(four) / median(one), cpus);
  // The processors the runs kept busy on average: with 4 workers close to
  // 4 when four processors are free; well below that, the machine's load
  // and not the pool bounds the ratio above.
  std::printf("processor time: 1 worker %.1f ms (%.2f processors busy), 4 workers %.1f ms (%.2f processors busy), "
              "4 workers' time %.2fx 1 worker's\n",
              median(one_cpu) * 1000, median(one_cpu) / median(one), median(four_cpu) * 1000,
              median(four_cpu) / median(four), median(four_cpu) / median(one_cpu));
  benchmark::Shutdown();
  return 0;
}
