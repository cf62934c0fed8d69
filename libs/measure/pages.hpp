#pragma once
// The page list: the pages of a document in page-tree order, each with the
// Resources, MediaBox, CropBox and Rotate it inherits from the tree.
#include <cstdint>
#include <optional>
#include <vector>

#include "cos/document.hpp"

namespace sarnitex::measure {

// Page-tree walks stop quietly after this many nodes.
inline constexpr std::size_t kMaxPageTreeNodes = 1'000'000;

// One page found by the walk: its id (from the parent's Kids) and the
// inheritable attributes as stored in the nearest node that has them (the
// page itself first), in the order Resources, MediaBox, CropBox, Rotate.
// Values are copied as stored: references stay references.
struct PageTreeEntry {
  cos::ObjectId id;
  cos::Dictionary inherited;
};

// The root of the page tree: the catalog's Pages when the trailer's Root
// names a dictionary (or stream) whose Pages is a reference.
std::optional<cos::ObjectId> find_page_tree_root(const cos::Document& document);

// Walks the tree under `root` depth first. Damaged parts (kids that are no
// references, unreadable nodes, Kids that are no arrays, nodes reached
// twice) are skipped; the walk ends after kMaxPageTreeNodes nodes.
std::vector<PageTreeEntry> walk_page_tree(const cos::Document& document, cos::ObjectId root);

// One page of `list_pages`: its id and a copy of its dictionary with the
// inherited attributes it lacks filled in.
struct PageRecord {
  cos::ObjectId id;
  cos::Dictionary dictionary;
};

// Every page in page-tree order; empty when the tree can't be read.
std::vector<PageRecord> list_pages(const cos::Document& document);

}  // namespace sarnitex::measure
