#include "render/form_fields.hpp"

#include <algorithm>

#include "cos/object.hpp"
#include "render/entry_readers.hpp"
#include "render/object_readers.hpp"
#include "render/text_trim.hpp"
#include "support/utf8.hpp"

namespace sarnitex::render {

namespace {

using SeenDepths = std::unordered_map<CorvaneObjectId, std::uint32_t, ObjectIdHash>;

// The dictionary an object id leads to (a stream's dictionary included).
const CorvaneDictionary* dictionary_by_id(const DocSource& source, CorvaneObjectId id) {
  auto object = source.object(id.number, id.generation);
  return object && *object ? dictionary_of(**object) : nullptr;
}

const CorvaneDictionary* resolved_dictionary(const DocSource& source, const CorvaneObject& value) {
  return dictionary_of(resolve_or_keep(source, value));
}

const CorvaneObjectId* parent_reference(const CorvaneDictionary& dict) {
  const CorvaneObject* parent = dict.find("Parent");
  return parent ? parent->as_reference() : nullptr;
}

// An object that is a Dictionary (not a stream) with an /S entry.
bool is_action_dictionary(const DocSource& source, const CorvaneObject& value) {
  const CorvaneDictionary* dict = resolve_or_keep(source, value).as_dict();
  return dict && dict->contains("S");
}

bool action_entry_counts(const DocSource& source, const CorvaneDictionary& dict, std::string_view key) {
  const CorvaneObject* value = resolved_entry(source, dict, key);
  if (!value) return false;
  if (const CorvaneArray* array = value->as_array())
    return std::any_of(array->begin(), array->end(),
                       [&](const CorvaneObject& element) { return is_action_dictionary(source, element); });
  if (const CorvaneDictionary* actions = value->as_dict()) {
    if (actions->contains("S")) return true;
    for (const auto& [name, entry] : *actions)
      if (is_action_dictionary(source, entry)) return true;
  }
  return false;
}

// A field value's text (a name or string, untrimmed) charged to the budget;
// none when it does not fit.
std::optional<std::string> budgeted_value_text(const CorvaneObject& value, std::uint64_t& budget) {
  std::string_view raw;
  bool is_name = false;
  if (const corvane::CorvaneName* name = value.as_name()) {
    raw = name->bytes;
    is_name = true;
  } else if (const corvane::CorvaneString* string = value.as_string()) {
    raw = string->bytes;
  } else {
    return std::nullopt;
  }
  if (raw.size() > budget) return std::nullopt;
  std::string text = is_name ? support::utf8_lossy(raw) : cos::decode_text_string(raw);
  if (text.size() > budget) {
    charge_budget(budget, raw.size());
    return std::nullopt;
  }
  charge_budget(budget, std::max<std::uint64_t>(raw.size(), text.size()));
  return text;
}

ListedFieldKind field_kind(const std::optional<std::string>& type, std::int64_t flags) {
  if (!type) return ListedFieldKind::Unknown;
  if (*type == "Tx") return ListedFieldKind::Text;
  if (*type == "Btn") {
    if (flags & 65536) return ListedFieldKind::PushButton;
    if (flags & 32768) return ListedFieldKind::Radio;
    return ListedFieldKind::CheckBox;
  }
  if (*type == "Ch") return flags & 131072 ? ListedFieldKind::Combo : ListedFieldKind::List;
  if (*type == "Sig") return ListedFieldKind::Signature;
  return ListedFieldKind::Unknown;
}

std::optional<std::string> field_value(InspectionContext& context, const CorvaneDictionary& field,
                                       ListedFieldKind kind) {
  const CorvaneObject* v = resolved_entry(context.source(), field, "V");
  if (!v) return std::nullopt;
  std::uint64_t& budget = context.text_budget;
  if (v->as_name() || v->as_string()) return budgeted_value_text(*v, budget);
  if (const CorvaneArray* array = v->as_array()) {
    std::string joined;
    bool cut = false;
    std::size_t taken = 0;
    for (const CorvaneObject& element : *array) {
      const CorvaneObject& value = resolve_or_keep(context.source(), element);
      if (!value.as_name() && !value.as_string()) continue;
      std::optional<std::string> text = budgeted_value_text(value, budget);
      if (!text) {
        cut = true;
        continue;
      }
      if (taken > 0) {
        if (budget < 2) {
          budget = 0;
          cut = true;
          continue;
        }
        budget -= 2;
        joined += ", ";
      }
      joined += *text;
      ++taken;
    }
    if (cut) {
      charge_budget(budget, 5);
      if (!joined.empty()) joined += ", ";
      append_ellipsis(joined);
    }
    return joined;
  }
  if (v->as_dict()) {
    if (kind == ListedFieldKind::Signature) return std::string("signed");
    return std::nullopt;
  }
  return std::nullopt;
}

// The names along a field's own /Parent chain, outermost first, joined
// with "."; empty when a link of the chain is not a dictionary.
std::string parent_chain_name(const InspectionContext& context, CorvaneObjectId start) {
  const DocSource& source = context.source();
  ObjectIdSet seen;
  std::vector<std::string> names;
  CorvaneObjectId id = start;
  for (;;) {
    if (!seen.insert(id).second) break;
    const CorvaneDictionary* dict = dictionary_by_id(source, id);
    if (!dict) return std::string();
    if (std::optional<std::string> t = read_text_entry(source, *dict, "T")) names.push_back(std::move(*t));
    const CorvaneObjectId* parent = parent_reference(*dict);
    if (!parent || seen.size() >= kMaxNameChainIds) break;
    id = *parent;
  }
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!out.empty()) out += ".";
    out += *it;
  }
  return out;
}

