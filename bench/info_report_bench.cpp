// The document information report as a process, pdfprobe FILE --report
// (this program runs its code with `--probe FILE --report`), next to
// `pdfinfo FILE` plus `pdffonts FILE`, the peers that print the same
// metadata and font list. Files: a generated 2,000-page document, the six
// largest PDFs under /usr/share/doc, and those of SARNITEX_BENCH_PDFS.
// Google Benchmark times each side; then each file is read five times by
// each side, interleaved in fresh processes, and the median times are
// compared as a ratio (ours / (pdfinfo + pdffonts)); the goal is <= 1.0.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "measured_run.hpp"
#include "probe.hpp"
#include "probe_info_report.hpp"

namespace {

using namespace sarnitex;

void peers(benchmark::State& state, const std::string& file) {
  for (auto _ : state) {
    bench::run_quiet({"pdfinfo", file});
    bench::run_quiet({"pdffonts", file});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::measure_entry(argc, argv)) return 0;
  if (argc > 2 && std::strcmp(argv[1], "--probe") == 0)
    return probe::probe_info_report(argv[2], std::vector<std::string>(argv + 2, argv + argc));

  char tmpl[] = "/tmp/sarnitex-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::filesystem::path dir = tmpl;
  const std::string generated = (dir / "large.pdf").string();
  std::ofstream(generated, std::ios::binary) << bench::large_pdf(2000);
  const std::vector<std::string> files = bench::bench_files(generated);
  const std::string self = bench::self_path();

  for (const std::string& file : files) {
    const std::string name = std::filesystem::path(file).filename().string();
    benchmark::RegisterBenchmark(("report/" + name).c_str(), bench::run_tool,
                                 std::vector<std::string>{self, "--probe", file, "--report"})
        ->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark(("pdfinfo+pdffonts/" + name).c_str(), peers, file)
        ->Unit(benchmark::kMillisecond)->Iterations(3);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  bool goals = true;
  for (const std::string& file : files) {
    std::vector<double> ours, theirs;
    bool ok = true;
    for (int i = 0; i < 5; ++i) {
      const bench::Run a = bench::measured({self, "--probe", file, "--report"});
      const bench::Run b = bench::measured({"pdfinfo", file});
      const bench::Run c = bench::measured({"pdffonts", file});
      ok = ok && a.ok && b.ok && c.ok;
      ours.push_back(a.seconds);
      theirs.push_back(b.seconds + c.seconds);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    const double ratio = ours[2] / theirs[2];
    const bool met = ok && ratio <= 1.0;
    goals = goals && met;
    std::printf("%s (%ju bytes): report %.1f ms; pdfinfo + pdffonts %.1f ms; ratio %.3f%s\n",
                std::filesystem::path(file).filename().c_str(),
                static_cast<std::uintmax_t>(std::filesystem::file_size(file)), ours[2] * 1e3, theirs[2] * 1e3, ratio,
                ok ? (met ? "" : " (over 1.0)") : " (a run failed)");
  }
  std::printf("goal (ratio <= 1.0 on every file) %s\n", goals ? "met" : "MISSED");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
