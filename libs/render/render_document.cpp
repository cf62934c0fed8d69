#include "render/render_document.hpp"

#include <chrono>
#include <utility>

#include "render/open_document.hpp"

namespace sarnitex::render {

namespace {

support::SharedBytes password_of(const RenderDocumentSettings& settings) {
  return settings.password ? *settings.password : support::SharedBytes();
}

}  // namespace

RenderDocument::RenderDocument(support::SharedBytes bytes, RenderDocumentSettings settings)
    : RenderDocument(std::move(bytes), std::move(settings), nullptr) {}

RenderDocument::RenderDocument(support::SharedBytes bytes, RenderDocumentSettings settings,
                               std::shared_ptr<const OpenedSyntaxDocument> parsed)
    : settings_(std::move(settings)), bytes_(std::move(bytes)) {
  document_ = parsed && parsed->document ? std::move(parsed) : parse(bytes_, password_of(settings_));
  parse_count_ = 1;
  interpreter_settings_ = interpreter_settings_for(settings_);
  cache_ = maldrin::new_render_cache();
}

RenderDocument::~RenderDocument() = default;
RenderDocument::RenderDocument(RenderDocument&&) noexcept = default;
RenderDocument& RenderDocument::operator=(RenderDocument&&) noexcept = default;

std::shared_ptr<const OpenedSyntaxDocument> RenderDocument::parse(const support::SharedBytes& bytes,
                                                                  const support::SharedBytes& password) {
  try {
    auto opened = maldrin_open_document(bytes, password.view());
    if (!opened || !opened->document) return nullptr;
    return std::make_shared<const OpenedSyntaxDocument>(std::move(*opened));
  } catch (...) {
    // Any failure of the parse leaves the document unparsed.
    return nullptr;
  }
}

std::uint64_t RenderDocument::page_count() const { return document_ ? document_->pages.size() : 0; }

PageRenderResult RenderDocument::render_page(const PageRenderOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  if (!document_)
    return page_job_result(options, started, {PageJobOutput::Failure{"the document could not be parsed", false}}, {});
  ++counters_.jobs;
  if (options.region != 0) ++counters_.region_jobs;
  if (options.extract_text) {
    ++counters_.text_jobs;
  } else {
    ++counters_.render_jobs;
    ++counters_.render_jobs_b;
  }
  WarningCollector warnings;
  maldrin::PageInterpreterSettings settings = interpreter_settings_;
  settings.interpreter.warning_sink = warnings.sink();
  // The job holds the parse it runs on, whatever happens to ours.
  const std::shared_ptr<const OpenedSyntaxDocument> document = document_;
  PageJobOutput output = render_page_job(*document, document->pages.size(), cache_, settings, *this, options);
  std::vector<std::uint8_t> codes = warnings.take();
  if (output.crashed()) {
    // Nothing of the crashed parse is trusted again.
    document_ = parse(bytes_, password_of(settings_));
    ++parse_count_;
    ++counters_.recoveries;
    cache_ = maldrin::new_render_cache();
  }
  return page_job_result(options, started, std::move(output), std::move(codes));
}

std::expected<PageText, std::string> RenderDocument::page_text(std::uint64_t page_index,
                                                               const TextExclusions& exclusions) {
  if (!document_) return std::unexpected(std::string("the document could not be parsed"));
  ++text_pages_;
  // The run holds the parse it reads, whatever happens to ours.
  const std::shared_ptr<const OpenedSyntaxDocument> document = document_;
  return text::extract_page_text(*document->document, document->pages, page_index, interpreter_settings_, cache_.interpreter_cache,
                                 exclusions);
}

}  // namespace sarnitex::render
