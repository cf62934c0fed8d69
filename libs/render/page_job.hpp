#pragma once
// Page jobs: one page of a parsed document rendered to premultiplied RGBA8
// pixels (or its text asked for) under the renderer's size and scale
// limits, with every unrecoverable failure of the renderer caught and
// answered as a crash of that page.
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "maldrin/render_page.hpp"
#include "maldrin_interpret/interpreter_context.hpp"
#include "maldrin_syntax/pages.hpp"
#include "text/page_text.hpp"
#include "text/page_text_run.hpp"

namespace sarnitex::render {

class RenderDocument;
struct OpenedSyntaxDocument;
struct RenderDocumentSettings;

// One page job. Two options are the same job when page, plainness, the
// window (compared only for a region job), the scale's bits, text
// extraction and small-image skipping are equal.
struct PageRenderOptions {
  std::uint64_t page_index = 0;  // 0-based, page-tree order
  // Without reading colours or optional-content usage events, and with
  // settings of the job's own when the document's differ for plain jobs.
  bool plain = false;
  // 1: only a window of the page, at a fixed size.
  std::uint32_t region = 0;
  std::uint32_t region_x = 0;
  std::uint32_t region_y = 0;
  std::uint32_t region_width = 0;   // 0 is taken as 1, above 4096 as 4096
  std::uint32_t region_height = 0;
  float scale = 1;  // device pixels per point
  bool extract_text = false;
  bool skip_small_images = false;

  friend bool operator==(const PageRenderOptions& a, const PageRenderOptions& b);
};

// A page's text: its characters in reading order with line numbers and
// word spaces.
using text::PageChar;
using text::PageText;
using text::TextExclusions;

struct PageRenderResult {
  // width x height premultiplied RGBA8 pixels (bytes r, g, b, a), rows top
  // to bottom; empty on failure and for text jobs.
  std::vector<std::uint32_t> pixels;
  // Distinct warning codes 0..3, in the order first raised.
  std::vector<std::uint8_t> warnings;
  std::optional<std::string> error;
  PageRenderOptions options;
  std::shared_ptr<const PageText> text;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t elapsed_ms = 0;
};

// The fixed sentence of a warning code, as callers print it after
// "warning: page N: ".
const char* warning_sentence(std::uint8_t code);

// The text of a caught unrecoverable failure: its own message, "out of
// memory" for exhausted memory, "unknown panic" when it carries none.
std::string crash_message(std::exception_ptr failure);

// Collects the warning codes of one job: interpreter warnings of kinds 2
// to 5 become codes 0 to 3, each kept once in the order first raised;
// other kinds are ignored. The sink may be called from any thread.
class WarningCollector {
 public:
  WarningCollector();
  // A sink that feeds this collector (it shares the collector's list).
  std::shared_ptr<const maldrin_interpret::WarningSink> sink() const;
  // The codes collected so far; the collector is empty afterwards.
  std::vector<std::uint8_t> take();

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<std::uint8_t> codes;
  };
  std::shared_ptr<Shared> shared_;
};

// What a page job answers.
struct PageJobOutput {
  struct Pixels {
    std::vector<std::uint32_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  struct Failure {
    std::string message;
    bool crashed = false;
  };
  std::variant<Pixels, std::shared_ptr<const PageText>, Failure> value;

  bool crashed() const {
    const Failure* f = std::get_if<Failure>(&value);
    return f && f->crashed;
  }
};

// The interpreter settings of a document's render settings (default font
// resolver, forms-only, the JBIG2 budget, optional-content usage events).
maldrin::PageInterpreterSettings interpreter_settings_for(const RenderDocumentSettings& settings);

// The text of one page of the parse with the page jobs' exclusions (none),
// through the given interpreter cache.
std::variant<std::shared_ptr<const PageText>, std::string> text_device(const OpenedSyntaxDocument& pages,
                                                                       std::uint64_t page_count,
                                                                       std::uint64_t page_index,
                                                                       const maldrin::PageInterpreterSettings& settings,
                                                                       const maldrin_interpret::InterpreterCache& cache);

// Runs one page job: the page checks, the scale and size rules with their
// messages, the raster settings, the render (or the page's text), with
// unrecoverable failures caught as crashes of the page. The document's
// settings say how (reading colours, strict scale, paper, plain jobs).
PageJobOutput render_page_job(const OpenedSyntaxDocument& pages, std::uint64_t page_count,
                              const maldrin::RenderCache& cache, const maldrin::PageInterpreterSettings& settings,
                              const RenderDocumentSettings& document, const PageRenderOptions& options);
PageJobOutput render_page_job(const OpenedSyntaxDocument& pages, std::uint64_t page_count,
                              const maldrin::RenderCache& cache, const maldrin::PageInterpreterSettings& settings,
                              const RenderDocument& document, const PageRenderOptions& options);

// Called inside a job's crash guard before its work, with the job; what it
// throws is taken as a crash of that job. None by default: tests set one to
// make jobs fail.
using PageJobFault = void (*)(const PageRenderOptions& job);
void set_page_job_fault(PageJobFault fault);

// The result of a job started at `started`.
PageRenderResult page_job_result(const PageRenderOptions& options, std::chrono::steady_clock::time_point started,
                                 PageJobOutput output, std::vector<std::uint8_t> warnings);

}  // namespace sarnitex::render
