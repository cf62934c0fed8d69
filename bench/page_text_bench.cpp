// Whole-document text through RenderDocument::page_text on one thread next
// to `mutool draw -F txt`, and one page of 50,000 scattered words next to
// mutool on the same file. Both sides run as processes of their own (ours
// as `page_text_bench --doc-text FILE`, which builds the text the way the
// text command prints it); the ratio is of the medians of five runs taken
// in turns. Goals: whole documents at most 1.5, the scattered page at
// most 2. The in-process loop times the page run alone.
//
// Files: SARNITEX_BENCH_PDFS (':'-separated), else a few manuals under
// /usr/share/doc when present, and the generated scattered page.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "measured_run.hpp"
#include "render/render_document.hpp"
#include "support/file_write.hpp"
#include "support/process_allocator.hpp"

namespace {

using namespace sarnitex;

// The text of every page, as the text command prints it; the number of
// characters, or -1 when the document did not load.
long long document_text(const std::string& path, std::string* out) {
  auto bytes = support::read_file(path);
  if (!bytes) return -1;
  render::RenderDocument document(support::SharedBytes(std::move(*bytes)), {});
  if (!document.parsed()) return -1;
  long long chars = 0;
  for (std::uint64_t i = 0; i < document.page_count(); ++i) {
    auto page = document.page_text(i);
    if (i > 0 && out) *out += "\f\n";
    if (!page) continue;
    chars += static_cast<long long>(page->chars.size());
    if (out) {
      *out += page->text_range(0, page->chars.size());
      *out += '\n';
    }
  }
  return chars;
}

// `--doc-text FILE`: the whole run in a process of its own, its text on
// standard output.
int doc_text_entry(const char* path) {
  std::string out;
  if (document_text(path, &out) < 0) return 1;
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// One page with 50,000 words at scattered places, in Helvetica.
std::string scattered_words_pdf() {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> x(10, 560), y(10, 780);
  static const char* kWords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota",
                                 "kappa", "lambda", "mu"};
  std::string content = "BT /F 6 Tf\n";
  for (int i = 0; i < 50'000; ++i)
    content += fmt::format("1 0 0 1 {:.2f} {:.2f} Tm ({}) Tj\n", x(rng), y(rng), kWords[rng() % 12]);
  content += "ET\n";
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body);
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F 5 0 R >> >> /Contents 4 0 R >>");
  object(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  return out + bench::classic_xref_section(offsets, out.size());
}

struct BenchFile {
  std::string name;
  std::string path;
  double goal;
};

std::vector<BenchFile>& files() {
  static std::vector<BenchFile> list;
  return list;
}

std::string scattered_path() {
  static const std::string path = [] {
    const std::string dir = std::filesystem::temp_directory_path() / fmt::format("page_text_bench-{}", getpid());
    std::filesystem::create_directories(dir);
    const std::string p = dir + "/scattered.pdf";
    support::write_file_atomic(p, support::to_bytes(scattered_words_pdf()));
    return p;
  }();
  return path;
}

void collect_files() {
  for (const std::string& p : bench::bench_pdfs_from_environment())
    files().push_back({std::filesystem::path(p).filename().string(), p, 1.5});
  if (files().empty()) {
    static const char* kManuals[] = {"/usr/share/doc/texlive-doc/latex/microtype/microtype.pdf",
                                     "/usr/share/doc/texlive-doc/latex/siunitx/siunitx.pdf",
                                     "/usr/share/doc/texlive-doc/latex/babel/babel.pdf"};
    for (const char* p : kManuals)
      if (std::filesystem::exists(p)) files().push_back({std::filesystem::path(p).filename().string(), p, 1.5});
  }
  files().push_back({"scattered_50000_words", scattered_path(), 2.0});
}

void page_text_loop(benchmark::State& state, const BenchFile* f) {
  long long chars = 0;
  for (auto _ : state) chars = document_text(f->path, nullptr);
  state.counters["chars"] = static_cast<double>(chars);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void compare_with_mutool() {
  for (const BenchFile& f : files()) {
    std::vector<double> ours, peer;
    for (int i = 0; i < 5; ++i) {
      const bench::Run o = bench::measured({bench::self_path(), "--doc-text", f.path});
      const bench::Run p = bench::measured({"mutool", "draw", "-q", "-F", "txt", "-o", "/dev/null", f.path});
      if (!o.ok || !p.ok) break;
      ours.push_back(o.seconds), peer.push_back(p.seconds);
    }
    if (ours.empty()) {
      std::printf("%-28s not compared (a run failed)\n", f.name.c_str());
      continue;
    }
    const double o = median(ours), p = median(peer);
    std::printf("%-28s ours %.3f s  mutool %.3f s  ratio ours/mutool %.2f (goal at most %.1f)\n", f.name.c_str(), o, p,
                o / p, f.goal);
  }
}

}  // namespace

int main(int argc, char** argv) {
  support::tune_process_allocator();
  if (bench::measure_entry(argc, argv)) return 0;
  if (argc == 3 && std::strcmp(argv[1], "--doc-text") == 0) return doc_text_entry(argv[2]);
  // `--scattered-pdf FILE` writes the scattered page, for profiling.
  if (argc == 3 && std::strcmp(argv[1], "--scattered-pdf") == 0)
    return support::write_file_atomic(argv[2], support::to_bytes(scattered_words_pdf())) ? 0 : 1;
  collect_files();
  for (const BenchFile& f : files())
    benchmark::RegisterBenchmark(("page_text/" + f.name).c_str(), page_text_loop, &f)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  compare_with_mutool();
  std::filesystem::remove_all(std::filesystem::path(scattered_path()).parent_path());
  return 0;
}
