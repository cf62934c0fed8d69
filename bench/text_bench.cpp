// The text-extraction device over every page of text-heavy files (a
// manual from /usr/share/doc when one is installed, and the files of
// SARNITEX_BENCH_PDFS, separated by ':'), side by side with pdftotext:
//   text_device/<file>  this program (`--text-pages FILE`) opening the file
//                       and running every page on the text device, each
//                       glyph's Unicode read, nothing printed
//   pdftotext/<file>    `pdftotext FILE /dev/null`
//   fresh_fonts/<file>  every page's fonts loaded in a fresh context
//                       (nothing shared between pages)
//   type3_page, type1_page: 10,000 glyphs of the same text on one page in
//                       a Type 3 font and in a Type 1 font, on the device
// After the report: pdftotext/text_device from the medians of five
// measured runs each (taken in turns), their peak memory, and type3/type1.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "measured_run.hpp"
#include "maldrin_interpret/text_device.hpp"
#include "maldrin_interpret/text_operators.hpp"
#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/repair.hpp"
#include "maldrin_syntax/resources.hpp"
#include "maldrin_syntax/xref.hpp"
#include "support/file_write.hpp"

namespace {

using namespace sarnitex;
namespace ms = maldrin_syntax;
namespace mi = maldrin_interpret;

// Reads every glyph's text, as extraction does.
struct CountingSink : mi::TextSink {
  std::uint64_t chars = 0;
  void glyph(const mi::TextDeviceGlyph& g) override {
    if (g.unicode) ++chars;
  }
};

std::optional<ms::SyntaxPageList> load(const std::string& path) {
  // Read as the tools read files: in one piece, at its size.
  auto bytes = support::read_file(path);
  if (!bytes) return std::nullopt;
  const support::SharedBytes file(std::move(*bytes));
  const auto state = std::make_shared<ms::SyntaxFileState>(file);
  std::optional<ms::SyntaxDocument> document;
  if (auto loaded = ms::maldrin_load_document(file, {}, state)) document = loaded->document;
  if (!document || ms::maldrin_has_late_objects(file.view()))
    if (auto rebuilt = ms::maldrin_load_by_repair(file, {}, state)) document = std::move(*rebuilt);
  if (!document) return std::nullopt;
  return ms::maldrin_page_list(*document);
}

std::uint64_t text_pages(const ms::SyntaxPageList& pages, const mi::InterpreterCache& cache) {
  CountingSink sink;
  for (const ms::SyntaxPage& page : pages.pages) {
    const ms::SyntaxRect& box = page.crop_box;
    const double w = box.x1 - box.x0, h = box.y1 - box.y0;
    mi::InterpreterContext context = mi::InterpreterContext::create({1, 0, 0, -1, -box.x0, box.y1}, {0, 0, w, h}, cache,
                                                                    pages.document.data(), {});
    ms::PageContentReader content = ms::maldrin_page_content_data(page.dict);
    mi::TextDevice device(sink, {0, 0, w, h});
    mi::interpret(content, page.resources, context, device);
    while (context.save_depth() > 1) context.restore_state(device);
    device.close_span();
  }
  return sink.chars;
}

// `--text-pages FILE`: the whole run in a process of its own.
int text_pages_entry(const char* path) {
  const std::optional<ms::SyntaxPageList> pages = load(path);
  if (!pages) return 1;
  const std::uint64_t chars = text_pages(*pages, mi::new_interpreter_cache());
  return chars > 0 ? 0 : 1;
}

struct BenchFile {
  std::string name;
  std::string path;
  std::optional<ms::SyntaxPageList> pages;
};

std::vector<std::unique_ptr<BenchFile>>& files() {
  static std::vector<std::unique_ptr<BenchFile>> list;
  return list;
}

// Every font resource of every page selected once in a context of its own.
void fresh_fonts(benchmark::State& state, const BenchFile* f) {
  std::uint64_t fonts = 0;
  for (auto _ : state) {
    for (const ms::SyntaxPage& page : f->pages->pages) {
      mi::InterpreterContext context = mi::InterpreterContext::create(
          {1, 0, 0, -1, 0, 792}, {0, 0, 612, 792}, mi::new_interpreter_cache(), f->pages->document.data(), {});
      if (!page.resources || !page.resources->font) continue;
      for (const ms::SyntaxDictEntry& entry : page.resources->font->entries()) {
        mi::select_font(context, page.resources,
                        std::string_view(reinterpret_cast<const char*>(entry.key.data()), entry.key.size()));
        ++fonts;
      }
    }
  }
  state.counters["fonts/run"] = static_cast<double>(fonts) / static_cast<double>(state.iterations());
  state.counters["pages"] = static_cast<double>(f->pages->pages.size());
}

// One page of 10,080 glyphs in 160 lines of text, in the font /F.
std::string text_page_pdf(const std::string& font, const std::string& extra) {
  std::string content = "BT /F 4 Tf 4.8 TL 20 780 Td\n";
  for (int line = 0; line < 160; ++line) content += "(The quick brown fox jumps over the lazy dog, then again; rest.) '\n";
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
  object(font);
  if (!extra.empty()) object(extra);
  return out + bench::classic_xref_section(offsets, out.size());
}

// A Type 3 font with a box procedure for every printable code.
std::string type3_pdf() {
  std::string procs, diffs;
  for (int c = 32; c < 127; ++c) {
    procs += fmt::format("/g{} 6 0 R ", c);
    diffs += fmt::format("/g{} ", c);
  }
  const std::string font = fmt::format(
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 700] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << {} >>"
      " /Encoding << /Differences [32 {}] >> /FirstChar 32 /LastChar 126 /Widths [{}] >>",
      procs, diffs, [] {
        std::string w;
        for (int c = 32; c < 127; ++c) w += "500 ";
        return w;
      }());
  const std::string proc = "500 0 0 0 450 700 d1 50 0 400 700 re f";
  return text_page_pdf(font, fmt::format("<< /Length {} >>\nstream\n{}\nendstream", proc.size(), proc));
}

