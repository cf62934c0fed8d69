#pragma once
// Page labels: reading the catalog's PageLabels number tree within fixed
// budgets, the label text of a page, the label limits, and writing labels.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cos/document.hpp"
#include "organize/pages.hpp"

namespace sarnitex::organize {

enum class LabelStyle : std::uint8_t { Decimal, UpperRoman, LowerRoman, UpperAlpha, LowerAlpha, None };

// One range of labels: its pages start at `start_page` and are numbered
// from `first_number` in `style`, behind `prefix` (UTF-8).
struct PageLabelRange {
  std::string prefix;
  std::uint64_t start_page = 0;
  std::uint32_t first_number = 1;
  LabelStyle style = LabelStyle::Decimal;

  bool operator==(const PageLabelRange&) const = default;
};

// Bounds of one read and of a written list.
inline constexpr std::uint64_t kLabelEntryBudget = 200'000;
inline constexpr std::uint64_t kLabelPrefixBudget = 4'194'304;
inline constexpr std::uint32_t kMaxLabelTreeDepth = 32;
inline constexpr std::uint32_t kMaxLabelReferenceChain = 32;
inline constexpr std::size_t kMaxRawPrefix = 2050;
inline constexpr std::size_t kMaxLabelBytes = 1024;
inline constexpr std::size_t kMaxWrittenLabelRanges = 199'999;

// The labelling of a document without labels.
PageLabelRange default_label_range();
// The style of a code 0 to 5 (Decimal, UpperRoman, LowerRoman, UpperAlpha, LowerAlpha, None).
std::optional<LabelStyle> label_style_from_code(std::uint64_t code);

// The document's ranges sorted by start page, or a refusal; changes nothing.
Result<std::vector<PageLabelRange>> read_page_labels(const cos::Document& document);

Result<std::uint32_t> label_number_at(const PageLabelRange& range, std::uint64_t page);
Result<std::string> label_text_at(const PageLabelRange& range, std::uint64_t page);
PageLabelRange range_for_page(const std::vector<PageLabelRange>& ranges, std::uint64_t page);
Result<void> check_label_ranges(const std::vector<PageLabelRange>& ranges, std::uint64_t page_count);
bool range_labels_fit(const PageLabelRange& range, std::uint64_t limit);

// Numbers pages first..last (0-based, inclusive); the pages after keep the
// labels they had.
Result<void> set_page_labels(cos::Document& document, std::uint64_t first, std::uint64_t last, LabelStyle style,
                             const std::string& prefix, std::uint32_t first_number);
// Writes the ranges as the catalog's PageLabels, or removes it for an empty list.
Result<void> write_page_labels(cos::Document& document, const std::vector<PageLabelRange>& ranges);
// Appends the range unless it continues the last one; `budget` counts the
// prefix bytes still allowed.
Result<void> push_label_range(std::vector<PageLabelRange>& list, std::uint64_t& budget, PageLabelRange range);

// Loads the object, copies it, lets `change` edit its dictionary (a
// stream's dictionary) and stores it under the same id.
Result<void> update_dictionary_object(cos::Document& document, cos::ObjectId id,
                                      const std::function<void(cos::Dictionary&)>& change);

}  // namespace sarnitex::organize
