#include "organize/delete_pages.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "organize/import.hpp"
#include "organize/outline.hpp"
#include "organize/page_labels.hpp"

namespace sarnitex::organize {
namespace {

// A destination's targets, with what has been removed so far.
class ReferenceCleaner {
 public:
  ReferenceCleaner(cos::Document& document, std::span<const cos::ObjectId> deleted)
      : document_(document), deleted_(deleted.begin(), deleted.end()) {}

  bool goes_to_deleted(const cos::Object& value) const {
    cos::SharedObject v = document_.resolve(value);
    if (const cos::Dictionary* d = v->dictionary_or_stream_dictionary()) {
      const cos::Object* dest = d->get("D");
      if (!dest) return false;
      v = document_.resolve(*dest);
    }
    const cos::Array* a = v->as_array();
    if (!a || a->empty()) return false;
    const auto id = a->front().as_reference();
    return id && deleted_.contains(*id);
  }

  bool affected(const cos::Object* value) const {
    if (!value) return false;
    cos::SharedObject v = document_.resolve(*value);
    if (const cos::String* s = v->as_string(); s && removed_.contains(s->bytes)) return true;
    if (const cos::Name* n = v->as_name(); n && removed_.contains(n->bytes)) return true;
    return goes_to_deleted(*value);
  }

  // Removes entries that go to deleted pages; whether any was removed.
  bool prune_dests(cos::Dictionary& dests) {
    std::vector<cos::ByteString> drop;
    for (const cos::DictEntry& e : dests.entries())
      if (goes_to_deleted(e.value)) drop.push_back(e.key);
    for (cos::ByteString& key : drop) {
      dests.remove(key);
      removed_.insert(std::move(key));
    }
    return !drop.empty();
  }

  // Prunes one name-tree node's pairs; queues its kids. Whether it changed.
  bool prune_node(cos::Dictionary& node, std::vector<cos::ObjectId>& queue) {
    bool changed = false;
    if (const cos::Object* names = node.get("Names")) {
      cos::SharedObject resolved = document_.resolve(*names);
      if (const cos::Array* a = resolved->as_array()) {
        cos::Array kept;
        kept.reserve(a->size());
        std::size_t i = 0;
        for (; i + 1 < a->size(); i += 2) {
          if (goes_to_deleted((*a)[i + 1])) {
            cos::SharedObject key = document_.resolve((*a)[i]);
            if (const cos::String* s = key->as_string()) removed_.insert(s->bytes);
            continue;
          }
          kept.push_back((*a)[i].clone());
          kept.push_back((*a)[i + 1].clone());
        }
        if (i < a->size()) kept.push_back((*a)[i].clone());
        if (kept.size() < a->size()) {
          node.set("Names", std::move(kept));
          changed = true;
        }
      }
    }
    if (const cos::Object* kids = node.get("Kids")) {
      cos::SharedObject resolved = document_.resolve(*kids);
      if (const cos::Array* a = resolved->as_array())
        for (auto it = a->rbegin(); it != a->rend(); ++it)
          if (const auto id = it->as_reference()) queue.push_back(*id);
    }
    return changed;
  }

  // Prunes a name tree; a changed direct root comes back to be stored by the caller.
  Result<std::optional<cos::Dictionary>> prune_tree(const cos::Object& root) {
    std::vector<cos::ObjectId> queue;
    std::optional<cos::Dictionary> changed_root;
    if (const cos::Dictionary* d = root.as_dictionary()) {
      cos::Dictionary copy = *d;
      if (prune_node(copy, queue)) changed_root = std::move(copy);
    } else if (const auto id = root.as_reference()) {
      queue.push_back(*id);
    }
    IdSet visited;
    while (!queue.empty()) {
      const cos::ObjectId id = queue.back();
      queue.pop_back();
      if (!visited.insert(id).second) continue;
      cos::SharedObject node = document_.object_or_null(id.number, id.generation);
      const cos::Dictionary* d = node->dictionary_or_stream_dictionary();
      if (!d) continue;
      cos::Dictionary copy = *d;
      if (!prune_node(copy, queue)) continue;
      if (auto r = store_dictionary(id, std::move(copy)); !r) return std::unexpected(r.error());
    }
    return changed_root;
  }

