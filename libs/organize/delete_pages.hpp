#pragma once
// Deleting, duplicating and replacing pages, and removing what pointed at
// deleted pages: named destinations, bookmark targets, links, the open
// action and the form fields of their widgets.
#include <optional>
#include <span>
#include <vector>

#include "cos/document.hpp"
#include "organize/pages.hpp"

namespace sarnitex::organize {

// Removes every named destination, bookmark target, link target and open
// action that goes to one of the deleted page objects.
Result<void> remove_references_to_pages(cos::Document& document, std::span<const cos::ObjectId> deleted,
                                        const std::vector<PageEntry>& kept);

// Deletes the pages at the indices (any order, repeats allowed); labels keep
// starting on the same pages, fields of widgets on deleted pages leave the
// field tree, and the page objects are freed.
Result<void> delete_pages(cos::Document& document, std::span<const std::size_t> indices);

// Copies the listed pages, once each and in page order, as one block at
// `position` (default: after the largest listed index).
Result<void> duplicate_pages(cos::Document& document, std::span<const std::size_t> indices,
                             std::optional<std::size_t> position = std::nullopt);

// Gives the n-th target page the content, resources, boxes and rotation of
// the n-th source page; the page objects stay, so what refers to them stays.
Result<void> replace_pages(cos::Document& document, std::span<const std::size_t> targets, const cos::Document& source,
                           std::span<const std::size_t> source_pages);

}  // namespace sarnitex::organize
