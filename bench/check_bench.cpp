// The check command against its peers, side by side in one run:
// - check over the generated 2,000-page file and the files of
//   SARNITEX_BENCH_PDFS, against a script that runs `pdftoppm -r 36 -l 500`
//   and `pdftotext -l 500` over the same files one after another (goal:
//   ratio <= 1.0);
// - check-one on a one-page file against pdftotext on it: start-up (goal:
//   ratio <= 1.0);
// - each check-one child's peak memory against pdftoppm -r 36's on the same
//   file plus the file's size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_files.hpp"
#include "measured_run.hpp"

namespace {

namespace bench = sarnitex::bench;

std::filesystem::path g_dir;
std::string g_one_page;

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

void BM_CheckOneOnePage(benchmark::State& state) {
  bench::run_tool(state, {SARNITEX_CLI, "check-one", g_one_page});
}
void BM_PdftotextOnePage(benchmark::State& state) {
  bench::run_tool(state, {"pdftotext", g_one_page, "/dev/null"});
}
BENCHMARK(BM_CheckOneOnePage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PdftotextOnePage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (bench::measure_entry(argc, argv)) return 0;
  char tmpl[] = "/tmp/sarnitex-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  const std::string generated = (g_dir / "generated-2000.pdf").string();
  std::ofstream(generated, std::ios::binary) << bench::large_pdf(2000);
  g_one_page = (g_dir / "one-page.pdf").string();
  std::ofstream(g_one_page, std::ios::binary) << bench::large_pdf(1);

  std::vector<std::string> files = {generated};
  for (const auto& path : bench::bench_pdfs_from_environment()) files.push_back(path);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  bool goals = true;
  // The whole run, ours and the peers' script, each measured twice.
  {
    std::vector<std::string> ours = {SARNITEX_CLI, "check"};
    ours.insert(ours.end(), files.begin(), files.end());
    ours.push_back("--json");
    ours.push_back((g_dir / "report.json").string());
    const std::string images = (g_dir / "img").string();
    std::string script = "set -e; mkdir -p " + quoted(images) + "; ";
    for (const auto& file : files)
      script += "pdftoppm -r 36 -l 500 " + quoted(file) + " " + quoted(images + "/p") + " || true; rm -f " +
                quoted(images) + "/p*; pdftotext -l 500 " + quoted(file) + " /dev/null || true; ";
    const bench::Run a = bench::repeated(ours, 2, true);
    const bench::Run b = bench::repeated({"sh", "-c", script}, 2, true);
    const double ratio = a.seconds / b.seconds;
    const bool met = a.ok && b.ok && ratio <= 1.0;
    goals = goals && met;
    std::printf("check over %zu files: ours %.0f ms; pdftoppm -r 36 + pdftotext %.0f ms; ratio %.3f; goal (<= 1.0) %s\n",
                files.size(), a.seconds * 1e3, b.seconds * 1e3, ratio, met ? "met" : "MISSED");
  }
  // Start-up on one page: the two sides take turns, so a change in the
  // machine's load falls on both; processor times printed beside.
  {
    bench::Run a{true, 0, 0}, b{true, 0, 0};
    for (int round = 0; round < 5; ++round) {
      const bench::Run x = bench::repeated({SARNITEX_CLI, "check-one", g_one_page}, 5);
      const bench::Run y = bench::repeated({"pdftotext", g_one_page, "/dev/null"}, 5);
      a.ok = a.ok && x.ok;
      b.ok = b.ok && y.ok;
      a.seconds += x.seconds / 5;
      b.seconds += y.seconds / 5;
      a.cpu_seconds += x.cpu_seconds / 5;
      b.cpu_seconds += y.cpu_seconds / 5;
    }
    const double ratio = a.seconds / b.seconds;
    const bool met = a.ok && b.ok && ratio <= 1.0;
    goals = goals && met;
    std::printf("check-one on one page: ours %.1f ms (processor %.1f ms); pdftotext %.1f ms (processor %.1f ms); "
                "ratio %.3f (processor %.3f); goal (<= 1.0) %s\n",
                a.seconds * 1e3, a.cpu_seconds * 1e3, b.seconds * 1e3, b.cpu_seconds * 1e3, ratio,
                a.cpu_seconds / b.cpu_seconds, met ? "met" : "MISSED");
  }
  // Peak memory per file.
  for (const auto& file : files) {
    const bench::Run a = bench::measured({SARNITEX_CLI, "check-one", file});
    const std::string prefix = (g_dir / "mem").string();
    const bench::Run b = bench::measured({"pdftoppm", "-r", "36", "-l", "500", file, prefix});
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(g_dir, ignored))
      if (entry.path().filename().string().starts_with("mem")) std::filesystem::remove(entry.path(), ignored);
    const double size_mib = static_cast<double>(std::filesystem::file_size(file, ignored)) / (1024.0 * 1024.0);
    const double ours = a.peak_kib / 1024.0, theirs = b.peak_kib / 1024.0;
    const bool met = a.ok && ours <= theirs + size_mib;
    goals = goals && met;
    std::printf("peak memory %s: check-one %.1f MiB; pdftoppm -r 36 %.1f MiB + file %.1f MiB; goal %s\n",
                std::filesystem::path(file).filename().c_str(), ours, theirs, size_mib, met ? "met" : "MISSED");
  }

  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
  return goals ? 0 : 1;
}
