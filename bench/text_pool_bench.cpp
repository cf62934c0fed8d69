// Whole-document text through the raster pool's text jobs, side by side with
// `mutool draw -F txt`, each in a process of its own:
//   pool_text/<file>   this program (`--pool-text FILE W`): every page a text
//                      job on a pool of W workers (the processors less one,
//                      1 to 7), at most 32 pages asked for at a time, each
//                      page's text written out in page order
//   one_worker/<file>  the same on a pool of one worker
//   mutool/<file>      `mutool draw -F txt -o /dev/null FILE`
// Files: the valgrind manual from /usr/share/doc when installed, a generated
// 400-page text document, and the files of SARNITEX_BENCH_PDFS (':').
// After the report: pool/mutool from the medians of five measured runs each
// (taken in turns; bar at most 1.0, aim 0.5 on 8 cores) with the processor
// time of each side and the processors the pooled run kept busy, and the
// peak memory of the pooled run on a generated 2,000-page document next to a
// 20-page one (bar: within 2x).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "measured_run.hpp"
#include "render/raster_pool.hpp"
#include "support/file_write.hpp"
#include "support/process_allocator.hpp"

namespace {

using namespace sarnitex;

// `--pool-text FILE W`: every page's text through a pool of W workers,
// written to standard output as pdfprobe --text writes it.
int pool_text_entry(const char* path, const char* workers_text) {
  // The allocator as pdfprobe and the program set it up.
  support::tune_process_allocator();
  const render::RasterWorkerDrain drain;
  auto bytes = support::read_file(path);
  if (!bytes) return 1;
  const std::uint64_t workers = std::strtoull(workers_text, nullptr, 10);
  const auto job = [](std::uint64_t page) {
    render::PageRenderOptions o;
    o.page_index = page;
    o.extract_text = true;
    return o;
  };
  bool ok = true;
  {
    auto pool = render::raster_pool(support::SharedBytes(std::move(*bytes)), workers, {}, false);
    std::uint64_t next_want = 0, next_print = 0;
    std::optional<std::uint64_t> end;
    // Pages that arrive early wait as the text they print (or none when
    // they failed), as pdfprobe keeps them.
    std::map<std::uint64_t, std::optional<std::string>> arrived;
    const auto want_more = [&] {
      for (; !end && next_want < next_print + 32; ++next_want) pool->want(job(next_want), next_want);
    };
    want_more();
    while (auto r = pool->next_result()) {
      const std::uint64_t index = r->options.page_index;
      if (r->error && *r->error == fmt::format("page {} does not exist", index + 1)) {
        if (!end || index < *end) end = index;
        continue;
      }
      arrived.emplace(index, r->text ? std::optional<std::string>(r->text->text_range(0, r->text->chars.size()))
                                                  : std::nullopt);
      r.reset();
      for (auto it = arrived.find(next_print); it != arrived.end(); it = arrived.find(++next_print)) {
        if (it->second) {
          std::string out = next_print ? "\f\n" : "";
          out += *it->second;
          out += '\n';
          std::fwrite(out.data(), 1, out.size(), stdout);
        } else {
          ok = false;
        }
        arrived.erase(it);
      }
      want_more();
    }
  }
  return ok && std::fflush(stdout) == 0 ? 0 : 1;
}

// `pages` pages of 50 lines of running text each in two standard fonts.
std::string text_pdf(int pages) {
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body);
  };
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 5 + 2 * i);
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object(fmt::format("<< /Type /Pages /Kids [{}] /Count {} /MediaBox [0 0 612 792] >>", kids, pages));
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>");
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
  for (int i = 0; i < pages; ++i) {
    object(fmt::format("<< /Type /Page /Parent 2 0 R /Contents {} 0 R /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> >>",
                       6 + 2 * i));
    std::string content = fmt::format("BT /F2 14 Tf 72 750 Td (Chapter {} section heading) Tj ET\n", i + 1);
    content += "BT /F1 10 Tf 12 TL 72 720 Td\n";
    for (int k = 0; k < 50; ++k)
      content += fmt::format("(Line {} of page {}: the workers extract every page's text in reading order, then) '\n",
                             k + 1, i + 1);
    content += "ET\n";
    object(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  }
  return out + bench::classic_xref_section(offsets, out.size());
}

struct BenchFile {
  std::string name;
  std::string path;
};

std::vector<BenchFile>& files() {
  static std::vector<BenchFile> list;
  return list;
}

