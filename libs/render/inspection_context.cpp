#include "render/inspection_context.hpp"

#include <algorithm>
#include <cmath>

#include "cos/object.hpp"
#include "render/entry_readers.hpp"

namespace sarnitex::render {

namespace {

// The raw bytes of a name or string key; nullptr for other kinds.
const std::string* key_bytes(const CorvaneObject& key) {
  if (const corvane::CorvaneName* name = key.as_name()) return &name->bytes;
  if (const corvane::CorvaneString* string = key.as_string()) return &string->bytes;
  return nullptr;
}

std::optional<float> number_value(const CorvaneObject& value) {
  if (const std::int64_t* i = value.as_integer()) return static_cast<float>(*i);
  if (const float* r = value.as_real()) return *r;
  return std::nullopt;
}

const CorvaneDictionary* resolved_dictionary_entry(const DocSource& source, const CorvaneDictionary& dict,
                                                   std::string_view key) {
  const CorvaneObject* value = resolved_entry(source, dict, key);
  return value ? dictionary_of(*value) : nullptr;
}

void walk_named_destinations(InspectionContext& context, const CorvaneObject& node, NameTreeVisited& visited,
                             std::uint32_t depth, std::uint64_t& budget) {
  if (depth > kMaxNameTreeDepth) return;
  if (!visited.insert(&node).second) return;
  const CorvaneDictionary* dict = dictionary_of(node);
  if (!dict) return;
  const DocSource& source = context.source();
  if (const CorvaneObject* names = resolved_entry(source, *dict, "Names")) {
    if (const CorvaneArray* array = names->as_array()) {
      for (std::size_t i = 0; i + 1 < array->size(); i += 2) {
        const std::string* key = key_bytes(resolve_or_keep(source, (*array)[i]));
        if (!key || key->size() > budget) continue;
        budget -= key->size();
        if (context.named_destinations.contains(*key)) continue;
        context.named_destinations.emplace(*key, &(*array)[i + 1]);
        context.named_destination_order.push_back(*key);
      }
    }
  }
  if (const CorvaneObject* kids = resolved_entry(source, *dict, "Kids")) {
    if (const CorvaneArray* array = kids->as_array()) {
      for (const CorvaneObject& kid : *array) {
        const CorvaneObject& resolved = resolve_or_keep(source, kid);
        if (dictionary_of(resolved)) walk_named_destinations(context, resolved, visited, depth + 1, budget);
      }
    }
  }
}

bool is_finite(const std::optional<float>& n) { return n && std::isfinite(*n); }

}  // namespace

InspectionContext::InspectionContext(const DocSource& source) : source_(&source) {
  // The pages stay converted: every later step walks them again.
  page_refs = source.pages();
  for (std::size_t i = 0; i < page_refs.size(); ++i) page_index.insert_or_assign(page_refs[i], i);

  auto catalog = source.catalog();
  if (!catalog) return;
  const CorvaneDictionary* names = resolved_dictionary_entry(source, **catalog, "Names");
  if (!names) return;
  const CorvaneObject* dests = resolved_entry(source, *names, "Dests");
  if (!dests || !dictionary_of(*dests)) return;
  NameTreeVisited visited;
  std::uint64_t budget = kDestinationKeyBudget;
  walk_named_destinations(*this, *dests, visited, 0, budget);
}

std::optional<std::uint64_t> page_index_of(const InspectionContext& context, const CorvaneObject& object) {
  if (const CorvaneObjectId* id = object.as_reference()) {
    auto it = context.page_index.find(*id);
    if (it == context.page_index.end()) return std::nullopt;
    return it->second;
  }
  if (const std::int64_t* i = object.as_integer(); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  return std::nullopt;
}

const CorvaneObject* lookup_named_destination(const InspectionContext& context, std::string_view name) {
  const DocSource& source = context.source();
  auto catalog = source.catalog();
  if (!catalog) return nullptr;
  if (auto it = context.named_destinations.find(std::string(name)); it != context.named_destinations.end())
    return it->second;
  const CorvaneDictionary* dests = resolved_dictionary_entry(source, **catalog, "Dests");
  if (!dests) return nullptr;
  return dests->find(name);
}

std::optional<Destination> parse_destination(const InspectionContext& context, const CorvaneObject& object,
                                             std::uint32_t depth) {
  if (depth > kMaxDestinationDepth) return std::nullopt;
  const CorvaneObject& value = resolve_or_keep(context.source(), object);
  if (const std::string* name = key_bytes(value)) {
    const CorvaneObject* found = lookup_named_destination(context, *name);
    if (!found) return std::nullopt;
    return parse_destination(context, *found, depth + 1);
  }
  if (const CorvaneArray* array = value.as_array()) {
    if (array->empty()) return std::nullopt;
    std::optional<std::uint64_t> page = page_index_of(context, array->front());
    if (!page) return std::nullopt;
    std::optional<std::string_view> view_name;
    if (array->size() > 1) {
      if (const corvane::CorvaneName* n = resolve_or_keep(context.source(), (*array)[1]).as_name())
        view_name = n->bytes;
    }
    // The numbers here are taken as stored.
    DestinationNumbers numbers;
    std::size_t count = 0;
    for (std::size_t i = 2; i < array->size() && count < 4; ++i, ++count) numbers[count] = number_value((*array)[i]);
    return Destination{*page, parse_destination_view(view_name, numbers, count)};
  }
  if (const CorvaneDictionary* dict = value.as_dict()) {
    const CorvaneObject* d = dict->find("D");
    if (!d) return std::nullopt;
    return parse_destination(context, *d, depth + 1);
  }
  return std::nullopt;
}

DestinationNumbers read_destination_numbers(const CorvaneArray& array, std::size_t length,
                                            const InspectionContext& context) {
  DestinationNumbers numbers;
  const std::size_t n = std::min(length, array.size());
  if (n < 3) return numbers;
  for (std::size_t i = 2; i < n && i < 6; ++i)
    numbers[i - 2] = number_value(resolve_or_keep(context.source(), array[i]));
  return numbers;
}

DestinationView parse_destination_view(std::optional<std::string_view> name, const DestinationNumbers& numbers,
                                       std::size_t count) {
  auto at = [&](std::size_t i) -> std::optional<float> { return i < count && i < 4 ? numbers[i] : std::nullopt; };
  auto finite = [&](std::size_t i) -> std::optional<float> {
    const std::optional<float> n = at(i);
    return is_finite(n) ? n : std::nullopt;
  };
  if (!name) return {DestinationView::Top{}};
  if (*name == "Fit" || *name == "FitB") return {DestinationView::Fit{}};
  if (*name == "XYZ") {
    std::optional<float> zoom = finite(2);
    if (zoom && !(*zoom > 0)) zoom.reset();
    return {DestinationView::Xyz{finite(0), finite(1), zoom}};
  }
  if (*name == "FitH" || *name == "FitBH") return {DestinationView::FitH{finite(0)}};
  if (*name == "FitV" || *name == "FitBV") return {DestinationView::FitV{finite(0)}};
  if (*name == "FitR") {
    const auto l = finite(0), b = finite(1), r = finite(2), t = finite(3);
    if (!l || !b || !r || !t) return {DestinationView::Top{}};
    return {DestinationView::FitR{{std::min(*l, *r), std::min(*b, *t), std::max(*l, *r), std::max(*b, *t)}}};
  }
  return {DestinationView::Top{}};
}

std::vector<std::pair<std::string, const CorvaneObject*>> list_name_tree(const InspectionContext& context,
                                                                         const CorvaneObject& node,
                                                                         NameTreeVisited& visited, std::uint32_t depth,
                                                                         std::uint64_t& budget) {
  std::vector<std::pair<std::string, const CorvaneObject*>> out;
  if (depth > kMaxNameTreeDepth || !visited.insert(&node).second) return out;
  const CorvaneDictionary* dict = dictionary_of(node);
  if (!dict) return out;
  const DocSource& source = context.source();
  if (const CorvaneObject* names = resolved_entry(source, *dict, "Names")) {
    if (const CorvaneArray* array = names->as_array()) {
      for (std::size_t i = 0; i + 1 < array->size(); i += 2) {
        const CorvaneObject& key = resolve_or_keep(source, (*array)[i]);
        const CorvaneObject* value = &(*array)[i + 1];
        if (const corvane::CorvaneString* string = key.as_string()) {
          const std::uint64_t raw = string->bytes.size();
          if (raw > budget) continue;
          std::string text = cos::decode_text_string(std::string_view(string->bytes));
          if (text.size() > budget) {
            charge_budget(budget, raw);
            continue;
          }
          charge_budget(budget, std::max<std::uint64_t>(raw, text.size()));
          out.emplace_back(std::move(text), value);
        } else {
          out.emplace_back(std::string(), value);
        }
      }
    }
  }
  if (const CorvaneObject* kids = resolved_entry(source, *dict, "Kids")) {
    if (const CorvaneArray* array = kids->as_array()) {
      for (const CorvaneObject& kid : *array) {
        const CorvaneObject& resolved = resolve_or_keep(source, kid);
        if (!dictionary_of(resolved)) continue;
        auto below = list_name_tree(context, resolved, visited, depth + 1, budget);
        for (auto& entry : below) out.push_back(std::move(entry));
      }
    }
  }
  return out;
}

std::optional<Destination> resolve_named_destination(const DocSource& source, std::string_view name,
                                                     std::optional<std::string_view> encoded_name) {
  const InspectionContext context(source);
  const CorvaneObject* value = lookup_named_destination(context, name);
  if (!value && encoded_name) value = lookup_named_destination(context, *encoded_name);
  if (!value) {
    for (const std::string& key : context.named_destination_order) {
      if (cos::decode_text_string(std::string_view(key)) == name) {
        value = context.named_destinations.at(key);
        break;
      }
    }
  }
  if (!value) {
    if (auto catalog = source.catalog()) {
      if (const CorvaneDictionary* dests = resolved_dictionary_entry(source, **catalog, "Dests")) {
        for (const auto& [key, entry] : *dests) {
          if (cos::decode_text_string(std::string_view(key)) == name) {
            value = &entry;
            break;
          }
        }
      }
    }
  }
  if (!value) return std::nullopt;
  std::optional<Destination> destination = parse_destination(context, *value, 1);
  if (!destination || destination->page >= context.page_count()) return std::nullopt;
  return destination;
}

}  // namespace sarnitex::render
