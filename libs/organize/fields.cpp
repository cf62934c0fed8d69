// Form fields of imported pages: clashing names, the AcroForm field list,
// and splitting merged field-and-widget dictionaries.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <unordered_map>

#include "organize/import.hpp"

namespace sarnitex::organize {
namespace {

constexpr unsigned kMaxFieldLevel = 32;

using NameSet = std::set<std::string>;

std::string partial_name(const cos::Document& document, const cos::Dictionary& field) {
  const cos::Object* t = field.get("T");
  if (!t) return {};
  cos::SharedObject resolved = document.resolve(*t);
  const cos::String* s = resolved->as_string();
  if (!s) return {};
  return cos::decode_text_string(std::string_view(s->bytes));
}

void collect_field_names(const cos::Document& document, cos::ObjectId id, const std::string& parent, IdSet& visited,
                         unsigned level, NameSet& names) {
  if (level > kMaxFieldLevel || !visited.insert(id).second) return;
  cos::SharedObject object = document.object_or_null(id.number, id.generation);
  const cos::Dictionary* d = object->dictionary_or_stream_dictionary();
  if (!d) return;
  const std::string partial = partial_name(document, *d);
  const std::string qualified = qualified_field_name(parent, partial);
  if (!partial.empty()) names.insert(qualified);
  const cos::Object* kids = d->get("Kids");
  if (!kids) return;
  cos::SharedObject array = document.resolve(*kids);
  if (const cos::Array* a = array->as_array())
    for (const cos::Object& kid : *a)
      if (auto ref = kid.as_reference()) collect_field_names(document, *ref, qualified, visited, level + 1, names);
}

struct RenameContext {
  IdSet visited;
  NameSet incoming;
  std::unordered_map<std::string, std::uint32_t> counters;
};

std::uint32_t saturating_next(std::uint32_t n) { return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1; }

Result<void> rename_clashing_fields(const cos::Document& target, cos::ObjectId id, const std::string& parent,
                                    NameSet& taken, RenameContext& context, unsigned level,
                                    std::vector<FieldRename>& renames) {
  if (level > kMaxFieldLevel || !context.visited.insert(id).second) return {};
  cos::SharedObject object = target.object_or_null(id.number, id.generation);
  const cos::Dictionary* d = object->dictionary_or_stream_dictionary();
  if (!d) return {};
  const std::string partial = partial_name(target, *d);
  std::string qualified = parent;
  if (!partial.empty()) {
    qualified = qualified_field_name(parent, partial);
    if (!taken.contains(qualified)) {
      taken.insert(qualified);
    } else {
      auto counter = context.counters.find(qualified);
      std::uint32_t n = counter == context.counters.end() ? 1 : counter->second;
      for (;;) {
        const std::string candidate = fmt::format("{}-{}", partial, n);
        const std::string candidate_qualified = qualified_field_name(parent, candidate);
        if (!taken.contains(candidate_qualified) && !context.incoming.contains(candidate_qualified)) {
          context.counters[qualified] = saturating_next(n);
          taken.insert(candidate_qualified);
          renames.push_back(FieldRename{candidate, qualified, id, candidate_qualified});
          qualified = candidate_qualified;
          break;
        }
        // A counter at its limit whose name is taken has nowhere to go.
        if (n == std::numeric_limits<std::uint32_t>::max())
          return std::unexpected(
              OrganizeError::invalid(fmt::format("no new name is left for the form field {}", qualified)));
        n = saturating_next(n);
      }
    }
  }
  const cos::Object* kids = d->get("Kids");
  if (!kids) return {};
  cos::SharedObject array = target.resolve(*kids);
  if (const cos::Array* a = array->as_array())
    for (const cos::Object& kid : *a)
      if (auto ref = kid.as_reference())
        if (auto r = rename_clashing_fields(target, *ref, qualified, taken, context, level + 1, renames); !r) return r;
  return {};
}

// The target's root fields: those of AcroForm Fields, then the roots above
// the widgets of every page.
Result<std::vector<cos::ObjectId>> target_root_fields(const cos::Document& target) {
  std::vector<cos::ObjectId> roots;
  if (auto root = cos::trailer_root(target.trailer)) {
    if (auto catalog = target.resolve_dictionary(cos::Object(*root))) {
      if (const cos::Object* form = catalog->get("AcroForm")) {
        if (auto acro = target.resolve_dictionary(*form)) {
          if (const cos::Object* fields = acro->get("Fields")) {
            cos::SharedObject array = target.resolve(*fields);
            if (const cos::Array* a = array->as_array())
              for (const cos::Object& f : *a)
                if (auto ref = f.as_reference()) roots.push_back(*ref);
          }
        }
      }
    }
  }
  auto pages = page_tree_entries(target);
  if (!pages) return std::unexpected(pages.error());
  for (const PageEntry& page : *pages) {
    cos::SharedObject object = target.object_or_null(page.id.number, page.id.generation);
    const cos::Dictionary* pd = object->dictionary_or_stream_dictionary();
    const cos::Object* annots = pd ? pd->get("Annots") : nullptr;
    if (!annots) continue;
    cos::SharedObject array = target.resolve(*annots);
    const cos::Array* a = array->as_array();
    if (!a) continue;
    for (const cos::Object& element : *a) {
      auto ref = element.as_reference();
      if (!ref) continue;
      cos::SharedObject annot = target.object_or_null(ref->number, ref->generation);
      const cos::Dictionary* ad = annot->dictionary_or_stream_dictionary();
      if (!ad) continue;
      const cos::Object* subtype = ad->get("Subtype");
      if (!subtype || !target.resolve(*subtype)->is_name("Widget")) continue;
      cos::ObjectId top = *ref;
      IdSet climbed{top};
      for (int hop = 0; hop < 32; ++hop) {
        cos::SharedObject node = target.object_or_null(top.number, top.generation);
        const cos::Dictionary* nd = node->dictionary_or_stream_dictionary();
        const auto parent = nd ? nd->get_reference("Parent") : std::nullopt;
        if (!parent || climbed.contains(*parent)) break;
        cos::SharedObject parent_object = target.object_or_null(parent->number, parent->generation);
        if (!parent_object->dictionary_or_stream_dictionary()) break;
        climbed.insert(*parent);
        top = *parent;
      }
      roots.push_back(top);
    }
  }
  return roots;
}

}  // namespace

std::string qualified_field_name(std::string_view parent, std::string_view partial) {
  if (parent.empty()) return std::string(partial);
  if (partial.empty()) return std::string(parent);
  return fmt::format("{}.{}", parent, partial);
}

Result<std::vector<std::pair<std::string, std::string>>> resolve_field_name_clashes(
    cos::Document& target, const std::vector<cos::ObjectId>& imported_roots) {
  auto roots = target_root_fields(target);
  if (!roots) return std::unexpected(roots.error());
  NameSet taken;
  {
    IdSet visited;
    for (const cos::ObjectId id : *roots) collect_field_names(target, id, {}, visited, 0, taken);
  }
  RenameContext context;
  {
    IdSet visited;
    for (const cos::ObjectId id : imported_roots) collect_field_names(target, id, {}, visited, 0, context.incoming);
  }
  std::vector<FieldRename> renames;
  for (const cos::ObjectId id : imported_roots)
    if (auto r = rename_clashing_fields(target, id, {}, taken, context, 0, renames); !r) return std::unexpected(r.error());

  std::vector<std::pair<std::string, std::string>> result;
  for (const FieldRename& rename : renames) {
    auto field = editable_copy(target, rename.id);
    if (!field) return std::unexpected(field.error());
    dictionary_of(*field)->set("T", cos::Object::text_string(rename.partial_name));
    if (auto r = replace_object(target, rename.id, std::move(*field)); !r) return std::unexpected(r.error());
    result.emplace_back(rename.old_qualified, rename.new_qualified);
  }
  return result;
}

Result<void> append_root_fields(cos::Document& target, const std::vector<cos::ObjectId>& roots) {
  if (roots.empty()) return {};
  const auto catalog_id = cos::trailer_root(target.trailer);
  if (!catalog_id) return std::unexpected(OrganizeError::no_page_tree());
  cos::SharedObject catalog_object = target.object_or_null(catalog_id->number, catalog_id->generation);
  if (!catalog_object->dictionary_or_stream_dictionary()) return std::unexpected(OrganizeError::no_page_tree());
  cos::Object catalog = catalog_object->clone();
  cos::Dictionary& c = *dictionary_of(catalog);

  cos::Dictionary form;
  std::optional<cos::ObjectId> form_ref;
  if (const cos::Object* value = c.get("AcroForm")) {
    if (auto ref = value->as_reference()) {
      form_ref = ref;
      cos::SharedObject o = target.object_or_null(ref->number, ref->generation);
      if (const cos::Dictionary* d = o->dictionary_or_stream_dictionary()) form = *d;
    } else if (const cos::Dictionary* d = value->as_dictionary()) {
      form = *d;
    }
  }
  cos::Array fields;
  if (const cos::Object* f = form.get("Fields")) {
    cos::SharedObject array = target.resolve(*f);
    if (const cos::Array* a = array->as_array()) fields = *a;
  }
  IdSet present;
  for (const cos::Object& f : fields)
    if (auto ref = f.as_reference()) present.insert(*ref);
  for (const cos::ObjectId id : roots)
    if (present.insert(id).second) fields.emplace_back(id);
  form.set("Fields", std::move(fields));
  if (form_ref) {
    target.store_object(form_ref->number, form_ref->generation, cos::Object(std::move(form)));
    return {};
  }
  const cos::ObjectId added{target.add_object(cos::Object(std::move(form))), 0};
  c.set("AcroForm", cos::Object(added));
  return replace_object(target, *catalog_id, std::move(catalog));
}

std::pair<cos::Dictionary, cos::Dictionary> split_field_widget(const cos::Document& document,
                                                               const cos::Dictionary& merged) {
  static const std::set<std::string, std::less<>> kWidgetKeys = {
      "A",  "C",  "F",  "H",  "M",  "P",  "R",  "AP",   "AS",   "MK",     "BS",       "CA",           "NM",
      "OC", "BM", "AF", "Type", "Rect", "Tabs", "Lang", "Border", "Subtype", "Contents", "StructParent", "StructParents"};
  static const std::set<std::string, std::less<>> kWidgetTriggers = {"D", "E", "U", "X", "Fo", "Bl", "PO", "PC", "PV", "PI"};
  cos::Dictionary field, widget;
  for (const cos::DictEntry& entry : merged.entries()) {
    if (entry.key == "AA") {
      if (auto aa = document.resolve_dictionary(entry.value)) {
        cos::Dictionary field_aa, widget_aa;
        for (const cos::DictEntry& trigger : aa->entries())
          (kWidgetTriggers.contains(trigger.key) ? widget_aa : field_aa).set(trigger.key, trigger.value);
        if (!widget_aa.empty()) widget.set("AA", std::move(widget_aa));
        if (!field_aa.empty()) field.set("AA", std::move(field_aa));
      } else {
        field.set("AA", entry.value);
      }
      continue;
    }
    (kWidgetKeys.contains(entry.key) ? widget : field).set(entry.key, entry.value);
  }
  return {std::move(field), std::move(widget)};
}

Result<void> add_field_kid(cos::Document& document, cos::ObjectId field, std::uint32_t kid) {
  cos::SharedObject object = document.object_or_null(field.number, field.generation);
  const cos::Dictionary* d = object->dictionary_or_stream_dictionary();
  if (d) {
    if (auto kids_ref = d->get_reference("Kids")) {
      cos::SharedObject kids = document.object_or_null(kids_ref->number, kids_ref->generation);
      cos::Array array;
      if (const cos::Array* a = kids->as_array()) array = *a;
      array.emplace_back(cos::ObjectId{kid, 0});
      document.store_object(kids_ref->number, kids_ref->generation, cos::Object(std::move(array)));
      return {};
    }
  }
  if (!d) return std::unexpected(OrganizeError::not_a_dictionary(field));
  cos::Object copy = object->clone();
  cos::Dictionary& cd = *dictionary_of(copy);
  cos::Array array;
  if (const cos::Object* kids = cd.get("Kids"); kids && kids->as_array()) array = *kids->as_array();
  array.emplace_back(cos::ObjectId{kid, 0});
  cd.set("Kids", std::move(array));
  return replace_object(document, field, std::move(copy));
}

}  // namespace sarnitex::organize