  // Puts the dictionary in place of the object's (a stream keeps its data).
  Result<void> store_dictionary(cos::ObjectId id, cos::Dictionary dictionary) {
    auto fresh = editable_copy(document_, id);
    if (!fresh) return std::unexpected(fresh.error());
    *dictionary_of(*fresh) = std::move(dictionary);
    return replace_object(document_, id, std::move(*fresh));
  }

 private:
  cos::Document& document_;
  IdSet deleted_;
  std::unordered_set<cos::ByteString> removed_;
};

// Takes the fields of the widgets out of the field tree. Every array
// loses all of its listed ids in one rewrite; a parent left without kids
// leaves its own parent in the next round.
Result<void> remove_fields(cos::Document& document, std::vector<cos::ObjectId> round) {
  const std::optional<cos::ObjectId> catalog = cos::trailer_root(document.trailer);
  while (!round.empty()) {
    std::vector<cos::ObjectId> parents;  // in the order first met
    std::unordered_map<cos::ObjectId, IdSet, IdHash> by_parent;
    IdSet top_level;
    std::vector<cos::ObjectId> top_order;
    for (const cos::ObjectId id : round) {
      cos::SharedObject object = document.object_or_null(id.number, id.generation);
      const cos::Dictionary* d = object->dictionary_or_stream_dictionary();
      const std::optional<cos::ObjectId> parent = d ? d->get_reference("Parent") : std::nullopt;
      if (parent) {
        auto [it, fresh] = by_parent.try_emplace(*parent);
        if (fresh) parents.push_back(*parent);
        it->second.insert(id);
      } else if (top_level.insert(id).second) {
        top_order.push_back(id);
      }
    }
    std::vector<cos::ObjectId> next;
    IdSet next_seen;
    for (const cos::ObjectId parent : parents) {
      const IdSet& ids = by_parent[parent];
      cos::SharedObject p = document.object_or_null(parent.number, parent.generation);
      const cos::Dictionary* pd = p->dictionary_or_stream_dictionary();
      const cos::Object* kids_value = pd ? pd->get("Kids") : nullptr;
      if (!kids_value) continue;
      cos::SharedObject kids = document.resolve(*kids_value);
      const cos::Array* a = kids->as_array();
      if (!a) continue;
      cos::Array kept;
      kept.reserve(a->size());
      for (const cos::Object& k : *a) {
        const auto id = k.as_reference();
        if (!(id && ids.contains(*id))) kept.push_back(k.clone());
      }
      if (kept.size() == a->size()) continue;
      if (kept.empty() && next_seen.insert(parent).second) next.push_back(parent);
      auto fresh = editable_copy(document, parent);
      if (!fresh) return std::unexpected(fresh.error());
      dictionary_of(*fresh)->set("Kids", std::move(kept));
      if (auto r = replace_object(document, parent, std::move(*fresh)); !r) return r;
    }
    if (!top_order.empty() && catalog) {
      auto without = [&](const cos::Object* fields_value, cos::Array& out) {
        if (!fields_value) return false;
        cos::SharedObject fields = document.resolve(*fields_value);
        const cos::Array* a = fields->as_array();
        if (!a) return false;
        for (const cos::Object& f : *a) {
          const auto id = f.as_reference();
          if (!(id && top_level.contains(*id))) out.push_back(f.clone());
        }
        return out.size() < a->size();
      };
      cos::SharedObject cat = document.object_or_null(catalog->number, catalog->generation);
      const cos::Dictionary* cd = cat->dictionary_or_stream_dictionary();
      const cos::Object* acroform = cd ? cd->get("AcroForm") : nullptr;
      if (acroform && acroform->as_dictionary()) {
        cos::Array fields;
        if (without(acroform->as_dictionary()->get("Fields"), fields)) {
          cos::Dictionary form = *acroform->as_dictionary();
          form.set("Fields", std::move(fields));
          auto fresh = editable_copy(document, *catalog);
          if (!fresh) return std::unexpected(fresh.error());
          dictionary_of(*fresh)->set("AcroForm", std::move(form));
          if (auto r = replace_object(document, *catalog, std::move(*fresh)); !r) return r;
        }
      } else if (const auto form_id = acroform ? acroform->as_reference() : std::nullopt) {
        cos::SharedObject form = document.object_or_null(form_id->number, form_id->generation);
        if (const cos::Dictionary* fd = form->dictionary_or_stream_dictionary()) {
          cos::Array fields;
          if (without(fd->get("Fields"), fields)) {
            auto fresh = editable_copy(document, *form_id);
            if (!fresh) return std::unexpected(fresh.error());
            dictionary_of(*fresh)->set("Fields", std::move(fields));
            if (auto r = replace_object(document, *form_id, std::move(*fresh)); !r) return r;
          }
        }
      }
    }
    round = std::move(next);
  }
  return {};
}

}  // namespace

Result<void> remove_references_to_pages(cos::Document& document, std::span<const cos::ObjectId> deleted,
                                        const std::vector<PageEntry>& kept) {
  ReferenceCleaner cleaner(document, deleted);
  const std::optional<cos::ObjectId> catalog_id = cos::trailer_root(document.trailer);
  cos::SharedObject catalog =
      catalog_id ? document.object_or_null(catalog_id->number, catalog_id->generation) : cos::shared_null();
  if (const cos::Dictionary* c = catalog->dictionary_or_stream_dictionary()) {
    // The catalog's Dests dictionary.
    if (const cos::Object* dests = c->get("Dests")) {
      if (const cos::Dictionary* direct = dests->as_dictionary()) {
        cos::Dictionary pruned = *direct;
        if (cleaner.prune_dests(pruned)) {
          auto fresh = editable_copy(document, *catalog_id);
          if (!fresh) return std::unexpected(fresh.error());
          dictionary_of(*fresh)->set("Dests", std::move(pruned));
          if (auto r = replace_object(document, *catalog_id, std::move(*fresh)); !r) return r;
        }
      } else if (const auto id = dests->as_reference()) {
        cos::SharedObject object = document.object_or_null(id->number, id->generation);
        if (const cos::Dictionary* d = object->dictionary_or_stream_dictionary()) {
          cos::Dictionary pruned = *d;
          if (cleaner.prune_dests(pruned))
            if (auto r = cleaner.store_dictionary(*id, std::move(pruned)); !r) return r;
        }
      }
    }
    // The Dests name tree. The catalog is read again: step 1 may have changed it.
    cos::SharedObject current = document.object_or_null(catalog_id->number, catalog_id->generation);
    const cos::Dictionary* cc = current->dictionary_or_stream_dictionary();
    const cos::Object* names = cc ? cc->get("Names") : nullptr;
    if (names && names->as_dictionary()) {
      if (const cos::Object* tree = names->as_dictionary()->get("Dests")) {
        auto root = cleaner.prune_tree(*tree);
        if (!root) return std::unexpected(root.error());
        if (*root) {
          cos::Dictionary changed = *names->as_dictionary();
          changed.set("Dests", std::move(**root));
          auto fresh = editable_copy(document, *catalog_id);
          if (!fresh) return std::unexpected(fresh.error());
          dictionary_of(*fresh)->set("Names", std::move(changed));
          if (auto r = replace_object(document, *catalog_id, std::move(*fresh)); !r) return r;
        }
      }
    } else if (const auto names_id = names ? names->as_reference() : std::nullopt) {
      cos::SharedObject object = document.object_or_null(names_id->number, names_id->generation);
      const cos::Dictionary* nd = object->dictionary_or_stream_dictionary();
      if (const cos::Object* tree = nd ? nd->get("Dests") : nullptr) {
        const cos::Object tree_value = tree->clone();
        auto root = cleaner.prune_tree(tree_value);
        if (!root) return std::unexpected(root.error());
        if (*root) {
          auto fresh = editable_copy(document, *names_id);
          if (!fresh) return std::unexpected(fresh.error());
          dictionary_of(*fresh)->set("Dests", std::move(**root));
          if (auto r = replace_object(document, *names_id, std::move(*fresh)); !r) return r;
        }
      }
    }
  }

  // Bookmark items, then the links of the kept pages.
  std::vector<cos::ObjectId> holders;
  if (const std::optional<cos::ObjectId> root = outline_root(document)) {
    IdSet visited{*root};
    std::vector<cos::ObjectId> stack{*root};
    while (!stack.empty()) {
      const cos::ObjectId node = stack.back();
      stack.pop_back();
      std::vector<cos::ObjectId> children = outline_children(document, node, visited);
      holders.insert(holders.end(), children.begin(), children.end());
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
  }
  for (const PageEntry& page : kept) {
    cos::SharedObject p = document.object_or_null(page.id.number, page.id.generation);
    const cos::Dictionary* pd = p->dictionary_or_stream_dictionary();
    const cos::Object* annots_value = pd ? pd->get("Annots") : nullptr;
    if (!annots_value) continue;
    cos::SharedObject annots = document.resolve(*annots_value);
    const cos::Array* a = annots->as_array();
    if (!a) continue;
    for (const cos::Object& e : *a) {
      const auto id = e.as_reference();
      if (!id) continue;
      cos::SharedObject annot = document.object_or_null(id->number, id->generation);
      const cos::Dictionary* ad = annot->dictionary_or_stream_dictionary();
      if (ad && ad->get_name("Subtype") == std::optional<std::string_view>("Link")) holders.push_back(*id);
    }
  }

  std::vector<std::pair<cos::ObjectId, const char*>> removals;
  for (const cos::ObjectId id : holders) {
    cos::SharedObject object = document.object_or_null(id.number, id.generation);
    const cos::Dictionary* d = object->dictionary_or_stream_dictionary();
    if (!d) continue;
    if (cleaner.affected(d->get("Dest"))) removals.emplace_back(id, "Dest");
    if (const cos::Object* a = d->get("A")) {
      cos::SharedObject action = document.resolve(*a);
      const cos::Dictionary* ad = action->dictionary_or_stream_dictionary();
      if (ad && ad->get_name("S") == std::optional<std::string_view>("GoTo") && cleaner.affected(ad->get("D")))
        removals.emplace_back(id, "A");
    }
  }
  if (catalog_id) {
    cos::SharedObject current = document.object_or_null(catalog_id->number, catalog_id->generation);
    const cos::Dictionary* c = current->dictionary_or_stream_dictionary();
    if (const cos::Object* open = c ? c->get("OpenAction") : nullptr) {
      cos::SharedObject action = document.resolve(*open);
      const cos::Object* tested = action.get();
      if (const cos::Dictionary* ad = action->as_dictionary())
        tested = ad->get_name("S") == std::optional<std::string_view>("GoTo") ? ad->get("D") : nullptr;
      if (tested && cleaner.affected(tested)) removals.emplace_back(*catalog_id, "OpenAction");
    }
  }
  for (const auto& [id, key] : removals) {
    auto copy = editable_copy(document, id);
    if (!copy) return std::unexpected(copy.error());
    if (!dictionary_of(*copy)->remove(key)) continue;
    if (auto r = replace_object(document, id, std::move(*copy)); !r) return r;
  }
  return {};
}

Result<void> delete_pages(cos::Document& document, std::span<const std::size_t> indices) {
  auto pages = page_tree_entries(document);
  if (!pages) return std::unexpected(pages.error());
  if (auto r = check_page_indices(pages->size(), indices); !r) return r;
  const std::vector<std::size_t> sorted = sorted_distinct(indices);

  const std::vector<PageEntry> kept = entries_without(*pages, sorted);
  if (kept.empty()) return std::unexpected(OrganizeError::last_page());
  if (auto r = rebuild_page_tree(document, kept); !r) return r;

  // Labels keep starting on the same pages.
  if (auto ranges = read_page_labels(document)) {
    std::vector<PageLabelRange> moved;
    moved.reserve(ranges->size());
    for (const PageLabelRange& r : *ranges) {
      const auto below = static_cast<std::uint64_t>(
          std::lower_bound(sorted.begin(), sorted.end(), r.start_page) - sorted.begin());
      PageLabelRange m = r;
      m.start_page = r.start_page > below ? r.start_page - below : 0;
      if (!moved.empty() && moved.back().start_page == m.start_page) moved.back() = std::move(m);
      else moved.push_back(std::move(m));
    }
    if (moved != *ranges)
      if (auto w = write_page_labels(document, moved); !w) return w;
  }

  IdSet kept_ids;
  for (const PageEntry& e : kept) kept_ids.insert(e.id);
  std::vector<cos::ObjectId> deleted;
  for (const PageEntry& e : *pages)
    if (!kept_ids.contains(e.id)) deleted.push_back(e.id);
  if (!deleted.empty()) {
    std::vector<cos::ObjectId> widgets;
    for (const cos::ObjectId id : deleted) {
      cos::SharedObject page = document.object_or_null(id.number, id.generation);
      const cos::Dictionary* d = page->dictionary_or_stream_dictionary();
      const cos::Object* annots_value = d ? d->get("Annots") : nullptr;
      if (!annots_value) continue;
      cos::SharedObject annots = document.resolve(*annots_value);
      const cos::Array* a = annots->as_array();
      if (!a) continue;
      for (const cos::Object& e : *a) {
        const auto wid = e.as_reference();
        if (!wid) continue;
        cos::SharedObject w = document.object_or_null(wid->number, wid->generation);
        const cos::Dictionary* wd = w->dictionary_or_stream_dictionary();
        if (wd && wd->get_name("Subtype") == std::optional<std::string_view>("Widget")) widgets.push_back(*wid);
      }
    }
    if (auto r = remove_fields(document, std::move(widgets)); !r) return r;
  }
  if (auto r = remove_references_to_pages(document, deleted, kept); !r) return r;
  for (const cos::ObjectId id : deleted) document.delete_object(id.number, id.generation);
  return {};
}

Result<void> duplicate_pages(cos::Document& document, std::span<const std::size_t> indices,
                             std::optional<std::size_t> position) {
  auto count = page_count(document);
  if (!count) return std::unexpected(count.error());
  if (indices.empty()) return {};
  if (auto r = check_page_indices(*count, indices); !r) return r;
  const std::size_t largest = *std::max_element(indices.begin(), indices.end());
  const std::vector<std::size_t> sorted = sorted_distinct(indices);
  const cos::Document source = document.snapshot();
  auto imported = import_pages_with_rollback(document, source, sorted, position.value_or(largest + 1), true);
  if (!imported) return std::unexpected(imported.error());
  return {};
}

Result<void> replace_pages(cos::Document& document, std::span<const std::size_t> targets, const cos::Document& source,
                           std::span<const std::size_t> source_pages) {
  auto count = page_count(document);
  if (!count) return std::unexpected(count.error());
  if (auto r = check_page_indices(*count, targets); !r) return r;
  if (targets.empty() || source_pages.size() != targets.size())
    return std::unexpected(
        OrganizeError::invalid(std::to_string(source_pages.size()) + " pages can't replace " + std::to_string(targets.size())));
  auto imported = import_pages_with_rollback(document, source, source_pages, *count, true);
  if (!imported) return std::unexpected(imported.error());
  auto pages = page_tree_entries(document);
  if (!pages) return std::unexpected(pages.error());

  std::unordered_map<cos::ObjectId, const PageEntry*, IdHash> by_id;
  for (const PageEntry& e : *pages) by_id.insert_or_assign(e.id, &e);
  const std::size_t pairs = std::min(imported->pages.size(), targets.size());
  for (std::size_t k = 0; k < pairs; ++k) {
    const cos::ObjectId fresh = imported->pages[k];
    const auto found = by_id.find(fresh);
    const PageEntry* entry = found == by_id.end() ? nullptr : found->second;
    cos::SharedObject fresh_object = document.object_or_null(fresh.number, fresh.generation);
    const cos::Dictionary* own_ptr = fresh_object->dictionary_or_stream_dictionary();
    const cos::Dictionary own = own_ptr ? *own_ptr : cos::Dictionary{};
    const cos::ObjectId target = (*pages)[targets[k]].id;
    auto page = editable_copy(document, target);
    if (!page) return std::unexpected(page.error());
    cos::Dictionary& d = *dictionary_of(*page);
    for (const std::string_view key : {"Contents", "Resources", "MediaBox", "CropBox", "BleedBox", "TrimBox", "ArtBox",
                                       "Rotate"}) {
      const cos::Object* value = own.get(key);
      if (!value && entry) value = entry->inherited.get(key);
      if (value) d.set(key, value->clone());
      else d.remove(key);
    }
    if (auto r = replace_object(document, target, std::move(*page)); !r) return r;
  }
  std::vector<std::size_t> added;
  for (std::size_t i = 0; i < imported->pages.size(); ++i) added.push_back(*count + i);
  return delete_pages(document, added);
}

}  // namespace sarnitex::organize
