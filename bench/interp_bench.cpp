// The content interpreter on every page of a generated 500-page file full of
// vector drawing, and of the files listed in SARNITEX_BENCH_PDFS (paths
// separated by ':'):
//   interpret/<file>    the interpreter over the null device
//   lexer/<file>        the content lexer alone on the same content (the
//                       page's, and that of every form each time it is drawn)
//   interp_trace/<file> the interp_trace tool, output to /dev/null
//   mutool/<file>       `mutool trace`, output to /dev/null
// After the report, the ratios interpret/lexer and interp_trace/mutool.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "measured_run.hpp"
#include "maldrin_interpret/interpret.hpp"
#include "maldrin_syntax/content.hpp"
#include "maldrin_syntax/filter.hpp"
#include "maldrin_syntax/resources.hpp"
#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/repair.hpp"
#include "maldrin_syntax/xref.hpp"

namespace {

using namespace sarnitex;
namespace ms = maldrin_syntax;
namespace mi = maldrin_interpret;

std::string deflate(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(), 6);
  out.resize(size);
  return out;
}

// One page of vector drawing: about 2,000 operations of paths, curves,
// rectangles, fills, strokes, dashes, clips, saves and transforms.
std::string vector_page(unsigned seed) {
  std::uint32_t s = seed * 2654435761u + 1;
  auto next = [&](int range) {
    s = s * 1664525u + 1013904223u;
    return static_cast<int>((s >> 8) % static_cast<std::uint32_t>(range));
  };
  auto coord = [&] { return fmt::format("{}.{:02}", next(600), next(100)); };
  std::string c;
  for (int group = 0; group < 40; ++group) {
    c += fmt::format("q {} 0 0 {} {} {} cm\n", 0.5 + next(100) / 100.0, 0.5 + next(100) / 100.0, next(50), next(50));
    if (group % 8 == 0) c += fmt::format("{} {} {} {} re W n\n", coord(), coord(), coord(), coord());
    for (int k = 0; k < 6; ++k) {
      c += fmt::format("{} {} {} rg {} {} {} RG {} w\n", next(100) / 100.0, next(100) / 100.0, next(100) / 100.0,
                       next(100) / 100.0, next(100) / 100.0, next(100) / 100.0, next(4) + 0.5);
      c += fmt::format("{} {} m {} {} l {} {} {} {} {} {} c {} {} l h f\n", coord(), coord(), coord(), coord(), coord(),
                       coord(), coord(), coord(), coord(), coord(), coord(), coord());
      c += fmt::format("{} {} {} {} re S\n", coord(), coord(), next(40), next(40));
      c += fmt::format("[{} {}] 0 d {} {} m {} {} {} {} {} {} c {} {} l S [] 0 d\n", next(5) + 1, next(5) + 1, coord(),
                       coord(), coord(), coord(), coord(), coord(), coord(), coord(), coord(), coord());
      c += fmt::format("0.1 0.2 0.3 0.4 k {} {} {} {} re {} {} m {} {} l {} {} l h B*\n", coord(), coord(), next(30),
                       next(30), coord(), coord(), coord(), coord(), coord(), coord());
    }
    c += "Q\n";
  }
  return c;
}

std::string vector_pdf(int pages) {
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body);
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 3 + 2 * i);
  object(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  for (int i = 0; i < pages; ++i) {
    object(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> /Contents {} 0 R >>",
                       4 + 2 * i));
    const std::string data = deflate(vector_page(i));
    object(fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n", data.size()) + data + "\nendstream");
  }
  return out + bench::classic_xref_section(offsets, out.size());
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

std::optional<ms::SyntaxPageList> load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  support::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const support::SharedBytes file(std::move(bytes));
  const auto state = std::make_shared<ms::SyntaxFileState>(file);
  std::optional<ms::SyntaxDocument> document;
  if (auto loaded = ms::maldrin_load_document(file, {}, state)) document = loaded->document;
  if (!document || ms::maldrin_has_late_objects(file.view()))
    if (auto rebuilt = ms::maldrin_load_by_repair(file, {}, state)) document = std::move(*rebuilt);
  if (!document) return std::nullopt;
  return ms::maldrin_page_list(*document);
}

