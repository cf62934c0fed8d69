#pragma once
// New documents made of pages of others: combining documents (in order,
// or with sources grouped so one document is copied once), extracting
// chosen pages, cutting a page count into parts for splitting, and
// inserting the pages of another document under a bookmark named after it.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cos/document.hpp"
#include "organize/carry.hpp"
#include "organize/conformance.hpp"
#include "organize/import.hpp"
#include "organize/page_labels.hpp"

namespace sarnitex::organize {

struct CombineSource {
  std::string name;
  const cos::Document* document = nullptr;
  std::optional<std::vector<std::size_t>> pages;
  std::uint64_t group = 0;  // combine_grouped_sources only
};

struct CombineResult {
  cos::Document document;
  std::vector<std::pair<std::string, std::string>> renamed_fields;
};

class DocumentCombiner {
 public:
  explicit DocumentCombiner(bool merge_fields);
  Result<void> add_source(std::string name, const cos::Document& source,
                          std::optional<std::vector<std::size_t>> pages);
  Result<CombineResult> finish() &&;

 private:
  friend Result<CombineResult> combine_grouped_sources(const std::vector<CombineSource>&, bool);
  struct FirstState {
    ConformanceState state;
    std::optional<cos::Document> source;
    IdMap copied;
  };
  // Carries what a source brings besides its pages once they are imported.
  Result<void> note_source(std::string name, const cos::Document& source, const ImportResult& imported,
                           std::span<const std::size_t> pages, std::size_t source_page_count);
  Result<void> finish_steps();

  cos::Document result_;
  std::vector<CombinedOutlineEntry> outline_;
  std::vector<EmbeddedFileEntry> attachments_;
  std::vector<PageLabelRange> labels_;
  bool labels_seen_ = false;
  std::size_t pages_ = 0;
  std::vector<std::pair<std::string, std::string>> renamed_;
  std::optional<FirstState> first_;
  bool agree_ = true;
  bool merge_fields_ = false;
};

Result<CombineResult> combine_sources(const std::vector<CombineSource>& sources, bool merge_fields);
Result<CombineResult> combine_whole_documents(const std::vector<std::pair<std::string, const cos::Document*>>& documents,
                                              bool merge_fields);
Result<CombineResult> combine_grouped_sources(const std::vector<CombineSource>& sources, bool merge_fields);

// What extraction reads of a source, read once for any number of parts.
struct ExtractionSource {
  const cos::Document* document = nullptr;
  std::vector<PageEntry> pages;
  std::vector<PageLabelRange> labels;
  SourceOutline outline;
  std::array<std::optional<std::string>, 4> info;  // Title, Author, Subject, Keywords
  ConformanceState conformance;
};
Result<ExtractionSource> prepare_extraction(const cos::Document& source);
Result<cos::Document> build_extracted_document(const ExtractionSource& source, std::span<const std::size_t> pages);
Result<cos::Document> build_extracted_document(const cos::Document& source, std::span<const std::size_t> pages);

struct SplitEvery {
  std::uint64_t count = 1;
};
struct SplitBefore {
  std::vector<std::size_t> indices;
};
using SplitRule = std::variant<SplitEvery, SplitBefore>;
// Consecutive half-open ranges covering 0 to the page count.
std::vector<std::pair<std::size_t, std::size_t>> split_ranges(std::size_t page_count, const SplitRule& rule);

// Imports the pages at `position` and puts the source's bookmarks under a
// new closed bookmark named `name`, among the top-level bookmarks where the
// pages went.
Result<ImportedPages> insert_pages_from_document(cos::Document& target, const cos::Document& source,
                                                 const std::string& name, std::span<const std::size_t> selection,
                                                 std::size_t position, bool merge_fields);

}  // namespace sarnitex::organize
