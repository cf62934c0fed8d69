// pdfprobe FILE --text [--jobs N] [--stats] [--password PW]: every page's
// text as --text prints it (a form feed line between pages), each page run
// as a text job: with --jobs 0 on this thread through a render document,
// otherwise on a raster pool of N workers (by default the available
// processors less one, 1 to 7), at most 32 pages asked for at a time and
// printed in page order as they arrive. A failing page writes "page N:
// MESSAGE" on standard error and the exit status is 1. --stats writes
// {"jobs":J,"text_jobs":T,"parses":P,"workers":W} on standard error at
// the end.
#include <charconv>
#include <cstdio>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "probe.hpp"
#include "render/raster_pool.hpp"
#include "render/render_document.hpp"
#include "support/file_write.hpp"

namespace sarnitex::probe {

namespace {

constexpr std::uint64_t kWindow = 32;

render::PageRenderOptions text_job(std::uint64_t page) {
  render::PageRenderOptions job;
  job.page_index = page;
  job.extract_text = true;
  return job;
}

// What a page's result prints: its text, or the failure's message. A page
// that arrives early waits in this form, not as the whole result with a
// record per character.
struct PageOutput {
  std::uint64_t number = 0;
  std::optional<std::string> text;
  std::string error;
};

PageOutput page_output(const render::PageRenderResult& r) {
  PageOutput out;
  out.number = r.options.page_index + 1;
  if (r.error || !r.text)
    out.error = r.error ? *r.error : "the page gave no text";
  else
    out.text = r.text->text_range(0, r.text->chars.size());
  return out;
}

// Prints one page; false when the page failed.
class PagePrinter {
 public:
  bool print(const PageOutput& page) {
    if (!page.text) {
      std::fprintf(stderr, "page %llu: %s\n", static_cast<unsigned long long>(page.number), page.error.c_str());
      return false;
    }
    std::string out;
    if (!first_) out += "\f\n";
    first_ = false;
    out += *page.text;
    out += '\n';
    std::fputs(out.c_str(), stdout);
    return true;
  }

 private:
  bool first_ = true;
};

void print_stats(std::uint64_t jobs, std::uint64_t text_jobs, std::uint64_t parses, std::uint64_t workers) {
  std::fprintf(stderr, "{\"jobs\":%llu,\"text_jobs\":%llu,\"parses\":%llu,\"workers\":%llu}\n",
               static_cast<unsigned long long>(jobs), static_cast<unsigned long long>(text_jobs),
               static_cast<unsigned long long>(parses), static_cast<unsigned long long>(workers));
}

int unparsed() {
  std::fprintf(stderr, "pdfprobe: the document could not be parsed\n");
  return 1;
}

}  // namespace

int probe_text_pool(const std::string& path, const std::vector<std::string>& args) {
  std::uint64_t workers = render::raster_worker_count();
  if (const std::string* j = option_value(args, "--jobs")) {
    const auto r = std::from_chars(j->data(), j->data() + j->size(), workers);
    if (r.ec != std::errc() || r.ptr != j->data() + j->size()) {
      std::fprintf(stderr, "pdfprobe: --jobs needs a number of workers (0: this thread)\n");
      return 2;
    }
  }
  const bool stats = has_flag(args, "--stats");
  // Read once into a buffer of the file's size.
  std::expected<support::Bytes, std::string> data = support::read_file(path);
  if (!data) {
    std::fprintf(stderr, "pdfprobe: cannot read %s\n", path.c_str());
    return 2;
  }
  const support::SharedBytes bytes(std::move(*data));
  render::RenderDocumentSettings settings;
  if (const std::string* password = option_value(args, "--password"))
    settings.password = support::SharedBytes(support::to_bytes(*password));

  PagePrinter printer;
  int status = 0;
  if (workers == 0) {
    render::RenderDocument document(bytes, std::move(settings));
    if (!document.parsed()) return unparsed();
    for (std::uint64_t i = 0; i < document.page_count(); ++i)
      if (!printer.print(page_output(document.render_page(text_job(i))))) status = 1;
    const render::RenderDocumentCounters& c = document.counters();
    if (stats) print_stats(c.jobs, c.text_jobs, document.parse_count(), 0);
    return std::fflush(stdout) == 0 ? status : 2;
  }

  auto pool = render::raster_pool(bytes, workers, std::move(settings), false);
  // The page count is not known before the workers parse: pages are asked
  // for a window ahead, and the first page that does not exist ends the run.
  std::uint64_t next_want = 0, next_print = 0;
  std::optional<std::uint64_t> end;
  std::map<std::uint64_t, PageOutput> arrived;
  const auto want_more = [&] {
    for (; !end && next_want < next_print + kWindow; ++next_want) pool->want(text_job(next_want), next_want);
  };
  want_more();
  while (std::optional<render::PageRenderResult> r = pool->next_result()) {
    const std::uint64_t index = r->options.page_index;
    if (r->error && *r->error == "the document could not be parsed") return unparsed();
    if (r->error && *r->error == fmt::format("page {} does not exist", index + 1)) {
      if (!end || index < *end) end = index;
      continue;
    }
    arrived.emplace(index, page_output(*r));
    r.reset();
    for (auto it = arrived.find(next_print); it != arrived.end(); it = arrived.find(++next_print)) {
      if (!printer.print(it->second)) status = 1;
      arrived.erase(it);
    }
    want_more();
  }
  if (stats) {
    const render::RasterStats s = pool->stats();
    print_stats(s.jobs, s.text_jobs, s.parses, pool->started_workers());
  }
  return std::fflush(stdout) == 0 ? status : 2;
}

}  // namespace sarnitex::probe
