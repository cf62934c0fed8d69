#pragma once
// The inspection context of one document report: the page references in
// page order, the page map, and the named destinations of the catalog's name
// tree; the destination reader (explicit arrays, names, dictionaries with
// /D), the view kinds of a destination, the generic name-tree walk, and the
// lookup of a named destination by its text for the link-opening tool.
// Nothing here fails: what cannot be read is absent.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "render/doc_source.hpp"

namespace sarnitex::render {

// Byte budgets of one context.
inline constexpr std::uint64_t kContextTextBudget = 67108864;         // 64 MiB: field names, titles, layers
inline constexpr std::uint64_t kDestinationKeyBudget = 16777216;      // 16 MiB: destination-name keys
// Name trees are walked to depth 32 (33 levels).
inline constexpr std::uint32_t kMaxNameTreeDepth = 32;
// Destinations follow at most 9 levels of indirection (depths 0..8).
inline constexpr std::uint32_t kMaxDestinationDepth = 8;

struct DestinationView {
  struct Top {
    bool operator==(const Top&) const = default;
  };
  struct Xyz {
    std::optional<float> left, top, zoom;
    bool operator==(const Xyz&) const = default;
  };
  struct Fit {
    bool operator==(const Fit&) const = default;
  };
  struct FitH {
    std::optional<float> top;
    bool operator==(const FitH&) const = default;
  };
  struct FitV {
    std::optional<float> left;
    bool operator==(const FitV&) const = default;
  };
  struct FitR {
    std::array<float, 4> rect{};  // x0, y0, x1, y1, normalised
    bool operator==(const FitR&) const = default;
  };
  std::variant<Top, Xyz, Fit, FitH, FitV, FitR> kind;
  bool operator==(const DestinationView&) const = default;
};

struct Destination {
  std::uint64_t page = 0;  // 0-based
  DestinationView view;
  bool operator==(const Destination&) const = default;
};

// The numbers of a destination array after its view name.
using DestinationNumbers = std::array<std::optional<float>, 4>;

struct ObjectIdHash {
  std::size_t operator()(const CorvaneObjectId& id) const noexcept {
    std::uint64_t h = ((std::uint64_t{id.number} << 16) | id.generation) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

using ObjectIdSet = std::unordered_set<CorvaneObjectId, ObjectIdHash>;

class InspectionContext {
 public:
  // Never fails; what cannot be read leaves its member empty.
  explicit InspectionContext(const DocSource& source);

  const DocSource& source() const { return *source_; }
  std::size_t page_count() const { return page_refs.size(); }

  std::vector<CorvaneObjectId> page_refs;
  std::unordered_map<CorvaneObjectId, std::uint64_t, ObjectIdHash> page_index;
  // Raw key bytes -> the unresolved value from the name tree (pointers into
  // the source, valid while it lives), with the keys in tree order for the
  // text-name fallback.
  std::unordered_map<std::string, const CorvaneObject*> named_destinations;
  std::vector<std::string> named_destination_order;

  // Shared by the listings of one report.
  std::uint64_t text_budget = kContextTextBudget;
  bool skipped_field_has_action = false;
  // Built on first use (form-field listing).
  std::optional<std::unordered_map<CorvaneObjectId, std::uint64_t, ObjectIdHash>> annotation_pages;
  std::optional<std::unordered_map<CorvaneObjectId, CorvaneObjectId, ObjectIdHash>> field_widgets;
  // Annotation references the annotation listing found to lead to no
  // widget (no dictionary, or another /Subtype): the form-field walk need
  // not read them again.
  mutable ObjectIdSet non_widget_annotations;

 private:
  const DocSource* source_;
};

// The page a destination's first element designates: a page reference by
// the page map, a non-negative integer as the index itself.
std::optional<std::uint64_t> page_index_of(const InspectionContext& context, const CorvaneObject& object);

// The unresolved destination value of a name: the name tree first, then the
// catalog's /Dests dictionary.
const CorvaneObject* lookup_named_destination(const InspectionContext& context, std::string_view name);

// Callers start at depth 0 (resolve_named_destination at 1).
std::optional<Destination> parse_destination(const InspectionContext& context, const CorvaneObject& object,
                                             std::uint32_t depth);

DestinationNumbers read_destination_numbers(const CorvaneArray& array, std::size_t length,
                                            const InspectionContext& context);

DestinationView parse_destination_view(std::optional<std::string_view> name, const DestinationNumbers& numbers,
                                       std::size_t count);

// A name tree's (key text, value) pairs in tree order (a node's own pairs
// before its kids'). `visited` holds the nodes walked (by object identity);
// `budget` is lowered by the text taken.
using NameTreeVisited = std::unordered_set<const CorvaneObject*>;
std::vector<std::pair<std::string, const CorvaneObject*>> list_name_tree(const InspectionContext& context,
                                                                         const CorvaneObject& node,
                                                                         NameTreeVisited& visited, std::uint32_t depth,
                                                                         std::uint64_t& budget);

// A named destination of a document by its text (UTF-8), with the same name
// in PDF text encoding when the caller could encode it; only destinations
// on an existing page.
std::optional<Destination> resolve_named_destination(const DocSource& source, std::string_view name,
                                                     std::optional<std::string_view> encoded_name);

}  // namespace sarnitex::render
