// Importing pages from another document: each new page self-contained,
// its annotations, fields and layers brought along, links translated.
#include <algorithm>
#include <unordered_set>

#include "organize/import.hpp"

namespace sarnitex::organize {
namespace {

constexpr std::size_t kMaxParentChain = 256;

struct PageRecord {
  cos::ObjectId source;
  cos::ObjectId target;
  cos::Dictionary inherited;
};

IdSet collect_field_scope(const cos::Document& source, const IdMap& page_map) {
  IdSet scope;
  for (const auto& [page_id, _] : page_map) {
    cos::SharedObject page = source.object_or_null(page_id.number, page_id.generation);
    const cos::Dictionary* d = page->dictionary_or_stream_dictionary();
    const cos::Object* annots = d ? d->get("Annots") : nullptr;
    if (!annots) continue;
    cos::SharedObject array = source.resolve(*annots);
    const cos::Array* a = array->as_array();
    if (!a) continue;
    for (const cos::Object& element : *a) {
      std::optional<cos::ObjectId> start = element.as_reference();
      if (!start)
        if (const cos::Dictionary* direct = element.as_dictionary()) start = direct->get_reference("Parent");
      std::optional<cos::ObjectId> id = start;
      for (std::size_t n = 0; id && n < kMaxParentChain; ++n) {
        if (!scope.insert(*id).second) break;
        cos::SharedObject o = source.object_or_null(id->number, id->generation);
        const cos::Dictionary* od = o->dictionary_or_stream_dictionary();
        id = od ? od->get_reference("Parent") : std::nullopt;
      }
    }
  }
  return scope;
}

// The page's Resources with what its ancestors define merged in (the
// nearest definition wins); none when the ancestors add nothing.
std::optional<cos::Dictionary> merged_resources(const cos::Document& source, const cos::Dictionary& page) {
  // The ancestors are held, not copied: a Pages node may list thousands of kids.
  std::vector<cos::SharedObject> held;
  std::vector<const cos::Dictionary*> ancestors;
  IdSet seen;
  std::optional<cos::ObjectId> parent = page.get_reference("Parent");
  while (parent && ancestors.size() < kMaxParentChain && seen.insert(*parent).second) {
    cos::SharedObject node = source.object_or_null(parent->number, parent->generation);
    const cos::Dictionary* d = node->dictionary_or_stream_dictionary();
    if (!d) break;
    ancestors.push_back(d);
    held.push_back(std::move(node));
    parent = d->get_reference("Parent");
  }
  std::optional<cos::Dictionary> set;
  std::size_t from = 0;
  if (const cos::Object* own = page.get("Resources")) set = source.resolve_dictionary(*own);
  if (!set) {
    for (; from < ancestors.size(); ++from) {
      const cos::Object* r = ancestors[from]->get("Resources");
      if (r && (set = source.resolve_dictionary(*r))) {
        ++from;
        break;
      }
    }
    if (!set) return std::nullopt;
  }
  bool added = false;
  for (std::size_t i = from; i < ancestors.size(); ++i) {
    const cos::Object* r = ancestors[i]->get("Resources");
    std::optional<cos::Dictionary> theirs = r ? source.resolve_dictionary(*r) : std::nullopt;
    if (!theirs) continue;
    for (const cos::DictEntry& category : theirs->entries()) {
      const cos::Object* mine = set->get(category.key);
      if (!mine) {
        set->set(category.key, category.value);
        added = true;
        continue;
      }
      cos::SharedObject mine_resolved = source.resolve(*mine);
      cos::SharedObject theirs_resolved = source.resolve(category.value);
      const cos::Dictionary* md = mine_resolved->as_dictionary();
      const cos::Dictionary* td = theirs_resolved->as_dictionary();
      if (!md || !td) continue;
      cos::Dictionary merged = *md;
      bool grew = false;
      for (const cos::DictEntry& name : td->entries())
        if (!merged.find(name.key)) {
          merged.set(name.key, name.value);
          grew = true;
        }
      if (grew) added = true;
      set->set(category.key, std::move(merged));
    }
  }
  if (!added) return std::nullopt;
  return set;
}

bool is_widget(const cos::Dictionary& d) {
  const cos::Object* subtype = d.get("Subtype");
  return subtype && subtype->is_name("Widget");
}

cos::ObjectId reserve(cos::Document& target) { return cos::ObjectId{target.add_object(cos::Object()), 0}; }

Result<void> store_copy(ObjectCopier& copier, cos::Document& target, const cos::Dictionary& source_dict,
                        cos::ObjectId id) {
  auto copy = copy_object(copier, target, cos::Object(source_dict), id);
  if (!copy) return std::unexpected(copy.error());
  target.store_object_sharing(id.number, id.generation, std::move(*copy));
  return {};
}

// The new page's Annots: every annotation copied, widgets joined to their
// fields.
Result<cos::Array> rebuild_annots(cos::Document& target, ObjectCopier& main, ObjectCopier& page_copier,
                                  bool repeated, const cos::Object& annots_value, cos::ObjectId page_id,
                                  IdMap& annotation_pages) {
  const cos::Document& source = *main.source;
  cos::Array out;
  cos::SharedObject annots = source.resolve(annots_value);
  const cos::Array* elements = annots->as_array();
  if (!elements) return out;
  for (const cos::Object& element : *elements) {
    cos::SharedObject resolved = source.resolve(element);
    const cos::Dictionary* annotation = resolved->dictionary_or_stream_dictionary();
    const bool widget = annotation && is_widget(*annotation);
    const std::optional<cos::ObjectId> parent = annotation ? annotation->get_reference("Parent") : std::nullopt;
    const std::optional<cos::ObjectId> element_ref = element.as_reference();
    std::optional<cos::ObjectId> placed;

    if (widget && parent && repeated && main.copied.contains(*parent)) {
      // A second widget of a field copied before.
      const cos::ObjectId id = reserve(target);
      if (auto r = store_copy(main, target, *annotation, id); !r) return std::unexpected(r.error());
      if (auto r = add_field_kid(target, main.copied.at(*parent), id.number); !r) return std::unexpected(r.error());
      placed = id;
    } else if (widget && !parent && element_ref && main.copied.contains(*element_ref)) {
      const cos::ObjectId first = main.copied.at(*element_ref);
      cos::SharedObject first_copy = target.object_or_null(first.number, first.generation);
      const cos::Dictionary* fd = first_copy->dictionary_or_stream_dictionary();
      if (const auto field = fd ? fd->get_reference("Parent") : std::nullopt) {
        // A merged field and widget split when first copied: this copy is
        // one more widget of that field.
        const cos::ObjectId id = reserve(target);
        auto copy = copy_object(main, target, cos::Object(*annotation), id);
        if (!copy) return std::unexpected(copy.error());
        std::erase(main.root_fields, id);
        auto [field_part, widget_part] = split_field_widget(target, *copy->dictionary_or_stream_dictionary());
        widget_part.set("Parent", cos::Object(*field));
        target.store_object_sharing(id.number, id.generation, cos::Object(std::move(widget_part)));
        if (auto r = add_field_kid(target, *field, id.number); !r) return std::unexpected(r.error());
        placed = id;
      }
    }
    if (!placed) {
      ObjectCopier& copier = (widget && !parent) ? main : page_copier;
      if (element_ref) {
        auto id = copy_reference(copier, target, *element_ref);
        if (!id) return std::unexpected(id.error());
        placed = *id;
      } else if (const cos::Dictionary* direct = element.as_dictionary()) {
        const cos::ObjectId id = reserve(target);
        if (auto r = store_copy(copier, target, *direct, id); !r) return std::unexpected(r.error());
        placed = id;
      } else {
        continue;
      }
      // A merged field and widget becomes a field with one widget kid.
      if (widget && !parent && std::find(main.root_fields.begin(), main.root_fields.end(), *placed) != main.root_fields.end()) {
        cos::SharedObject stored = target.object_or_null(placed->number, placed->generation);
        if (const cos::Dictionary* sd = stored->dictionary_or_stream_dictionary()) {
          auto [field_part, widget_part] = split_field_widget(target, *sd);
          const cos::ObjectId field = reserve(target);
          field_part.set("Kids", cos::Array{cos::Object(*placed)});
          widget_part.set("Parent", cos::Object(field));
          target.store_object_sharing(field.number, 0, cos::Object(std::move(field_part)));
          target.store_object_sharing(placed->number, placed->generation, cos::Object(std::move(widget_part)));
          std::replace(main.root_fields.begin(), main.root_fields.end(), *placed, field);
        }
      }
    }
    annotation_pages[*placed] = page_id;
    out.emplace_back(*placed);
  }
  return out;
}

}  // namespace

Result<ImportResult> import_pages(cos::Document& target, const cos::Document& source,
                                  std::span<const std::size_t> selection, std::size_t position, bool merge_fields) {
  auto source_pages = page_tree_entries(source);
  if (!source_pages) return std::unexpected(source_pages.error());
  return import_listed_pages(target, source, *source_pages, selection, position, merge_fields);
}

Result<ImportResult> import_listed_pages(cos::Document& target, const cos::Document& source,
                                         const std::vector<PageEntry>& source_page_list,
                                         std::span<const std::size_t> selection, std::size_t position,
                                         bool merge_fields) {
  // Preparation: nothing changes until every check has passed.
  const std::vector<PageEntry>* source_pages = &source_page_list;
  for (const std::size_t i : selection)
    if (i >= source_pages->size()) return std::unexpected(OrganizeError::page_not_found(i));
  auto target_pages = page_tree_entries(target);
  if (!target_pages) return std::unexpected(target_pages.error());
  auto root = page_tree_root(target);
  if (!root) return std::unexpected(root.error());

  ObjectCopier main(source);
  std::vector<PageRecord> records;
  records.reserve(selection.size());
  for (const std::size_t i : selection) {
    const PageEntry& entry = (*source_pages)[i];
    auto it = main.page_map.find(entry.id);
    if (it == main.page_map.end()) it = main.page_map.emplace(entry.id, reserve(target)).first;
    records.push_back(PageRecord{entry.id, it->second, entry.inherited});
  }
  std::vector<std::size_t> distinct(selection.begin(), selection.end());
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  if (distinct.size() < source_pages->size())
    main.field_scope = std::make_shared<const IdSet>(collect_field_scope(source, main.page_map));

  IdMap annotation_pages;
  IdMap written;
  std::vector<cos::ObjectId> new_pages;
  for (const PageRecord& record : records) {
    const bool repeated = written.contains(record.source);
    const cos::ObjectId page_id = repeated ? reserve(target) : record.target;
    std::optional<ObjectCopier> own;
    if (repeated) own.emplace(ObjectCopier::for_repeated_page(main));
    ObjectCopier& page_copier = own ? *own : main;

    cos::SharedObject page_object = source.object_or_null(record.source.number, record.source.generation);
    const cos::Dictionary* found = page_object->dictionary_or_stream_dictionary();
    const cos::Dictionary page = found ? *found : cos::Dictionary{};
    std::optional<cos::Dictionary> merged = merged_resources(source, page);

    cos::Dictionary out;
    for (const cos::DictEntry& entry : page.entries()) {
      const std::string& key = entry.key;
      if (key == "B" || key == "Thumb" || key == "Parent" || key == "PieceInfo" || key == "StructParents") continue;
      if (key == "Resources" && merged) continue;
      if (key == "Annots") {
        auto annots = rebuild_annots(target, main, page_copier, repeated, entry.value, page_id, annotation_pages);
        if (!annots) return std::unexpected(annots.error());
        out.set(key, std::move(*annots));
        continue;
      }
      auto copied = copy_object(main, target, entry.value);
      if (!copied) return std::unexpected(copied.error());
      out.set(key, std::move(*copied));
    }
    if (merged) {
      auto copied = copy_object(main, target, cos::Object(std::move(*merged)));
      if (!copied) return std::unexpected(copied.error());
      out.set("Resources", std::move(*copied));
    }
    for (const std::string_view key : {"Resources", "MediaBox", "CropBox", "Rotate"}) {
      if (out.find(key)) continue;
      const cos::Object* value = record.inherited.get(key);
      if (!value) continue;
      auto copied = copy_object(main, target, *value);
      if (!copied) return std::unexpected(copied.error());
      out.set(key, std::move(*copied));
    }
    out.set("Type", cos::Object::name("Page"));
    out.set("Parent", cos::Object(*root));
    target.store_object_sharing(page_id.number, page_id.generation, cos::Object(std::move(out)));

    if (own) {
      main.pending_annotations.insert(main.pending_annotations.end(), own->pending_annotations.begin(),
                                      own->pending_annotations.end());
      main.root_fields.insert(main.root_fields.end(), own->root_fields.begin(), own->root_fields.end());
      main.copied_layers.insert(main.copied_layers.end(), own->copied_layers.begin(), own->copied_layers.end());
    }
    written[record.source] = page_id;
    new_pages.push_back(page_id);
  }

  if (auto r = finish_copied_annotations(main, target, annotation_pages); !r) return std::unexpected(r.error());
  ImportResult result;
  if (!merge_fields) {
    auto renamed = resolve_field_name_clashes(target, main.root_fields);
    if (!renamed) return std::unexpected(renamed.error());
    result.renamed_fields = std::move(*renamed);
  }
  if (auto r = append_root_fields(target, main.root_fields); !r) return std::unexpected(r.error());
  if (auto r = merge_copied_layers(target, source, main.copied_layers); !r) return std::unexpected(r.error());

  std::vector<PageEntry> order = std::move(*target_pages);
  const std::size_t at = std::min(position, order.size());
  std::vector<PageEntry> inserted;
  inserted.reserve(new_pages.size());
  for (const cos::ObjectId id : new_pages) inserted.push_back(PageEntry{id, {}});
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
  if (auto r = rebuild_page_tree(target, order); !r) return std::unexpected(r.error());

  result.pages = std::move(new_pages);
  result.page_map = std::move(main.page_map);
  result.copied = std::move(main.copied);
  return result;
}

std::vector<cos::ObjectId> objects_added_since(const cos::Document& document,
                                               const std::unordered_set<std::uint32_t>& before) {
  std::vector<cos::ObjectId> out;
  for (const std::uint32_t n : document.object_numbers())
    if (!before.contains(n)) out.push_back(cos::ObjectId{n, document.generation_of(n)});
  return out;
}

Result<ImportedPages> import_pages_with_rollback(cos::Document& target, const cos::Document& source,
                                                 std::span<const std::size_t> selection, std::size_t position,
                                                 bool merge_fields) {
  const std::vector<std::uint32_t> numbers = target.object_numbers();
  const std::unordered_set<std::uint32_t> before(numbers.begin(), numbers.end());
  // What a failed import must give back: the edits it added and the ones it
  // replaced (catalog, form, layers, page-tree root), and the numbering.
  const std::shared_ptr<const cos::EditsMap> edits = target.edits;
  const cos::Dictionary trailer = target.trailer;
  const std::uint32_t next_number = target.next_number;

  auto imported = import_pages(target, source, selection, position, merge_fields);
  if (!imported) {
    target.edits = edits;
    target.trailer = trailer;
    target.next_number = next_number;
    return std::unexpected(imported.error());
  }
  const std::vector<cos::ObjectId> added = objects_added_since(target, before);
  dedupe_resources(target, added, true);
  return ImportedPages{std::move(imported->pages), std::move(imported->renamed_fields)};
}

}  // namespace sarnitex::organize
