#pragma once
// Name trees of the catalog's Names dictionary: reading every entry of the
// embedded files tree, the lookup table of the destinations tree, and
// writing the embedded files tree back as one flat node.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "cos/document.hpp"
#include "organize/import.hpp"
#include "organize/pages.hpp"

namespace sarnitex::organize {

// Nodes deeper than this are not read (the root has depth 0).
inline constexpr std::uint32_t kMaxNameTreeDepth = 32;

// One entry of a name tree: the key's bytes as stored and a copy of the
// value as stored in the Names array (a reference stays a reference).
struct EmbeddedFileEntry {
  cos::ByteString key;
  cos::Object value;
};

// Appends the entries of the subtree at `node` in document order. Keys
// must be Strings; repeated references and nodes past the depth limit are
// skipped. Call with depth 0 and an empty visited set.
void collect_name_tree(const cos::Document& document, const cos::Object& node, std::uint32_t depth, IdSet& visited,
                       std::vector<EmbeddedFileEntry>& out);

// The entries of the catalog's Names/EmbeddedFiles tree; empty when any
// step to it is missing.
std::vector<EmbeddedFileEntry> embedded_files(const cos::Document& document);

// Replaces the embedded files tree by one flat node holding exactly the
// entries, sorted by key bytes; with `make_unique` clashing decoded names
// become "name (2)", "name (3)", ... An empty list changes nothing.
Result<void> write_embedded_files(cos::Document& document, std::vector<EmbeddedFileEntry> entries, bool make_unique);

// Gives clashing decoded names "name (n)" with the smallest n from 2 that is
// neither a name of the list nor taken by an earlier entry.
void make_embedded_file_names_unique(std::vector<EmbeddedFileEntry>& entries);

// The destinations tree (Names/Dests) as a table of raw key bytes to the
// stored value; String and Name keys; the first entry of a key wins.
using NameTable = std::unordered_map<cos::ByteString, cos::Object>;
NameTable destination_name_table(const cos::Document& document);

}  // namespace sarnitex::organize
