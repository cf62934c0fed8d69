#include "render/layers_report.hpp"

#include <optional>
#include <unordered_map>

#include "cos/object.hpp"
#include "render/entry_readers.hpp"
#include "render/form_fields.hpp"
#include "render/resolved_values.hpp"

namespace sarnitex::render {

namespace {

const CorvaneArray* array_entry(const DocSource& source, const CorvaneDictionary& dict, std::string_view key) {
  const CorvaneObject* value = resolved(source, dict, key);
  return value ? value->as_array() : nullptr;
}

bool name_is(const DocSource& source, const CorvaneDictionary& dict, std::string_view key, std::string_view want) {
  auto text = read_name_entry(source, dict, key);
  return text && *text == want;
}

ObjectIdSet reference_ids(const CorvaneArray* array) {
  ObjectIdSet out;
  if (!array) return out;
  for (const CorvaneObject& element : *array)
    if (const CorvaneObjectId* id = element.as_reference()) out.insert(*id);
  return out;
}

struct Configuration {
  ObjectIdSet off;
  ObjectIdSet on;
  bool base_on = true;
  std::unordered_map<CorvaneObjectId, bool, ObjectIdHash> view_state;
};

// The view state a usage application gives one group, if any.
std::optional<bool> usage_view_state(const DocSource& source, const CorvaneDictionary& group) {
  const CorvaneDictionary* usage = dict_value(resolved(source, group, "Usage"));
  if (!usage) return std::nullopt;
  const CorvaneDictionary* view = dict_value(resolved(source, *usage, "View"));
  if (!view) return std::nullopt;
  auto state = read_name_entry(source, *view, "ViewState");
  if (state == "ON") return true;
  if (state == "OFF") return false;
  return std::nullopt;
}

Configuration read_configuration(const DocSource& source, const CorvaneDictionary* d) {
  Configuration config;
  if (!d) return config;
  config.off = reference_ids(array_entry(source, *d, "OFF"));
  config.base_on = !name_is(source, *d, "BaseState", "OFF");
  config.on = reference_ids(array_entry(source, *d, "ON"));
  const CorvaneArray* applications = array_entry(source, *d, "AS");
  if (!applications) return config;
  for (const CorvaneObject& element : *applications) {
    const CorvaneDictionary* app = dict_value(resolved(source, element));
    if (!app || !name_is(source, *app, "Event", "View")) continue;
    const CorvaneArray* category = array_entry(source, *app, "Category");
    if (!category) continue;
    bool view = false;
    for (const CorvaneObject& c : *category)
      if (const corvane::CorvaneName* n = c.as_name(); n && n->bytes == "View") view = true;
    if (!view) continue;
    const CorvaneArray* groups = array_entry(source, *app, "OCGs");
    if (!groups) continue;
    for (const CorvaneObject& g : *groups) {
      const CorvaneObjectId* id = g.as_reference();
      if (!id) continue;
      const CorvaneDictionary* group = dict_value(resolved(source, g));
      if (!group) continue;
      const std::optional<bool> state = usage_view_state(source, *group);
      if (!state) continue;
      auto [at, inserted] = config.view_state.emplace(*id, *state);
      if (!inserted) at->second = at->second && *state;
    }
  }
  return config;
}

struct OrderWalk {
  const DocSource& source;
  const std::unordered_map<CorvaneObjectId, std::size_t, ObjectIdHash>& layer_index;
  ObjectIdSet visited;
  std::unordered_map<CorvaneObjectId, std::string, ObjectIdHash> labels;
  std::vector<LayerOrderEntry>& out;

