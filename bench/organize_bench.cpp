// Page organization next to qpdf, on the generated 2,000-page file A and a
// copy B of it: importing every page of B after A's pages and saving in
// full, against `qpdf A --pages A B -- r.pdf`; turning every page by 90
// degrees and saving an incremental update, against `qpdf --rotate=+90 A
// r.pdf`. Each side runs as its own process (a fresh copy of this program
// measures it with wait4), so the figures are wall time and peak resident
// memory. Prints the median time ratio and both peaks against the goals:
// at most half of qpdf's time, a peak at most qpdf's plus 32 MiB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "bench_files.hpp"
#include "measured_run.hpp"
#include "cos/document.hpp"
#include "cos/save.hpp"
#include "organize/import.hpp"
#include "support/file_write.hpp"

using namespace sarnitex;

namespace {

std::optional<cos::Document> open_file(const std::string& path) {
  auto bytes = support::read_file(path);
  if (!bytes) return std::nullopt;
  auto doc = cos::Document::open(std::make_shared<const support::Bytes>(std::move(*bytes)), std::nullopt,
                                 cos::Document::kMaxDecodeLimit);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

// What `pdfprobe A --organize --import B@N --out OUT --full` does.
bool import_all(const std::string& a, const std::string& b, const std::string& out) {
  auto target = open_file(a), source = open_file(b);
  if (!target || !source) return false;
  auto count = organize::page_count(*source);
  auto at = organize::page_count(*target);
  if (!count || !at) return false;
  std::vector<std::size_t> all(*count);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  if (!organize::import_pages_with_rollback(*target, *source, all, *at, false)) return false;
  auto bytes = target->save(cos::SaveOptions{});
  return bytes && support::save_atomically(out, *bytes);
}

// What `pdfprobe A --organize --rotate 1-N:90 --out OUT` does.
bool rotate_all(const std::string& a, const std::string& out) {
  auto doc = open_file(a);
  if (!doc) return false;
  auto count = organize::page_count(*doc);
  if (!count) return false;
  std::vector<std::size_t> all(*count);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  if (!organize::rotate_pages(*doc, all, 90)) return false;
  auto bytes = cos::write_objects_and_xref(*doc, cos::SaveOptions{});
  return bytes && support::save_atomically(out, *bytes);
}

bool compare(const std::string& name, const std::vector<std::string>& ours, const std::vector<std::string>& theirs,
             const std::string& ours_out) {
  return bench::compare_with_qpdf(name, ours, theirs, ours_out, /*warnings_pass=*/false);
}

std::filesystem::path g_dir;
std::string g_a, g_b;

void BM_ImportAllPagesFull(benchmark::State& state) {
  const std::string out = (g_dir / "ours-import.pdf").string();
  for (auto _ : state) benchmark::DoNotOptimize(import_all(g_a, g_b, out));
}
BENCHMARK(BM_ImportAllPagesFull)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RotateAllPagesIncremental(benchmark::State& state) {
  const std::string out = (g_dir / "ours-rotate.pdf").string();
  for (auto _ : state) benchmark::DoNotOptimize(rotate_all(g_a, out));
}
BENCHMARK(BM_RotateAllPagesIncremental)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--import") == 0) return import_all(argv[2], argv[3], argv[4]) ? 0 : 1;
  if (argc == 4 && std::strcmp(argv[1], "--rotate") == 0) return rotate_all(argv[2], argv[3]) ? 0 : 1;
  if (bench::measure_entry(argc, argv)) return 0;
  const std::string& g_self = bench::self_path();
  char tmpl[] = "/tmp/sarnitex-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  g_a = (g_dir / "a.pdf").string();
  g_b = (g_dir / "b.pdf").string();
  const std::string pdf = bench::large_pdf(2000);
  std::ofstream(g_a, std::ios::binary) << pdf;
  std::ofstream(g_b, std::ios::binary) << pdf;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const std::string ours_import = (g_dir / "ours-import.pdf").string(), ours_rotate = (g_dir / "ours-rotate.pdf").string();
  bool goals = compare("import all pages, full save", {g_self, "--import", g_a, g_b, ours_import},
                       {"qpdf", g_a, "--pages", g_a, g_b, "--", (g_dir / "qpdf-import.pdf").string()}, ours_import);
  goals = compare("rotate all pages, incremental", {g_self, "--rotate", g_a, ours_rotate},
                  {"qpdf", "--rotate=+90", g_a, (g_dir / "qpdf-rotate.pdf").string()}, ours_rotate) &&
          goals;
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
  return goals ? 0 : 1;
}