void skip_field(InspectionContext& context, const CorvaneObject& object) {
  if (field_subtree_has_action(context, object)) context.skipped_field_has_action = true;
}

}  // namespace

std::string_view listed_field_kind_text(ListedFieldKind kind) {
  switch (kind) {
    case ListedFieldKind::Text: return "Text";
    case ListedFieldKind::CheckBox: return "CheckBox";
    case ListedFieldKind::Radio: return "Radio";
    case ListedFieldKind::PushButton: return "PushButton";
    case ListedFieldKind::Combo: return "Combo";
    case ListedFieldKind::List: return "List";
    case ListedFieldKind::Signature: return "Signature";
    case ListedFieldKind::Unknown: break;
  }
  return "Unknown";
}

BudgetedText read_budgeted_text_entry(const InspectionContext& context, const CorvaneDictionary& dict,
                                      std::string_view key, std::uint64_t& budget) {
  const CorvaneObject* value = resolved_entry(context.source(), dict, key);
  if (!value) return {};
  std::string_view raw;
  std::string text;
  if (const corvane::CorvaneName* name = value->as_name()) {
    raw = name->bytes;
    if (raw.size() > budget) return {BudgetedText::Status::OverBudget, {}};
    text = support::utf8_lossy(raw);
  } else if (const corvane::CorvaneString* string = value->as_string()) {
    raw = string->bytes;
    if (raw.size() > budget) return {BudgetedText::Status::OverBudget, {}};
    text = cos::decode_text_string(raw);
  } else {
    return {};
  }
  const std::string_view trimmed = trim_white_space(trim_nul(text));
  if (trimmed.empty()) {
    charge_budget(budget, raw.size());
    return {};
  }
  if (trimmed.size() > budget) {
    charge_budget(budget, raw.size());
    return {BudgetedText::Status::OverBudget, {}};
  }
  charge_budget(budget, std::max<std::uint64_t>(raw.size(), trimmed.size()));
  return {BudgetedText::Status::Text, std::string(trimmed)};
}

bool has_action(const InspectionContext& context, const CorvaneDictionary& dict) {
  return action_entry_counts(context.source(), dict, "A") || action_entry_counts(context.source(), dict, "AA");
}