std::string default_workers() { return std::to_string(render::raster_worker_count()); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::string dir) : dir_(std::move(dir)) {}
  void Finalize() override {
    ConsoleReporter::Finalize();
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    std::printf("\n%d CPUs, %s workers; the machine may be loaded, so compare within one run\n", cpus,
                default_workers().c_str());
    for (const BenchFile& f : files()) {
      std::vector<double> ours, one, peer, ours_cpu, one_cpu, peer_cpu;
      for (int i = 0; i < 5; ++i) {
        const bench::Run o = bench::measured({bench::self_path(), "--pool-text", f.path, default_workers()});
        const bench::Run s = bench::measured({bench::self_path(), "--pool-text", f.path, "1"});
        const bench::Run p = bench::measured({"mutool", "draw", "-q", "-F", "txt", "-o", "/dev/null", f.path});
        if (!o.ok || !s.ok || !p.ok) break;
        ours.push_back(o.seconds), one.push_back(s.seconds), peer.push_back(p.seconds);
        ours_cpu.push_back(o.cpu_seconds), one_cpu.push_back(s.cpu_seconds), peer_cpu.push_back(p.cpu_seconds);
      }
      if (ours.empty()) {
        std::printf("%-28s a run failed\n", f.name.c_str());
        continue;
      }
      const double o = median(ours), s = median(one), p = median(peer);
      const double oc = median(ours_cpu), sc = median(one_cpu), pc = median(peer_cpu);
      // Processors the pooled run kept busy on average: well below the
      // workers' count, the machine's load rather than the pool bounds its
      // wall time.
      std::printf("%-28s pool/mutool %.2f (bar 1.0, aim 0.5)   pool %.3f s, one worker %.3f s, mutool %.3f s\n"
                  "%-28s processor time: pool %.3f s (%.1f processors busy), one worker %.3f s, mutool %.3f s\n",
                  f.name.c_str(), o / p, o, s, p, "", oc, o > 0 ? oc / o : 0.0, sc, pc);
    }
    // Peak memory: 2,000 pages next to 20.
    long peaks[2] = {0, 0};
    const int counts[2] = {20, 2000};
    for (int k = 0; k < 2; ++k) {
      const std::string path = fmt::format("{}/text_{}.pdf", dir_, counts[k]);
      std::ofstream(path, std::ios::binary) << text_pdf(counts[k]);
      for (int i = 0; i < 3; ++i) {
        const bench::Run r = bench::measured({bench::self_path(), "--pool-text", path, default_workers()});
        if (r.ok) peaks[k] = std::max(peaks[k], r.peak_kib);
      }
    }
    std::printf("peak memory: 2,000 pages %ld KiB, 20 pages %ld KiB, ratio %.2f (bar 2.0)\n", peaks[1], peaks[0],
                peaks[0] ? static_cast<double>(peaks[1]) / static_cast<double>(peaks[0]) : 0.0);
  }

 private:
  std::string dir_;
};

std::string unpack_gz(const std::string& gz, const std::string& dir) {
  const std::string out = dir + "/" + std::filesystem::path(gz).stem().string();
  const std::string cmd = "gzip -dc '" + gz + "' > '" + out + "'";
  return std::system(cmd.c_str()) == 0 ? out : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::measure_entry(argc, argv)) return 0;
  if (argc == 4 && std::strcmp(argv[1], "--pool-text") == 0) return pool_text_entry(argv[2], argv[3]);
  char dir_template[] = "/tmp/sarnitex-text-pool-bench-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (!dir) return 1;
  const std::string manual = "/usr/share/doc/valgrind/valgrind_manual.pdf.gz";
  if (std::filesystem::exists(manual))
    if (const std::string p = unpack_gz(manual, dir); !p.empty()) files().push_back({"valgrind_manual", p});
  {
    const std::string path = std::string(dir) + "/text_400.pdf";
    std::ofstream(path, std::ios::binary) << text_pdf(400);
    files().push_back({"generated_400_pages", path});
  }
  for (const std::string& path : bench::bench_pdfs_from_environment())
    files().push_back({std::filesystem::path(path).filename().string(), path});
  for (const BenchFile& f : files()) {
    benchmark::RegisterBenchmark(("pool_text/" + f.name).c_str(), bench::run_tool,
                                 std::vector<std::string>{bench::self_path(), "--pool-text", f.path, default_workers()})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("one_worker/" + f.name).c_str(), bench::run_tool,
                                 std::vector<std::string>{bench::self_path(), "--pool-text", f.path, "1"})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("mutool/" + f.name).c_str(), bench::run_tool,
                                 std::vector<std::string>{"mutool", "draw", "-q", "-F", "txt", "-o", "/dev/null", f.path})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(dir);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
