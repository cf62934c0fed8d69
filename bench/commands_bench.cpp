// The read commands against their peers, side by side in one run, on the
// generated 2,000-page file and the PDFs of the folder SARNITEX_BENCH_DIR
// (and the list SARNITEX_BENCH_PDFS):
// - info next to pdfinfo;
// - text next to mutool draw -F txt (the faster text peer);
// - render of page 1 at 150 dpi to PNG next to mutool draw -r 150.
// Goals: each median at most 1.0x its peer's, each peak memory at most the
// peer's.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "measured_run.hpp"

namespace {

namespace bench = sarnitex::bench;
namespace fs = std::filesystem;

struct Pair {
  const char* name;
  std::vector<std::string> ours;
  std::vector<std::string> theirs;
  const char* peer;
};

}  // namespace

int main(int argc, char** argv) {
  if (bench::measure_entry(argc, argv)) return 0;
  char tmpl[] = "/tmp/sarnitex-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  const std::string generated = (dir / "generated-2000.pdf").string();
  std::ofstream(generated, std::ios::binary) << bench::large_pdf(2000);

  std::vector<std::string> files = {generated};
  if (const char* folder = std::getenv("SARNITEX_BENCH_DIR")) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ignored))
      if (entry.path().extension() == ".pdf") found.push_back(entry.path().string());
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  }
  for (const auto& path : bench::bench_pdfs_from_environment()) files.push_back(path);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  bool goals = true;
  double ratio_sum[3] = {0, 0, 0};
  int counted[3] = {0, 0, 0};
  for (const auto& file : files) {
    const std::string ours_png = (dir / "ours.png").string();
    const std::string mutool_png = (dir / "mutool.png").string();
    const Pair pairs[] = {
        {"info", {SARNITEX_CLI, "info", file}, {"pdfinfo", file}, "pdfinfo"},
        {"text", {SARNITEX_CLI, "text", file}, {"mutool", "draw", "-q", "-F", "txt", "-o", "/dev/null", file},
         "mutool draw -F txt"},
        {"render", {SARNITEX_CLI, "render", file, "--dpi", "150", "--out", ours_png},
         {"mutool", "draw", "-q", "-r", "150", "-o", mutool_png, file, "1"}, "mutool draw -r 150"},
    };
    for (int i = 0; i < 3; ++i) {
      const Pair& p = pairs[i];
      const bench::Run a = bench::repeated(p.ours, runs);
      const bench::Run b = bench::repeated(p.theirs, runs);
      const double ratio = a.seconds / b.seconds;
      const bool met = a.ok && b.ok && ratio <= 1.0 && a.peak_kib <= b.peak_kib;
      if (a.ok && b.ok) {
        ratio_sum[i] += ratio;
        ++counted[i];
      }
      goals = goals && met;
      std::printf(
          "%-6s %s: ours %.1f ms (processor %.1f ms), peak %.1f MiB; %s %.1f ms (processor %.1f ms), peak %.1f MiB; "
          "ratio %.3f (processor %.3f); goal %s%s\n",
          p.name, fs::path(file).filename().c_str(), a.seconds * 1e3, a.cpu_seconds * 1e3, a.peak_kib / 1024.0, p.peer,
          b.seconds * 1e3, b.cpu_seconds * 1e3, b.peak_kib / 1024.0, ratio, a.cpu_seconds / b.cpu_seconds,
          met ? "met" : "MISSED", a.ok ? "" : " (ours failed)");
      std::fflush(stdout);
    }
  }
  const char* names[] = {"info", "text", "render"};
  for (int i = 0; i < 3; ++i)
    if (counted[i]) std::printf("%s: mean ratio over %d files %.3f\n", names[i], counted[i], ratio_sum[i] / counted[i]);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return goals ? 0 : 1;
}
