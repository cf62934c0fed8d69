// The report's listings as a process, pdfprobe FILE --report (this program
// runs its code with `--probe FILE --report`): comments, links, form fields,
// attachments and portfolio, next to `qpdf --json=2 --json-key=acroform
// --json-key=attachments FILE`, the peer that lists the same form fields and
// embedded files. Files: a generated 2,000-page document with a form field,
// a link and five comments per page, the six largest PDFs under
// /usr/share/doc, and those of SARNITEX_BENCH_PDFS. Google Benchmark times
// each side; then each file is read five times by each side, interleaved in
// fresh processes, and the median times are compared as a ratio (ours /
// qpdf); the goal is <= 1.0.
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

namespace {

using namespace sarnitex;

// Per page: a text field with its widget, a link to the next page, and
// five comments, two of them replies.
std::string annotated_pdf(int pages) {
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body);
  };
  constexpr int kPerPage = 8;  // page, field, link, five comments
  std::string kids, fields;
  for (int i = 0; i < pages; ++i) {
    kids += fmt::format("{} 0 R ", 3 + kPerPage * i);
    fields += fmt::format("{} 0 R ", 4 + kPerPage * i);
  }
  object(fmt::format("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [{}] >> >>", fields));
  object(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  for (int i = 0; i < pages; ++i) {
    const int page = 3 + kPerPage * i;
    std::string annots;
    for (int k = 1; k < kPerPage; ++k) annots += fmt::format("{} 0 R ", page + k);
    object(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [{}] >>", annots));
    object(fmt::format("<< /Type /Annot /Subtype /Widget /FT /Tx /T (field{}) /V (value {}) /Rect [72 700 300 720] "
                       "/P {} 0 R >>",
                       i, i, page));
    object(fmt::format("<< /Type /Annot /Subtype /Link /Rect [72 100 300 120] /Dest [{} 0 R /XYZ 0 792 0] >>",
                       i + 1 < pages ? page + kPerPage : 3));
    for (int k = 0; k < 5; ++k)
      object(fmt::format("<< /Type /Annot /Subtype /Text /Rect [10 {} 30 {}] /T (Reviewer {}) /NM (n{}-{}) "
                         "/Contents (Comment {} on page {}: please check this paragraph.) /M (D:20240102030405Z) "
                         "/C [1 0.8 0] {}>>",
                         600 - 40 * k, 620 - 40 * k, k, i, k, k, i,
                         k >= 3 ? fmt::format("/IRT {} 0 R ", page + 3) : std::string()));
  }
  return out + bench::classic_xref_section(offsets, out.size());
}

std::vector<std::string> qpdf_args(const std::string& file) {
  return {"qpdf", "--json=2", "--json-key=acroform", "--json-key=attachments", file};
}

void peer(benchmark::State& state, const std::string& file) {
  for (auto _ : state) bench::run_quiet(qpdf_args(file));
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::measure_entry(argc, argv)) return 0;
  if (argc > 2 && std::strcmp(argv[1], "--probe") == 0)
    return probe::probe_report(argv[2], std::vector<std::string>(argv + 2, argv + argc));

  char tmpl[] = "/tmp/sarnitex-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::filesystem::path dir = tmpl;
  const std::string generated = (dir / "annotated.pdf").string();
  std::ofstream(generated, std::ios::binary) << annotated_pdf(2000);
  const std::vector<std::string> files = bench::bench_files(generated);
  const std::string self = bench::self_path();

  for (const std::string& file : files) {
    const std::string name = std::filesystem::path(file).filename().string();
    benchmark::RegisterBenchmark(("listings/" + name).c_str(), bench::run_tool,
                                 std::vector<std::string>{self, "--probe", file, "--report"})
        ->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark(("qpdf-json/" + name).c_str(), peer, file)->Unit(benchmark::kMillisecond)->Iterations(3);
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
      const bench::Run b = bench::measured(qpdf_args(file));
      ok = ok && a.ok && b.ok;
      ours.push_back(a.seconds);
      theirs.push_back(b.seconds);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    const double ratio = ours[2] / theirs[2];
    const bool met = ok && ratio <= 1.0;
    goals = goals && met;
    std::printf("%s (%ju bytes): listings %.1f ms; qpdf --json %.1f ms; ratio %.3f%s\n",
                std::filesystem::path(file).filename().c_str(),
                static_cast<std::uintmax_t>(std::filesystem::file_size(file)), ours[2] * 1e3, theirs[2] * 1e3, ratio,
                ok ? (met ? "" : " (over 1.0)") : " (a run failed)");
  }
  std::printf("goal (ratio <= 1.0 on every file) %s\n", goals ? "met" : "MISSED");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
