// Combining, extracting and splitting next to qpdf, on two generated
// 2,000-page files and their `qpdf --object-streams=generate` copies:
// combining A and B against `qpdf --empty --pages A B -- r.pdf`; extracting
// pages 3,1,1 and every odd page against `qpdf A --pages . 3,1,1 -- r.pdf`
// and `qpdf A --pages . 1-z:odd -- r.pdf`; splitting every 2 pages against
// `qpdf --split-pages=2`. Ours runs the engine's operations (each result
// written in full and read back as a check) and writes the files. Each
// side runs as its own process measured with wait4 (wall time, peak
// resident memory); prints the median time ratio and both peaks against
// the goals: at most half of qpdf's time, a peak at most qpdf's + 32 MiB.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "bench_files.hpp"
#include "measured_run.hpp"
#include "engine/assemble.hpp"
#include "support/file_write.hpp"

using namespace sarnitex;

namespace {

engine::SharedBytes read(const std::string& path) {
  auto bytes = support::read_file(path);
  if (!bytes) return nullptr;
  return std::make_shared<const support::Bytes>(std::move(*bytes));
}

std::optional<engine::DocId> open_session(engine::Engine& engine, const std::string& path) {
  auto bytes = read(path);
  if (!bytes) return std::nullopt;
  auto doc = cos::Document::open(bytes, std::nullopt, cos::Document::kMaxDecodeLimit);
  if (!doc) return std::nullopt;
  auto session = std::make_unique<engine::DocumentSession>();
  session->document = std::move(*doc);
  return engine.add_session(std::move(session));
}

bool combine(const std::string& a, const std::string& b, const std::string& out) {
  engine::Engine engine;
  auto bytes = engine::combine_files(engine, {{"a", read(a)}, {"b", read(b)}});
  return bytes && support::save_atomically(out, **bytes);
}

// "odd" or a list of 1-based pages.
bool extract(const std::string& a, const std::string& which, const std::string& out) {
  engine::Engine engine;
  auto id = open_session(engine, a);
  if (!id) return false;
  std::vector<std::size_t> pages;
  if (which == "odd") {
    const std::size_t n = organize::page_count(*engine.find_session(*id)->document).value_or(0);
    for (std::size_t i = 0; i < n; i += 2) pages.push_back(i);
  } else {
    pages = {2, 0, 0};
  }
  auto bytes = engine::extract_pages(engine, *id, pages);
  return bytes && support::save_atomically(out, **bytes);
}

// Each part is written as it comes, flushed side by side with the next
// parts being built, as the split command writes them.
bool split(const std::string& a, const std::string& dir) {
  engine::Engine engine;
  auto id = open_session(engine, a);
  if (!id) return false;
  support::AtomicSaveQueue queue;
  auto split = engine::split_document_each(engine, *id, organize::SplitEvery{2}, [&](engine::SplitPart p) {
    return queue.add(fmt::format("{}/a-p{}-{}.pdf", dir, p.first_page, p.last_page), std::move(p.bytes));
  });
  return queue.finish() && split;
}

bool compare(const std::string& name, const std::vector<std::string>& ours, const std::vector<std::string>& theirs,
             const std::string& ours_out) {
  return bench::compare_with_qpdf(name, ours, theirs, ours_out, /*warnings_pass=*/true);
}

std::filesystem::path g_dir;
std::string g_a, g_b;

void BM_CombineTwoFiles(benchmark::State& state) {
  const std::string out = (g_dir / "bm-combine.pdf").string();
  for (auto _ : state) benchmark::DoNotOptimize(combine(g_a, g_b, out));
}
BENCHMARK(BM_CombineTwoFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExtractOddPages(benchmark::State& state) {
  const std::string out = (g_dir / "bm-extract.pdf").string();
  for (auto _ : state) benchmark::DoNotOptimize(extract(g_a, "odd", out));
}
BENCHMARK(BM_ExtractOddPages)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--combine") == 0) return combine(argv[2], argv[3], argv[4]) ? 0 : 1;
  if (argc == 5 && std::strcmp(argv[1], "--extract") == 0) return extract(argv[2], argv[3], argv[4]) ? 0 : 1;
  if (argc == 4 && std::strcmp(argv[1], "--split") == 0) return split(argv[2], argv[3]) ? 0 : 1;
  if (bench::measure_entry(argc, argv)) return 0;
  const std::string& self = bench::self_path();
  char tmpl[] = "/tmp/sarnitex-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  const std::string pdf = bench::large_pdf(2000);
  const bench::ObjectStreamFile objstm(pdf);
  struct Pair {
    const char* label;
    std::string a, b;
  };
  std::vector<Pair> pairs{{"plain", (g_dir / "a.pdf").string(), (g_dir / "b.pdf").string()}};
  std::ofstream(pairs[0].a, std::ios::binary) << pdf;
  std::ofstream(pairs[0].b, std::ios::binary) << pdf;
  if (objstm.ok) {
    pairs.push_back({"object streams", (g_dir / "oa.pdf").string(), (g_dir / "ob.pdf").string()});
    std::ofstream(pairs[1].a, std::ios::binary) << objstm.bytes;
    std::ofstream(pairs[1].b, std::ios::binary) << objstm.bytes;
  }
  g_a = pairs[0].a;
  g_b = pairs[0].b;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  bool goals = true;
  for (const Pair& p : pairs) {
    const std::string d = (g_dir / "out").string();
    std::filesystem::create_directories(d);
    const std::string ours = d + "/ours.pdf", theirs = d + "/qpdf.pdf";
    goals = compare(fmt::format("combine ({})", p.label), {self, "--combine", p.a, p.b, ours},
                    {"qpdf", "--empty", "--pages", p.a, p.b, "--", theirs}, ours) && goals;
    goals = compare(fmt::format("extract 3,1,1 ({})", p.label), {self, "--extract", p.a, "3,1,1", ours},
                    {"qpdf", p.a, "--pages", ".", "3,1,1", "--", theirs}, ours) && goals;
    goals = compare(fmt::format("extract odd pages ({})", p.label), {self, "--extract", p.a, "odd", ours},
                    {"qpdf", p.a, "--pages", ".", "1-z:odd", "--", theirs}, ours) && goals;
    const std::string ours_dir = d + "/ours-split", theirs_dir = d + "/qpdf-split";
    std::filesystem::create_directories(ours_dir);
    std::filesystem::create_directories(theirs_dir);
    goals = compare(fmt::format("split every 2 ({})", p.label), {self, "--split", p.a, ours_dir},
                    {"qpdf", "--split-pages=2", p.a, theirs_dir + "/p-%d.pdf"}, ours_dir + "/a-p1-2.pdf") && goals;
  }
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
  return goals ? 0 : 1;
}
