#pragma once
// Page labels of the document report: the catalog's /PageLabels number
// tree read under fixed limits (entries, depth, pending nodes, prefix and
// label bytes), applied to every page or to none. Problems that stop the
// reading leave the physical page numbers and one warning; smaller ones
// are warnings beside the labels.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "render/doc_source.hpp"
#include "render/page_view.hpp"

namespace sarnitex::render {

inline constexpr std::uint64_t kMaxLabelTreeEntries = 200000;
inline constexpr std::uint32_t kMaxLabelTreeDepth = 32;
inline constexpr std::uint64_t kMaxLabelPendingNodes = 200000;
inline constexpr std::uint64_t kMaxRawLabelPrefix = 2050;
inline constexpr std::uint64_t kMaxLabelPrefix = 1024;
inline constexpr std::uint64_t kMaxLabelPrefixTotal = 4194304;
inline constexpr std::uint64_t kMaxLabelLength = 1024;
inline constexpr std::uint64_t kMaxLabelTotal = 4194304;

// Replaces the labels of `pages` by those of the catalog's page-label tree
// and appends its warnings. Without a readable /PageLabels dictionary
// nothing changes.
void apply_page_labels(const DocSource& source, const CorvaneDictionary& catalog, std::span<PageView> pages,
                       std::vector<std::string>& warnings);

}  // namespace sarnitex::render