void interpret_pages(benchmark::State& state, const BenchFile* f) {
  const mi::InterpreterCache cache = mi::new_interpreter_cache();
  for (auto _ : state) {
    for (const ms::SyntaxPage& page : f->pages->pages) {
      mi::InterpreterContext context = mi::InterpreterContext::create(
          {1, 0, 0, -1, 0, 792}, {0, 0, 612, 792}, cache, f->pages->document.data(), {});
      ms::PageContentReader content = ms::maldrin_page_content_data(page.dict);
      mi::NullDevice device;
      mi::interpret(content, page.resources, context, device);
      while (context.save_depth() > 1) context.restore_state(device);
    }
  }
}

// Lexes content and, at each Do of a form, the form's decoded content with
// its resources, as often as it is drawn: the content the interpreter reads.
std::uint64_t lex_with_forms(const std::function<std::uint64_t(support::Bytes&, std::uint64_t)>& read,
                             const ms::SharedResources& resources, int depth) {
  std::uint64_t ops = 0;
  ms::maldrin_for_each_content_operation(read, ms::kContentWindow, [&](const ms::ContentLexer& lexer) {
    ++ops;
    if (depth >= 50 || lexer.op_str() != "Do" || lexer.operands().size() != 1 || !resources) return true;
    const auto* operand = std::get_if<ms::SyntaxObject>(&lexer.operands()[0]);
    const ms::SyntaxName* name = operand ? operand->get_if<ms::SyntaxName>() : nullptr;
    if (!name) return true;
    const std::optional<ms::SyntaxStream> form = ms::maldrin_resources_x_object(*resources, name->str());
    if (!form || form->dict().get<ms::SyntaxName>("Subtype").value_or(ms::SyntaxName()).str() != "Form") return true;
    auto data = ms::maldrin_stream_decoded_data(*form);
    if (!data) return true;
    const std::optional<ms::SyntaxDict> own = form->dict().get<ms::SyntaxDict>("Resources");
    const ms::SharedResources nested = own ? ms::maldrin_resources_with_parent(*own, resources) : resources;
    std::size_t at = 0;
    ops += lex_with_forms(
        [&](support::Bytes& out, std::uint64_t count) {
          const std::size_t n = std::min<std::size_t>(count, data->size() - at);
          out.insert(out.end(), data->begin() + at, data->begin() + at + n);
          at += n;
          return n;
        },
        nested, depth + 1);
    return true;
  });
  return ops;
}

void lex_pages(benchmark::State& state, const BenchFile* f) {
  for (auto _ : state) {
    std::uint64_t ops = 0;
    for (const ms::SyntaxPage& page : f->pages->pages) {
      ms::PageContentReader content = ms::maldrin_page_content_data(page.dict);
      ops += lex_with_forms([&](support::Bytes& out, std::uint64_t count) { return content.read(out, count); },
                            page.resources, 0);
    }
    benchmark::DoNotOptimize(ops);
  }
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) times_[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& f : files()) {
      auto ratio = [&](const std::string& a, const std::string& b) {
        const auto x = times_.find(a + "/" + f->name), y = times_.find(b + "/" + f->name);
        return x == times_.end() || y == times_.end() ? -1.0 : x->second / y->second;
      };
      std::printf("%-40s interpret/lexer %.2f (at most 2)   interp_trace/mutool %.2f (at most 0.7)\n",
                  f->name.c_str(), ratio("interpret", "lexer"), ratio("interp_trace", "mutool"));
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  char dir_template[] = "/tmp/sarnitex-interp-bench-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (!dir) return 1;
  const std::string generated = std::string(dir) + "/vector500.pdf";
  std::ofstream(generated, std::ios::binary) << vector_pdf(500);
  files().push_back(std::make_unique<BenchFile>(BenchFile{"vector500", generated, std::nullopt}));
  for (const std::string& path : bench::bench_pdfs_from_environment())
    files().push_back(std::make_unique<BenchFile>(
        BenchFile{std::filesystem::path(path).filename().string(), path, std::nullopt}));
  for (const auto& f : files()) {
    f->pages = load(f->path);
    if (!f->pages) {
      std::fprintf(stderr, "interp_bench: cannot open %s\n", f->path.c_str());
      continue;
    }
    benchmark::RegisterBenchmark(("interpret/" + f->name).c_str(), interpret_pages, f.get())
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("lexer/" + f->name).c_str(), lex_pages, f.get())->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("interp_trace/" + f->name).c_str(), bench::run_tool,
                                 std::vector<std::string>{SARNITEX_INTERP_TRACE, f->path, "--all-pages"})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("mutool/" + f->name).c_str(), bench::run_tool,
                                 std::vector<std::string>{"mutool", "trace", f->path})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
