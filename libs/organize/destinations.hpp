#pragma once
// Destinations: turning a stored destination (explicit array, name, string
// or a dictionary with D) into an explicit destination, its page index and
// its view, and building the XYZ destinations of new bookmarks.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cos/document.hpp"
#include "organize/import.hpp"
#include "organize/name_tree.hpp"

namespace sarnitex::organize {

// Named destinations are followed through at most this many levels.
inline constexpr std::uint32_t kMaxDestinationDepth = 9;

// The context of resolving destinations in one document for one operation.
struct DestinationResolver {
  // Page object to 0-based page index (a page listed twice: its last position).
  std::unordered_map<cos::ObjectId, std::size_t, IdHash> page_map;
  // The named-destination table, built on the first named lookup.
  std::optional<NameTable> names;

  // A resolver with an empty page map.
  DestinationResolver() = default;
  // A resolver whose page map comes from the page list (empty when it
  // cannot be read).
  static DestinationResolver with_pages(const cos::Document& document);
};

// A destination's view kind and up to four values.
struct DestinationView {
  std::string kind;
  std::array<std::optional<double>, 4> values{};
  std::size_t count = 0;  // values present in the destination (absent ones included)
};

std::optional<cos::Array> resolve_destination(DestinationResolver& resolver, const cos::Document& document,
                                              const cos::Object& value, std::uint32_t depth = 0);
std::optional<cos::Object> named_destination(DestinationResolver& resolver, const cos::Document& document,
                                             std::string_view name);
std::optional<std::size_t> destination_page_index(const DestinationResolver& resolver, const cos::Array& elements);
// The number of values a known view kind takes.
std::optional<std::size_t> view_operand_count(std::string_view kind);
// The view of an explicit destination.
std::optional<DestinationView> destination_view(const cos::Array& elements);
// [page /XYZ left top null], a missing coordinate written as null.
cos::Array xyz_destination(cos::ObjectId page, std::optional<double> left, std::optional<double> top);

}  // namespace sarnitex::organize