bool subtree_has_action(const InspectionContext& context, const CorvaneObject& object, std::uint32_t depth,
                        SeenDepths& seen) {
  if (depth > kMaxFieldDepth) return false;
  if (const CorvaneObjectId* id = object.as_reference()) {
    auto [it, inserted] = seen.try_emplace(*id, depth);
    if (!inserted) {
      if (it->second <= depth) return false;
      it->second = depth;
    }
  }
  const CorvaneDictionary* dict = resolved_dictionary(context.source(), object);
  if (!dict) return false;
  if (has_action(context, *dict)) return true;
  const CorvaneObject* kids = resolved_entry(context.source(), *dict, "Kids");
  const CorvaneArray* array = kids ? kids->as_array() : nullptr;
  if (!array) return false;
  for (const CorvaneObject& kid : *array)
    if (subtree_has_action(context, kid, depth + 1, seen)) return true;
  return false;
}

bool field_subtree_has_action(const InspectionContext& context, const CorvaneObject& field) {
  SeenDepths seen;
  return subtree_has_action(context, field, 0, seen);
}

void build_annotation_pages(InspectionContext& context) {
  if (context.annotation_pages) return;
  auto& map = context.annotation_pages.emplace();
  const DocSource& source = context.source();
  const TransientObjects pages(source, kTransientKeepBytes);
  for (std::size_t i = 0; i < context.page_refs.size(); ++i) {
    pages.trim();
    auto page = source.dictionary(context.page_refs[i].number, context.page_refs[i].generation);
    if (!page) continue;
    const CorvaneObject* annots = resolved_entry(source, **page, "Annots");
    const CorvaneArray* array = annots ? annots->as_array() : nullptr;
    if (!array) continue;
    for (const CorvaneObject& element : *array)
      if (const CorvaneObjectId* id = element.as_reference()) map.try_emplace(*id, i);
  }
}

void build_field_widgets(InspectionContext& context) {
  if (context.field_widgets) return;
  auto& map = context.field_widgets.emplace();
  const DocSource& source = context.source();
  const TransientObjects pages(source, kTransientKeepBytes);
  for (const CorvaneObjectId& page_id : context.page_refs) {
    pages.trim();
    auto page = source.dictionary(page_id.number, page_id.generation);
    if (!page) continue;
    const CorvaneObject* annots = resolved_entry(source, **page, "Annots");
    const CorvaneArray* array = annots ? annots->as_array() : nullptr;
    if (!array) continue;
    for (const CorvaneObject& element : *array) {
      const CorvaneObjectId* id = element.as_reference();
      if (!id) continue;
      const CorvaneDictionary* widget = dictionary_by_id(source, *id);
      if (!widget || read_name_entry(source, *widget, "Subtype") != "Widget" || widget->contains("T")) continue;
      if (const CorvaneObjectId* parent = parent_reference(*widget)) map.try_emplace(*parent, *id);
    }
  }
}

