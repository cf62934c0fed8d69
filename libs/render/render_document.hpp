#pragma once
// The render stack's handle on one parsed document: parsed once from its
// bytes, it runs any number of page jobs, and parses again after a job
// crashed so that the next job starts from a fresh parse.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "maldrin/raster_device.hpp"
#include "maldrin/render_page.hpp"
#include "render/page_job.hpp"
#include "support/bytes.hpp"

namespace sarnitex::render {

struct OpenedSyntaxDocument;

// A list handed to the interpreter settings (4-byte entries).
using InterpreterList = std::shared_ptr<std::vector<std::uint32_t>>;

// Kept unchanged for the life of a render document.
struct RenderDocumentSettings {
  // The JBIG2 decoding budget; none gives the interpreter's 2^30 bytes.
  std::optional<std::uint64_t> jbig2_budget;
  std::optional<maldrin::ReadingColorMap> reading_colors;
  InterpreterList interpreter_list = std::make_shared<std::vector<std::uint32_t>>();
  // None is the empty password.
  std::optional<support::SharedBytes> password;
  // Replaces interpreter_list in plain jobs.
  std::optional<InterpreterList> plain_interpreter_list;
  // Only Link and Widget annotations are drawn.
  bool forms_only = false;
  // A scale above the renderer's limits is refused instead of lowered.
  bool strict_scale = false;
  // Pixmaps start transparent instead of white.
  bool transparent_background = false;
  // Unembedded CJK fonts drawn with an installed CJK font (plain jobs
  // never use it).
  bool system_fonts = true;
  // Set from any thread, it stops every job of the document at its next
  // content operation.
  std::shared_ptr<std::atomic<bool>> cancel_flag;
  // Optional-content usage events are not applied.
  bool ignore_usage_events = false;
};

// What a render document did, counted as its jobs run.
struct RenderDocumentCounters {
  std::uint64_t jobs = 0;  // page jobs run on a parsed document
  std::uint64_t region_jobs = 0;
  std::uint64_t text_jobs = 0;
  // Both counted for every render job, as the raster pool counts them.
  std::uint64_t render_jobs = 0;
  std::uint64_t render_jobs_b = 0;
  // Parses after a crashed job.
  std::uint64_t recoveries = 0;
};

class RenderDocument {
 public:
  // Never fails: bytes that cannot be parsed make every job fail with "the
  // document could not be parsed".
  RenderDocument(support::SharedBytes bytes, RenderDocumentSettings settings);
  // Starts from a parse of these bytes with the settings' password made
  // elsewhere (open_document_checked_keeping_parse) instead of parsing
  // them again; none parses as above.
  RenderDocument(support::SharedBytes bytes, RenderDocumentSettings settings,
                 std::shared_ptr<const OpenedSyntaxDocument> parsed);
  ~RenderDocument();
  RenderDocument(RenderDocument&&) noexcept;
  RenderDocument& operator=(RenderDocument&&) noexcept;

  // The renderer's parse of the bytes with the password (empty when none):
  // the opened document with its page list, or none on any failure.
  static std::shared_ptr<const OpenedSyntaxDocument> parse(const support::SharedBytes& bytes,
                                                           const support::SharedBytes& password);

  // One page job. After a job that crashed the document is parsed again.
  PageRenderResult render_page(const PageRenderOptions& options);
  // One page's text (page index from 0), or the error sentence. The
  // exclusions leave marked content out; none for the whole page.
  std::expected<PageText, std::string> page_text(std::uint64_t page_index, const TextExclusions& exclusions = {});
  // Pages whose text was asked for.
  std::uint64_t text_pages() const { return text_pages_; }

  const RenderDocumentSettings& settings() const { return settings_; }
  const maldrin::PageInterpreterSettings& interpreter_settings() const { return interpreter_settings_; }
  bool parsed() const { return document_ != nullptr; }
  // Pages of the parsed document (0 when it could not be parsed).
  std::uint64_t page_count() const;
  // 1 after construction, plus one for each parse after a crash.
  std::uint64_t parse_count() const { return parse_count_; }
  const RenderDocumentCounters& counters() const { return counters_; }
  // What this parse's jobs have loaded so far (new after a crash).
  const maldrin::RenderCache& render_cache() const { return cache_; }

 private:
  RenderDocumentSettings settings_;
  std::shared_ptr<const OpenedSyntaxDocument> document_;
  maldrin::PageInterpreterSettings interpreter_settings_;
  support::SharedBytes bytes_;
  std::uint64_t parse_count_ = 0;
  RenderDocumentCounters counters_;
  // Fonts, glyph outlines, images and resources loaded by this parse's
  // jobs and text runs, kept until a job crashes on it.
  maldrin::RenderCache cache_;
  std::uint64_t text_pages_ = 0;
};

}  // namespace sarnitex::render