std::string type1_pdf() {
  return text_page_pdf("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>", "");
}

void device_page(benchmark::State& state, const BenchFile* f) {
  std::uint64_t chars = 0;
  for (auto _ : state) chars = text_pages(*f->pages, mi::new_interpreter_cache());
  state.counters["glyphs"] = static_cast<double>(chars);
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) times_[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ratio = [&](const std::string& a, const std::string& b) {
      const auto x = times_.find(a), y = times_.find(b);
      return x == times_.end() || y == times_.end() ? -1.0 : x->second / y->second;
    };
    // The ratio of medians of five measured runs each, taken in turns so
    // that both see the same load.
    for (const auto& f : files()) {
      if (f->name == "type3_page" || f->name == "type1_page") continue;
      std::vector<double> ours, peer;
      long ours_peak = 0, peer_peak = 0;
      for (int i = 0; i < 5; ++i) {
        const bench::Run o = bench::measured({bench::self_path(), "--text-pages", f->path});
        const bench::Run p = bench::measured({"pdftotext", f->path, "/dev/null"});
        if (!o.ok || !p.ok) break;
        ours.push_back(o.seconds), peer.push_back(p.seconds);
        ours_peak = std::max(ours_peak, o.peak_kib), peer_peak = std::max(peer_peak, p.peak_kib);
      }
      if (ours.empty()) continue;
      std::sort(ours.begin(), ours.end());
      std::sort(peer.begin(), peer.end());
      const double o = ours[ours.size() / 2], p = peer[peer.size() / 2];
      std::printf("%-32s pdftotext/text_device %.2f (at least 1.5; loop %.2f)   ours %.3f s %ld KiB, "
                  "pdftotext %.3f s %ld KiB (peak at most pdftotext's)\n",
                  f->name.c_str(), p / o, ratio("pdftotext/" + f->name, "text_device/" + f->name), o, ours_peak, p,
                  peer_peak);
    }
    std::printf("type3_page/type1_page %.2f (at most 10)\n", ratio("device/type3_page", "device/type1_page"));
  }

 private:
  std::map<std::string, double> times_;
};

std::string unpack_gz(const std::string& gz, const std::string& dir) {
  const std::string out = dir + "/" + std::filesystem::path(gz).stem().string();
  const std::string cmd = "gzip -dc '" + gz + "' > '" + out + "'";
  return std::system(cmd.c_str()) == 0 ? out : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::measure_entry(argc, argv)) return 0;
  if (argc == 3 && std::strcmp(argv[1], "--text-pages") == 0) return text_pages_entry(argv[2]);
  char dir_template[] = "/tmp/sarnitex-text-bench-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (!dir) return 1;
  const std::string manual = "/usr/share/doc/valgrind/valgrind_manual.pdf.gz";
  if (std::filesystem::exists(manual))
    if (const std::string p = unpack_gz(manual, dir); !p.empty())
      files().push_back(std::make_unique<BenchFile>(BenchFile{"valgrind_manual", p, std::nullopt}));
  for (const std::string& path : bench::bench_pdfs_from_environment())
    files().push_back(std::make_unique<BenchFile>(
        BenchFile{std::filesystem::path(path).filename().string(), path, std::nullopt}));
  for (const auto& [name, bytes] : {std::pair{"type3_page", type3_pdf()}, std::pair{"type1_page", type1_pdf()}}) {
    const std::string path = std::string(dir) + "/" + name + ".pdf";
    std::ofstream(path, std::ios::binary) << bytes;
    files().push_back(std::make_unique<BenchFile>(BenchFile{name, path, std::nullopt}));
  }
  for (const auto& f : files()) {
    f->pages = load(f->path);
    if (!f->pages) {
      std::fprintf(stderr, "text_bench: cannot open %s\n", f->path.c_str());
      continue;
    }
    if (f->name == "type3_page" || f->name == "type1_page") {
      benchmark::RegisterBenchmark(("device/" + f->name).c_str(), device_page, f.get())->Unit(benchmark::kMillisecond);
      continue;
    }
    benchmark::RegisterBenchmark(("text_device/" + f->name).c_str(), bench::run_tool,
                                 std::vector<std::string>{bench::self_path(), "--text-pages", f->path})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("pdftotext/" + f->name).c_str(), bench::run_tool,
                                 std::vector<std::string>{"pdftotext", f->path, "/dev/null"})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("fresh_fonts/" + f->name).c_str(), fresh_fonts, f.get())
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