void list_form_fields(InspectionContext& context, const CorvaneObject& object, const InheritedFieldState& inherited,
                      std::vector<ListedField>& fields, FieldWalkState& walk, std::uint32_t depth) {
  if (depth > kMaxFieldDepth) return;
  const CorvaneObjectId* self_id = object.as_reference();
  if (self_id && !walk.visited.insert(*self_id).second) return;
  const DocSource& source = context.source();
  const CorvaneDictionary* field = resolved_dictionary(source, object);
  if (!field) return;

  std::vector<const CorvaneObject*> kids;
  if (const CorvaneObject* k = resolved_entry(source, *field, "Kids"))
    if (const CorvaneArray* array = k->as_array())
      for (const CorvaneObject& kid : *array) kids.push_back(&kid);

  // The full name, charged to the context's budget.
  const BudgetedText t = read_budgeted_text_entry(context, *field, "T", context.text_budget);
  if (t.status == BudgetedText::Status::OverBudget) {
    skip_field(context, object);
    return;
  }
  std::string name;
  if (t.status == BudgetedText::Status::Text)
    name = inherited.parent_name.empty() ? t.text : inherited.parent_name + "." + t.text;
  else
    name = inherited.parent_name;
  if (context.text_budget < name.size()) {
    context.text_budget = 0;
    skip_field(context, object);
    return;
  }
  context.text_budget -= name.size();

  std::optional<std::string> field_type = inherited.field_type;
  if (std::optional<std::string> ft = read_name_entry(source, *field, "FT")) field_type = std::move(ft);
  std::optional<std::int64_t> field_flags = inherited.field_flags;
  if (const CorvaneObject* ff = resolved_entry(source, *field, "Ff"))
    if (const std::int64_t* flags = ff->as_integer()) field_flags = *flags;

  std::vector<const CorvaneObject*> children;
  std::vector<const CorvaneObject*> widgets;
  for (const CorvaneObject* kid : kids) {
    const CorvaneDictionary* dict = resolved_dictionary(source, *kid);
    if (dict && dict->contains("T")) children.push_back(kid);
    else widgets.push_back(kid);
  }
  std::erase_if(children, [&](const CorvaneObject* child) {
    const CorvaneObjectId* id = child->as_reference();
    if (!id) return false;
    if (self_id && *self_id == *id) return true;
    if (std::find(walk.path.begin(), walk.path.end(), *id) != walk.path.end()) return true;
    if (!walk.top_level_ids.empty() && walk.top_level_ids.contains(*id)) {
      if (!self_id) return true;
      const CorvaneDictionary* dict = resolved_dictionary(source, *child);
      const CorvaneObjectId* parent = dict ? parent_reference(*dict) : nullptr;
      return !(parent && *parent == *self_id);
    }
    return false;
  });

  if (!children.empty()) {
    if (self_id) walk.path.push_back(*self_id);
    for (const CorvaneObject* child : children) {
      std::string prefix;
      const CorvaneDictionary* dict = resolved_dictionary(source, *child);
      const CorvaneObjectId* parent = dict ? parent_reference(*dict) : nullptr;
      if (parent) prefix = self_id && *self_id == *parent ? name : parent_chain_name(context, *parent);
      else prefix = self_id ? std::string() : name;
      list_form_fields(context, *child, {field_type, std::move(prefix), field_flags}, fields, walk, depth + 1);
    }
    if (self_id) walk.path.pop_back();
    std::erase_if(widgets, [&](const CorvaneObject* kid) {
      const CorvaneDictionary* dict = resolved_dictionary(source, *kid);
      return !dict || dict->contains("T") || read_name_entry(source, *dict, "Subtype") != "Widget";
    });
    if (widgets.empty()) return;
  }

  ListedField record;
  record.name = std::move(name);
  record.kind = field_kind(field_type, field_flags.value_or(0));
  record.value = field_value(context, *field, record.kind);

  // The widget that gives the page and rectangle.
  const CorvaneDictionary* widget = nullptr;
  std::optional<CorvaneObjectId> mapped_widget;
  for (const CorvaneObject* kid : widgets) {
    const CorvaneDictionary* dict = resolved_dictionary(source, *kid);
    if (dict && read_name_entry(source, *dict, "Subtype") == "Widget") {
      widget = dict;
      break;
    }
  }
  if (!widget) {
    if (field->contains("Rect")) {
      widget = field;
    } else if (!widgets.empty()) {
      widget = resolved_dictionary(source, *widgets.front());
    } else if (self_id) {
      build_field_widgets(context);
      if (auto it = context.field_widgets->find(*self_id); it != context.field_widgets->end()) {
        mapped_widget = it->second;
        widget = dictionary_by_id(source, it->second);
      }
    }
  }

  if (widget)
    if (const CorvaneObject* p = widget->find("P")) record.page = page_index_of(context, *p);
  if (!record.page) {
    build_annotation_pages(context);
    const auto& pages = *context.annotation_pages;
    auto consider = [&](CorvaneObjectId id) {
      if (auto it = pages.find(id); it != pages.end())
        if (!record.page || it->second < *record.page) record.page = it->second;
    };
    if (self_id) consider(*self_id);
    for (const CorvaneObject* kid : widgets)
      if (const CorvaneObjectId* id = kid->as_reference()) consider(*id);
    if (!record.page && mapped_widget) consider(*mapped_widget);
  }

  record.has_actions = has_action(context, *field) || (widget && has_action(context, *widget));
  if (!record.has_actions) {
    for (const CorvaneObject* kid : widgets) {
      const CorvaneDictionary* dict = resolved_dictionary(source, *kid);
      if (dict && has_action(context, *dict)) {
        record.has_actions = true;
        break;
      }
    }
  }
  if (widget && widget->contains("Rect")) {
    const ObjectRect r = object_rect(*resolved_entry(source, *widget, "Rect"));
    record.rect = std::array<float, 4>{r.left, r.bottom, r.right, r.top};
  }
  const BudgetedText tooltip = read_budgeted_text_entry(context, *field, "TU", context.text_budget);
  if (tooltip.status == BudgetedText::Status::Text) record.tooltip = tooltip.text;
  fields.push_back(std::move(record));
}

