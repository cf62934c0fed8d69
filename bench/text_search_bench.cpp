// A frequent word searched in every page text of a 1,000-page document,
// side by side with grep over the same text in one file:
//   page_search/<word>  PageText::search of the word (any case, every
//                       match) over the 1,000 page texts, each extracted
//                       once before timing
//   grep/<word>         `grep -o -i -F WORD FILE` as a process, FILE the
//                       same pages' text (PageText::text_range of each page),
//                       its matches written to a file: grep stops at the first
//                       match when its output is /dev/null
// The document is generated: 1,000 pages of 50 lines of prose in
// Helvetica. After the report: page_search/grep (at most 3) and both match
// counts.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "measured_run.hpp"
#include "maldrin_interpret/optional_content.hpp"
#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/xref.hpp"
#include "probe_page_text.hpp"
#include "text/page_text.hpp"
#include "text/search.hpp"

namespace {

using namespace sarnitex;
namespace ms = maldrin_syntax;
namespace mi = maldrin_interpret;

constexpr int kPages = 1000;
const std::string kWord = "the";

// 1,000 pages of 50 lines each, words drawn from a fixed list by a
// fixed-seed generator.
std::string prose_pdf() {
  static const char* const words[] = {
      "the",     "of",      "and",    "a",        "to",      "in",        "is",      "that",     "for",
      "it",      "as",      "with",   "was",      "on",      "be",        "by",      "this",     "which",
      "page",    "text",    "search", "document", "reader",  "character", "line",    "word",     "other",
      "there",   "then",    "theory", "bathe",    "Their",   "THE",       "number",  "between",  "together",
      "written", "printed", "column", "example",  "without", "through",   "because", "although", "whether"};
  constexpr std::size_t word_count = sizeof words / sizeof words[0];
  std::uint64_t seed = 0x9e3779b97f4a7c15ULL;
  auto next = [&] {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return seed;
  };
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body);
  };
  std::string kids;
  for (int i = 0; i < kPages; ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object(fmt::format("<< /Type /Pages /Kids [{}] /Count {} /MediaBox [0 0 612 792] >>", kids, kPages));
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (int i = 0; i < kPages; ++i) {
    std::string content = "BT /F1 10 Tf 12 TL 60 750 Td\n";
    for (int line = 0; line < 50; ++line) {
      std::string text;
      while (text.size() < 80) {
        if (!text.empty()) text += ' ';
        text += words[next() % word_count];
      }
      content += "(" + text + ") '\n";
    }
    content += "ET\n";
    object(fmt::format("<< /Type /Page /Parent 2 0 R /Contents {} 0 R /Resources << /Font << /F1 3 0 R >> >> >>",
                       5 + 2 * i));
    object(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  }
  return out + bench::classic_xref_section(offsets, out.size());
}

std::vector<text::PageText>& page_texts() {
  static std::vector<text::PageText> texts;
  return texts;
}

// Every page's text, extracted as pdfprobe extracts it.
bool extract(const std::string& pdf) {
  const support::SharedBytes file(support::Bytes(pdf.begin(), pdf.end()));
  const auto state = std::make_shared<ms::SyntaxFileState>(file);
  auto loaded = ms::maldrin_load_document(file, {}, state);
  if (!loaded) return false;
  const std::optional<ms::SyntaxPageList> pages = ms::maldrin_page_list(loaded->document);
  if (!pages) return false;
  const auto optional_content = std::make_shared<const mi::OptionalContent>(mi::OptionalContent::from_catalog(nullptr, false, {}));
  const mi::InterpreterCache cache = mi::new_interpreter_cache();
  for (const ms::SyntaxPage& page : pages->pages)
    page_texts().push_back(probe::page_text(pages->document, page, optional_content, cache));
  return page_texts().size() == kPages;
}

std::size_t search_all(const std::string& word) {
  std::size_t matches = 0;
  for (const text::PageText& t : page_texts()) matches += t.search(word, false, false, SIZE_MAX).size();
  return matches;
}

void page_search(benchmark::State& state) {
  std::size_t matches = 0;
  for (auto _ : state) {
    matches = search_all(kWord);
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = static_cast<double>(matches);
}

// One grep run per iteration, its output written to `out_path`; the
// child's processor time (user and system) is kept as a counter, since wall
// times on a shared machine mostly measure waiting.
void grep_words(benchmark::State& state, std::vector<std::string> args, std::string out_path) {
  double cpu = 0;
  for (auto _ : state) {
    const pid_t pid = bench::spawn_quiet(args, out_path);
    if (pid < 0) {
      state.SkipWithError("the program could not be started");
      return;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  }
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(std::string text_path) : text_path_(std::move(text_path)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the median stands for the benchmark; otherwise its
    // one run.
    for (const auto& r : runs) {
      if (!r.aggregate_name.empty() && r.aggregate_name != "median") continue;
      Times& t = times_[r.run_name.function_name];
      t.wall = r.GetAdjustedRealTime();
      // Seconds of processor time per iteration: our own thread's, or the
      // grep child's.
      const auto counter = r.counters.find("cpu_s");
      t.cpu = counter != r.counters.end() ? counter->second.value
                                          : r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto a = times_.find("page_search/" + kWord), b = times_.find("grep/" + kWord);
    if (a == times_.end() || b == times_.end()) return;
    const std::string count_cmd = "grep -o -i -F '" + kWord + "' '" + text_path_ + "' | wc -l";
    std::size_t grep_matches = 0;
    if (FILE* pipe = popen(count_cmd.c_str(), "r")) {
      if (std::fscanf(pipe, "%zu", &grep_matches) != 1) grep_matches = 0;
      pclose(pipe);
    }
    const double ratio = a->second.wall / b->second.wall;
    std::printf("page_search/grep %.2f (at most 3: %s); processor time %.1f ms / %.1f ms = %.2f; matches: ours %zu, "
                "grep %zu\n",
                ratio, ratio <= 3 ? "met" : "MISSED", 1e3 * a->second.cpu, 1e3 * b->second.cpu,
                a->second.cpu / b->second.cpu, search_all(kWord), grep_matches);
  }

 private:
  struct Times {
    double wall = 0, cpu = 0;
  };
  std::string text_path_;
  std::map<std::string, Times> times_;
};

}  // namespace

int main(int argc, char** argv) {
  if (!extract(prose_pdf())) {
    std::fprintf(stderr, "text_search_bench: the generated document could not be read\n");
    return 1;
  }
  char dir_template[] = "/tmp/sarnitex-text-search-bench-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (!dir) return 1;
  const std::string text_path = std::string(dir) + "/pages.txt";
  {
    std::ofstream out(text_path, std::ios::binary);
    for (const text::PageText& t : page_texts()) out << t.text_range(0, t.chars.size()) << '\n';
  }
  benchmark::RegisterBenchmark(("page_search/" + kWord).c_str(), page_search)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark(("grep/" + kWord).c_str(), grep_words,
                               std::vector<std::string>{"grep", "-o", "-i", "-F", kWord, text_path},
                               std::string(dir) + "/grep.out")
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(text_path);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
