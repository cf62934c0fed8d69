#pragma once
// The layer listing of the document report: the optional content groups
// with the visibility a viewer gives them on opening, the radio-button
// groups of layers, and the layer panel's order with its labels. Bounded
// in ids, entries and depth; never fails.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "render/inspection_context.hpp"

namespace sarnitex::render {

inline constexpr std::size_t kMaxRadioGroupIds = 4096;
inline constexpr std::size_t kMaxLayerOrderEntries = 4096;
inline constexpr std::uint32_t kMaxLayerOrderDepth = 32;

struct LayerEntry {
  std::string name;
  std::uint32_t number = 0;
  std::uint16_t generation = 0;
  bool visible = true;
  bool initial = true;
  bool operator==(const LayerEntry&) const = default;
};

struct LayerOrderEntry {
  std::uint32_t depth = 0;
  // An index into the layers, or a label.
  std::variant<std::size_t, std::string> item;
  bool operator==(const LayerOrderEntry&) const = default;
};

struct LayerListing {
  std::vector<LayerEntry> layers;
  std::vector<std::vector<CorvaneObjectId>> radio_groups;
  std::vector<LayerOrderEntry> layer_order;
};

// Layer names are charged to the context's text budget.
LayerListing list_layers(InspectionContext& context, const CorvaneDictionary& catalog);

}  // namespace sarnitex::render