  void walk(const CorvaneArray& array, std::size_t from, std::uint32_t depth) {
    if (depth > kMaxLayerOrderDepth || array.size() <= from) return;
    for (std::size_t i = from; i < array.size() && out.size() < kMaxLayerOrderEntries; ++i) {
      const CorvaneObject& element = array[i];
      if (const CorvaneObjectId* id = element.as_reference()) {
        if (auto at = layer_index.find(*id); at != layer_index.end()) {
          out.push_back({depth, at->second});
          continue;
        }
        if (!visited.insert(*id).second) continue;
      }
      const CorvaneObject* value = resolved(source, element);
      const CorvaneArray* inner = value ? value->as_array() : nullptr;
      if (!inner || inner->empty()) continue;
      if (std::optional<std::string> label = label_of(inner->front())) {
        out.push_back({depth, std::move(*label)});
        walk(*inner, 1, depth + 1);
      } else {
        walk(*inner, 0, depth + 1);
      }
    }
  }

  // The text of an array's first element when it is a string; a label
  // reached through a reference is decoded once.
  std::optional<std::string> label_of(const CorvaneObject& first) {
    const CorvaneObjectId* id = first.as_reference();
    if (id) {
      if (auto at = labels.find(*id); at != labels.end()) return at->second;
    }
    const CorvaneObject* value = resolved(source, first);
    const corvane::CorvaneString* s = value ? value->as_string() : nullptr;
    if (!s) return std::nullopt;
    std::string text = cos::decode_text_string(std::string_view(s->bytes));
    if (id) labels.emplace(*id, text);
    return text;
  }
};

}  // namespace

LayerListing list_layers(InspectionContext& context, const CorvaneDictionary& catalog) {
  LayerListing out;
  const DocSource& source = context.source();
  const CorvaneDictionary* properties = dict_value(resolved(source, catalog, "OCProperties"));
  if (!properties) return out;
  const CorvaneDictionary* d = dict_value(resolved(source, *properties, "D"));
  const Configuration config = read_configuration(source, d);

  std::unordered_map<CorvaneObjectId, std::size_t, ObjectIdHash> layer_index;
  if (const CorvaneArray* groups = array_entry(source, *properties, "OCGs")) {
    for (const CorvaneObject& element : *groups) {
      const CorvaneObjectId* id = element.as_reference();
      if (!id) continue;
      const CorvaneDictionary* group = dict_value(resolved(source, element));
      if (!group || layer_index.contains(*id)) continue;
      bool state = config.base_on;
      if (auto at = config.view_state.find(*id); at != config.view_state.end()) state = at->second;
      else if (config.off.contains(*id)) state = false;
      else if (config.on.contains(*id)) state = true;
      BudgetedText name = read_budgeted_text_entry(context, *group, "Name", context.text_budget);
      LayerEntry entry;
      entry.name = name.status == BudgetedText::Status::Text ? std::move(name.text) : std::string("Layer");
      entry.number = id->number;
      entry.generation = id->generation;
      entry.visible = state;
      entry.initial = state;
      layer_index.emplace(*id, out.layers.size());
      out.layers.push_back(std::move(entry));
    }
  }

  if (!d) return out;
  if (const CorvaneArray* groups = array_entry(source, *d, "RBGroups")) {
    std::size_t budget = kMaxRadioGroupIds;
    for (const CorvaneObject& element : *groups) {
      if (budget == 0) break;
      const CorvaneObject* value = resolved(source, element);
      const CorvaneArray* members = value ? value->as_array() : nullptr;
      if (!members) continue;
      std::vector<CorvaneObjectId> group;
      for (const CorvaneObject& member : *members) {
        if (budget == 0) break;
        const CorvaneObjectId* id = member.as_reference();
        if (!id) continue;
        group.push_back(*id);
        --budget;
      }
      if (group.size() >= 2) out.radio_groups.push_back(std::move(group));
    }
  }

  OrderWalk walk{source, layer_index, {}, {}, out.layer_order};
  if (const CorvaneObject* order = d->find("Order")) {
    if (const CorvaneObjectId* id = order->as_reference()) walk.visited.insert(*id);
    const CorvaneObject* value = resolved(source, *order);
    if (const CorvaneArray* array = value ? value->as_array() : nullptr) walk.walk(*array, 0, 0);
  }
  return out;
}

}  // namespace sarnitex::render
