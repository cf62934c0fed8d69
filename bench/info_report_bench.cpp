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

// pdfprobe's argument helpers, for its --report side linked in here.
namespace sarnitex::probe {
const std::string* option_value(const std::vector<std::string>& args, const std::string& option) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == option) return &args[i + 1];
  return nullptr;
}
bool has_flag(const std::vector<std::string>& args, const std::string& flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}
}  // namespace sarnitex::probe

namespace {

using namespace sarnitex;

std::vector<std::string> bench_files(const std::string& generated) {
  std::vector<std::pair<std::uintmax_t, std::string>> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/doc", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".pdf" && it->is_regular_file(ec)) found.emplace_back(it->file_size(ec), it->path());
  }
  std::sort(found.rbegin(), found.rend());
  std::vector<std::string> files{generated};
  for (std::size_t i = 0; i < found.size() && i < 6; ++i) files.push_back(found[i].second);
  for (const std::string& p : bench::bench_pdfs_from_environment()) files.push_back(p);
  return files;
}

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
  const std::vector<std::string> files = bench_files(generated);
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
