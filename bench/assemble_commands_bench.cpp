// The assembling commands of sarnitex-cli against qpdf, side by side in one
// run, on the generated 2,000-page file, its `qpdf --object-streams=generate`
// copy and the files of SARNITEX_BENCH_PDFS:
// - extract --pages 3,1,1      next to qpdf --empty --pages in.pdf 3,1,1 --
// - extract of every odd page  next to qpdf --empty --pages in.pdf 1-z:odd --
// - split --every 2            next to qpdf --split-pages=2
// - combine a b                next to qpdf --empty --pages a b --
// - edit --rotate 1:90         next to qpdf --rotate=+90:1
// Goals: median time at most 0.5x qpdf's; peak memory at most qpdf's +
// 32 MiB for extract, split and combine, and at most 3x the file + 64 MiB
// for edit. Each side runs as its own measured process, five times.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "measured_run.hpp"

namespace {

namespace bench = sarnitex::bench;
namespace fs = std::filesystem;

int page_count(const std::string& path) {
  const std::string out = path + ".npages";
  const pid_t pid = bench::spawn_quiet({"qpdf", "--show-npages", path}, out);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return 0;
  std::ifstream in(out);
  int n = 0;
  in >> n;
  return n;
}

// "1,3,5,…" up to the page count.
std::string odd_pages(int pages) {
  std::string list;
  for (int p = 1; p <= pages; p += 2) list += (list.empty() ? "" : ",") + std::to_string(p);
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::measure_entry(argc, argv)) return 0;
  char tmpl[] = "/tmp/sarnitex-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  const std::string generated = (dir / "generated-2000.pdf").string();
  const std::string pdf = bench::large_pdf(2000);
  std::ofstream(generated, std::ios::binary) << pdf;
  std::vector<std::string> files = {generated};
  const bench::ObjectStreamFile objstm(pdf);
  if (objstm.ok) {
    const std::string copy = (dir / "generated-objstm.pdf").string();
    std::ofstream(copy, std::ios::binary) << objstm.bytes;
    files.push_back(copy);
  }
  for (const auto& path : bench::bench_pdfs_from_environment()) files.push_back(path);

  const std::string cli = SARNITEX_CLI;
  const std::string ours = (dir / "ours.pdf").string(), theirs = (dir / "qpdf.pdf").string();
  const std::string ours_dir = (dir / "ours-split").string(), theirs_dir = (dir / "qpdf-split").string();
  fs::create_directories(ours_dir);
  fs::create_directories(theirs_dir);
  bool goals = true;
  for (const std::string& file : files) {
    const std::string name = fs::path(file).filename().string();
    const int pages = page_count(file);
    const std::string three = pages >= 3 ? "3,1,1" : "1,1";
    goals = bench::compare_with_qpdf(fmt::format("extract {} ({})", three, name),
                                     {cli, "extract", file, "--pages", three, "--out", ours},
                                     {"qpdf", "--empty", "--pages", file, three, "--", theirs}, ours, true) &&
            goals;
    goals = bench::compare_with_qpdf(fmt::format("extract odd pages ({})", name),
                                     {cli, "extract", file, "--pages", odd_pages(pages), "--out", ours},
                                     {"qpdf", "--empty", "--pages", file, "1-z:odd", "--", theirs}, ours, true) &&
            goals;
    const std::string stem = fs::path(file).stem().string();
    goals = bench::compare_with_qpdf(fmt::format("split --every 2 ({})", name),
                                     {cli, "split", file, "--every", "2", "--out-dir", ours_dir},
                                     {"qpdf", "--split-pages=2", file, theirs_dir + "/p-%d.pdf"},
                                     ours_dir + "/" + stem + (pages >= 2 ? "-p1-2.pdf" : "-p1.pdf"), true) &&
            goals;
    goals = bench::compare_with_qpdf(fmt::format("combine a b ({})", name),
                                     {cli, "combine", file, file, "--out", ours},
                                     {"qpdf", "--empty", "--pages", file, file, "--", theirs}, ours, true) &&
            goals;

    // edit: the time goal against qpdf, the memory bound against the file.
    const bench::Run a = bench::repeated({cli, "edit", file, "--out", ours, "--rotate", "1:90"}, 5);
    const bench::Run b = bench::repeated({"qpdf", "--rotate=+90:1", file, theirs}, 5);
    const double file_mib = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);
    const double ratio = a.seconds / b.seconds, ours_mib = a.peak_kib / 1024.0;
    const bool met = a.ok && b.ok && ratio <= 0.5 && ours_mib <= 3 * file_mib + 64;
    std::printf("edit --rotate 1:90 (%s): ours %.1f ms, peak %.1f MiB; qpdf %.1f ms, peak %.1f MiB; time ratio %.3f; "
                "goals (ratio <= 0.5, peak <= 3 x %.1f MiB + 64 MiB) %s%s\n",
                name.c_str(), a.seconds * 1e3, ours_mib, b.seconds * 1e3, b.peak_kib / 1024.0, ratio, file_mib,
                met ? "met" : "MISSED", a.ok ? "" : " (ours failed)");
    goals = goals && met;
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  std::printf("goals %s\n", goals ? "met" : "MISSED");
  return goals ? 0 : 1;
}