std::optional<CorvaneObjectId> widget_root_field(const InspectionContext& context, CorvaneObjectId widget,
                                                 const ObjectIdSet& visited) {
  const DocSource& source = context.source();
  ObjectIdSet seen{widget};
  CorvaneObjectId current = widget;
  for (;;) {
    const CorvaneDictionary* dict = dictionary_by_id(source, current);
    const CorvaneObjectId* parent = dict ? parent_reference(*dict) : nullptr;
    if (!parent || !dictionary_by_id(source, *parent)) break;
    if (!seen.insert(*parent).second || seen.size() > kMaxRootFieldIds) return std::nullopt;
    if (visited.contains(*parent)) return std::nullopt;
    current = *parent;
  }
  if (visited.contains(current)) return std::nullopt;
  return current;
}

void list_document_fields(InspectionContext& context, const CorvaneDictionary& catalog,
                          std::vector<ListedField>& fields, bool& has_javascript) {
  const DocSource& source = context.source();
  FieldWalkState walk;
  if (const CorvaneObject* acro = resolved_entry(source, catalog, "AcroForm")) {
    if (const CorvaneDictionary* form = dictionary_of(*acro)) {
      if (const CorvaneObject* f = resolved_entry(source, *form, "Fields")) {
        if (const CorvaneArray* array = f->as_array()) {
          for (const CorvaneObject& element : *array)
            if (const CorvaneObjectId* id = element.as_reference()) walk.top_level_ids.insert(*id);
          // Each field's subtree is let go after it (the array was read
          // before).
          const TransientObjects subtrees(source, kTransientKeepBytes);
          for (const CorvaneObject& element : *array) {
            subtrees.trim();
            list_form_fields(context, element, {}, fields, walk, 0);
          }
        }
      }
    }
  }
  const TransientObjects pages(source, kTransientKeepBytes);
  for (const CorvaneObjectId& page_id : context.page_refs) {
    pages.trim();
    auto page = source.dictionary(page_id.number, page_id.generation);
    if (!page) continue;
    const CorvaneObject* annots = resolved_entry(source, **page, "Annots");
    const CorvaneArray* array = annots ? annots->as_array() : nullptr;
    if (!array) continue;
    for (const CorvaneObject& element : *array) {
      const CorvaneObjectId* id = element.as_reference();
      if (!id || context.non_widget_annotations.contains(*id)) continue;
      const CorvaneDictionary* dict = resolved_dictionary(source, element);
      if (!dict || read_name_entry(source, *dict, "Subtype") != "Widget") continue;
      if (!dict->contains("FT") && !dict->contains("T") && !dict->contains("Parent")) continue;
      if (std::optional<CorvaneObjectId> root = widget_root_field(context, *id, walk.visited))
        list_form_fields(context, CorvaneObject::reference(*root), {}, fields, walk, 0);
    }
  }
  if (context.skipped_field_has_action ||
      std::any_of(fields.begin(), fields.end(), [](const ListedField& f) { return f.has_actions; }))
    has_javascript = true;
}

}  // namespace sarnitex::render
