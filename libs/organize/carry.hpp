#pragma once
// What comes along when pages are taken into another document: the
// bookmarks that lead to them, the attachments of a source, and the page
// labels they had.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "cos/document.hpp"
#include "organize/import.hpp"
#include "organize/name_tree.hpp"
#include "organize/page_labels.hpp"

namespace sarnitex::organize {

// ---- bookmarks

// Carried bookmarks are read down to this level (the top level is 0) and
// at most this many in all.
inline constexpr std::uint32_t kMaxCarriedOutlineLevel = 32;
inline constexpr std::uint64_t kMaxCarriedOutlineItems = 10'000;

struct CarriedOutlineItem {
  std::vector<CarriedOutlineItem> children;
  std::optional<cos::Object> title;
  std::optional<cos::Object> color;
  std::optional<cos::Object> flags;
  std::optional<cos::Object> destination;
  bool open = false;
};

struct CombinedOutlineEntry {
  std::string title;
  std::vector<CarriedOutlineItem> items;
  cos::ObjectId first_page;
};

// A source outline read once, its destinations still naming source pages;
// `carry` gives the carried items for one page map.
struct SourceOutline {
  struct Item {
    std::vector<Item> children;
    std::optional<cos::Object> title;
    std::optional<cos::Object> color;
    std::optional<cos::Object> flags;
    // The explicit destination whose first element names a source page.
    std::optional<cos::Array> destination;
    bool open = false;
  };
  std::vector<Item> items;
  std::optional<std::size_t> page_count;
};
SourceOutline read_source_outline_once(const cos::Document& source);
std::vector<CarriedOutlineItem> carry_outline(const SourceOutline& outline, const IdMap& page_map);

std::vector<CarriedOutlineItem> read_source_outline(const cos::Document& source, IdMap page_map);
std::vector<CarriedOutlineItem> prune_outline_items(std::vector<CarriedOutlineItem> items);
struct WrittenOutline {
  cos::ObjectId first;
  cos::ObjectId last;
  std::size_t count = 0;
};
Result<std::optional<WrittenOutline>> write_outline_items(cos::Document& target, cos::ObjectId parent,
                                                          std::vector<CarriedOutlineItem> items);
Result<void> build_combined_outline(cos::Document& target, std::vector<CombinedOutlineEntry> entries);

// ---- attachments

Result<void> collect_embedded_files(cos::Document& target, const cos::Document& source,
                                    std::vector<EmbeddedFileEntry>& entries);
Result<void> write_embedded_files_renaming(cos::Document& target, std::vector<EmbeddedFileEntry> entries);

// ---- page labels

// Appends the labels of the chosen source pages, placed from `position`
// on, to `target`; `labels_seen` is set when the source has labels.
Result<void> carry_page_labels(const cos::Document& source, std::span<const std::size_t> pages, std::size_t position,
                               std::vector<PageLabelRange>& target, bool& labels_seen);
// The same with the source's labels already read (a refusal read as none).
Result<void> carry_read_page_labels(const std::vector<PageLabelRange>& source_ranges,
                                    std::span<const std::size_t> pages, std::size_t position,
                                    std::vector<PageLabelRange>& target, bool& labels_seen);

}  // namespace sarnitex::organize
