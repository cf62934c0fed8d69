#include "engine/assemble.hpp"

#include <fmt/format.h>

#include "cos/save.hpp"
#include "cos/writer.hpp"
#include "crypt/security.hpp"
#include "engine/passwords.hpp"
#include "engine/source.hpp"
#include "organize/pages.hpp"

namespace sarnitex::engine {
namespace {

// The seed of the file identifier of every document the engine writes.
constexpr std::uint64_t kBuiltIdSeed = 0x5a71'7e0c'b0d1'e5edULL;

constexpr std::int32_t kModifyBit = 8;
constexpr std::int32_t kCopyBit = 16;
constexpr std::int32_t kAssembleBit = 1024;

// The session's document when its security settings allow taking its
// pages into a new document, else the refusal with the phrase.
std::expected<const cos::Document*, EngineError> pages_document(const Engine& engine, DocId id, const char* phrase) {
  auto session = engine.session(id);
  if (!session) return std::unexpected(session.error());
  const DocumentSession& s = **session;
  if (!s.document) return std::unexpected(EngineError::not_editable("it could only be opened for viewing"));
  if (s.document->security) {
    const crypt::Permissions p = crypt::effective_permissions(*s.document->security);
    const std::int32_t needed = kCopyBit | (p.revision < 3 ? kModifyBit : kAssembleBit);
    if (!p.owner && (p.flags & needed) != needed) return std::unexpected(EngineError::not_permitted(phrase));
  }
  return &*s.document;
}

std::expected<std::size_t, EngineError> pages_of(const cos::Document& document) {
  auto count = organize::page_count(document);
  if (!count) return std::unexpected(EngineError::organize(count.error()));
  return *count;
}

}  // namespace

std::expected<SharedBytes, EngineError> write_built_document(NowHook now_hook, const cos::Document& document) {
  cos::SaveOptions options;
  options.id_seed = kBuiltIdSeed;
  if (now_hook) {
    options.mod_date = cos::format_pdf_date(now_hook());
  } else if (const auto now = operating_system_clock().unix_seconds()) {
    options.mod_date = cos::format_pdf_date(*now);
  }
  // Typed password values are never written.
  auto cleared = clear_passwords_before_save(document);
  if (!cleared) return std::unexpected(cleared.error());
  auto bytes = (*cleared ? **cleared : document).save(options);
  if (!bytes) return std::unexpected(EngineError::write_failed(bytes.error().message()));
  return std::make_shared<const support::Bytes>(std::move(*bytes));
}

std::expected<SharedBytes, EngineError> open_built_document(const Engine& engine, const cos::Document& document) {
  auto bytes = write_built_document(engine.now_hook, document);
  if (!bytes) return bytes;
  auto expected_pages = organize::page_count(document);
  if (!expected_pages) return std::unexpected(EngineError::organize(expected_pages.error()));
  auto reopened = cos::Document::open(*bytes, std::nullopt, kReopenLimit);
  if (!reopened) return std::unexpected(EngineError::reopen_failed(reopened.error().message()));
  auto pages = organize::page_count(*reopened);
  const std::string reason =
      pages ? fmt::format("the edit changed the page count from {} to {}", *expected_pages, *pages)
            : std::string("no readable page tree or cross-reference data was found");
  if (!pages || *pages != *expected_pages)
    return std::unexpected(EngineError::reopen_failed("the file is not a readable PDF: " + reason));
  return bytes;
}

std::expected<SharedBytes, EngineError> combine_files(const Engine& engine, const std::vector<NamedInput>& inputs) {
  std::vector<cos::Document> opened;
  opened.reserve(inputs.size());
  for (const NamedInput& input : inputs) {
    auto document = open_source_document(input.bytes, std::nullopt);
    if (!document) return std::unexpected(EngineError::source_unusable(input.name, document.error().message()));
    opened.push_back(std::move(*document));
  }
  std::vector<std::pair<std::string, const cos::Document*>> named;
  named.reserve(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) named.emplace_back(inputs[i].name, &opened[i]);
  auto combined = organize::combine_whole_documents(named, false);
  if (!combined) return std::unexpected(EngineError::organize(combined.error()));
  return open_built_document(engine, combined->document);
}

std::expected<SharedBytes, EngineError> extract_pages(const Engine& engine, DocId id,
                                                      std::span<const std::size_t> pages) {
  auto document = pages_document(engine, id, kExtractingPhrase);
  if (!document) return std::unexpected(document.error());
  auto built = organize::build_extracted_document(**document, pages);
  if (!built) return std::unexpected(EngineError::organize(built.error()));
  return open_built_document(engine, *built);
}

std::expected<void, EngineError> split_document_each(const Engine& engine, DocId id, const organize::SplitRule& rule,
                                                     const SplitPartSink& sink) {
  auto document = pages_document(engine, id, kSplittingPhrase);
  if (!document) return std::unexpected(document.error());
  auto count = pages_of(**document);
  if (!count) return std::unexpected(count.error());
  // The page list, labels, outline, information and conformance claim are
  // read once for all parts.
  auto source = organize::prepare_extraction(**document);
  if (!source) return std::unexpected(EngineError::organize(source.error()));
  std::vector<std::size_t> indices;
  for (const auto& [start, end] : organize::split_ranges(*count, rule)) {
    indices.clear();
    for (std::size_t i = start; i < end; ++i) indices.push_back(i);
    auto built = organize::build_extracted_document(*source, indices);
    if (!built) return std::unexpected(EngineError::organize(built.error()));
    auto bytes = open_built_document(engine, *built);
    if (!bytes) return std::unexpected(bytes.error());
    if (!sink(SplitPart{start + 1, end, std::move(*bytes)})) break;
  }
  return {};
}

std::expected<std::vector<SplitPart>, EngineError> split_document(const Engine& engine, DocId id,
                                                                  const organize::SplitRule& rule) {
  std::vector<SplitPart> parts;
  auto split = split_document_each(engine, id, rule, [&](SplitPart part) {
    parts.push_back(std::move(part));
    return true;
  });
  if (!split) return std::unexpected(split.error());
  return parts;
}

}  // namespace sarnitex::engine
