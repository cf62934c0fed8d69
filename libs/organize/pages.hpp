#pragma once
// The organize library's view of a document's pages: the page list with
// inherited attributes, index checks, writing a new page order as a
// one-level page tree, the page operations that only reorder, turn or add
// pages, and the recovery of a lost page tree from the page objects.
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "cos/document.hpp"
#include "measure/pages.hpp"
#include "organize/error.hpp"

namespace sarnitex::organize {

// One page of the page list: its id and the Resources, MediaBox, CropBox
// and Rotate it has or inherits, as stored (references stay references).
using PageEntry = measure::PageTreeEntry;

template <typename T>
using Result = std::expected<T, OrganizeError>;

Result<cos::ObjectId> page_tree_root(const cos::Document& document);
Result<std::vector<PageEntry>> page_tree_entries(const cos::Document& document);
Result<std::size_t> page_count(const cos::Document& document);
// The effective rotation of one page, 0 to 359.
Result<std::int64_t> page_rotation_at(const cos::Document& document, std::size_t index);

// Makes `pages` the document's page order: every page becomes a kid of the
// root and carries its inherited attributes itself. A catalog whose Pages
// names a page gets a new root node above it. Only objects whose
// dictionary changes are stored.
Result<void> rebuild_page_tree(cos::Document& document, const std::vector<PageEntry>& pages);

// Every index must be below `count`; all are checked before anything changes.
Result<void> check_page_indices(std::size_t count, std::span<const std::size_t> indices);
// The indices in ascending order, each once.
std::vector<std::size_t> sorted_distinct(std::span<const std::size_t> indices);
// The entries whose positions are not listed, in order; `positions` is
// ascending without repeats (as `sorted_distinct` gives).
std::vector<PageEntry> entries_without(const std::vector<PageEntry>& pages, std::span<const std::size_t> positions);

// The Rotate value rule: an integer, or an integral finite real; anything
// else 0; then reduced to 0..359.
std::int64_t normalized_rotation(const cos::Document& document, const cos::Object* rotate);

// ---- page operations

// Moves the listed pages (in ascending page order) to `to`, an index into
// the pages that remain.
Result<void> move_pages(cos::Document& document, std::span<const std::size_t> indices, std::size_t to);
// Reverses the pages on the listed positions among themselves.
Result<void> reverse_pages(cos::Document& document, std::span<const std::size_t> indices);
// Turns the listed pages clockwise; a page listed twice turns twice.
Result<void> rotate_pages(cos::Document& document, std::span<const std::size_t> indices, std::int64_t degrees);
// Smallest and largest side of a page, in points.
inline constexpr double kMinPageSide = 3.0;
inline constexpr double kMaxPageSide = 14400.0;
// Adds an empty page of the given size at `position` (past the end appends).
Result<cos::ObjectId> insert_blank_page(cos::Document& document, std::size_t position, double width, double height);

// ---- recovery

// Rebuilds a one-level page tree from the document's page objects, in file
// order, when the page tree lists no pages. Gives the number of pages
// written, 0 when nothing changed.
Result<std::size_t> recover_page_tree(cos::Document& document);
// The engine's name for the same recovery at load.
inline Result<std::size_t> rebuild_page_tree(cos::Document& document) { return recover_page_tree(document); }

// ---- object helpers shared by the library

// The dictionary of a Dictionary or a Stream (its dictionary), else null.
cos::Dictionary* dictionary_of(cos::Object& object);
// A copy of the object stored under `id` when it is a dictionary or a
// stream, else the "object {} is not a dictionary" refusal.
Result<cos::Object> editable_copy(const cos::Document& document, cos::ObjectId id);
// Stores a changed object under an existing id.
Result<void> replace_object(cos::Document& document, cos::ObjectId id, cos::Object object);

}  // namespace sarnitex::organize
