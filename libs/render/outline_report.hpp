#pragma once
// The outline (bookmarks) of the document report as a tree: titles,
// targets, colours and styles, walked with a visited set and cut at 10,000
// items and 33 levels, which sets `more` instead of failing.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "render/inspection_context.hpp"
#include "render/link_targets.hpp"

namespace sarnitex::render {

inline constexpr std::size_t kMaxOutlineItems = 10000;
// Items on levels 0 to 32 are listed.
inline constexpr std::size_t kMaxOutlineLevel = 32;

struct OutlineItem {
  std::string title;
  std::optional<std::uint64_t> page;  // a destination in this document
  DestinationView view;
  std::optional<LinkTarget> action;   // any other target
  std::vector<OutlineItem> children;
  std::optional<std::array<float, 3>> color;
  bool open = false;
  bool italic = false;
  bool bold = false;
  bool operator==(const OutlineItem&) const = default;
};

struct OutlineSummary {
  std::vector<OutlineItem> items;
  bool more = false;
};

// Titles are charged to the context's text budget, actions to `budget`
// (the report's text budget).
OutlineSummary read_outline(InspectionContext& context, const CorvaneDictionary& catalog, std::uint64_t& budget);

}  // namespace sarnitex::render
