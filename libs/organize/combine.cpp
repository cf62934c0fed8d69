// Combining, extracting and splitting documents, and inserting the pages
// of another document with its bookmarks.
#include "organize/combine.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "organize/info.hpp"
#include "organize/outline.hpp"
#include "organize/page_form.hpp"

namespace sarnitex::organize {
namespace {

constexpr std::array<std::string_view, 4> kCarriedInfoKeys = {"Title", "Author", "Subject", "Keywords"};

std::size_t distinct_count(std::span<const std::size_t> pages) {
  std::vector<std::size_t> v(pages.begin(), pages.end());
  std::sort(v.begin(), v.end());
  return static_cast<std::size_t>(std::unique(v.begin(), v.end()) - v.begin());
}

std::vector<cos::ObjectId> all_object_ids(const cos::Document& document) {
  std::vector<cos::ObjectId> ids;
  for (const std::uint32_t n : document.object_numbers()) ids.push_back(cos::ObjectId{n, document.generation_of(n)});
  return ids;
}

}  // namespace

// ---------------------------------------------------------------- combining in order

DocumentCombiner::DocumentCombiner(bool merge_fields)
    : result_(cos::Document::new_empty()), merge_fields_(merge_fields) {}

Result<void> DocumentCombiner::add_source(std::string name, const cos::Document& source,
                                          std::optional<std::vector<std::size_t>> pages) {
  auto source_pages = page_tree_entries(source);
  if (!source_pages) return std::unexpected(source_pages.error());
  const std::size_t count = source_pages->size();
  std::vector<std::size_t> list;
  if (pages) {
    for (const std::size_t i : *pages)
      if (i >= count) return std::unexpected(OrganizeError::page_not_found(i));
    list = std::move(*pages);
  } else {
    list.resize(count);
    for (std::size_t i = 0; i < count; ++i) list[i] = i;
  }
  // The result holds only the pages added so far.
  const std::size_t position = pages_;
  if (auto r = carry_page_labels(source, list, position, labels_, labels_seen_); !r) return r;
  auto imported = import_listed_pages(result_, source, *source_pages, list, position, merge_fields_);
  if (!imported) return std::unexpected(imported.error());
  pages_ += imported->pages.size();
  return note_source(std::move(name), source, *imported, list, count);
}

Result<void> DocumentCombiner::note_source(std::string name, const cos::Document& source,
                                           const ImportResult& imported, std::span<const std::size_t> pages,
                                           std::size_t source_page_count) {
  renamed_.insert(renamed_.end(), imported.renamed_fields.begin(), imported.renamed_fields.end());
  if (!imported.pages.empty())
    outline_.push_back(
        CombinedOutlineEntry{std::move(name), read_source_outline(source, imported.page_map), imported.pages.front()});
  if (distinct_count(pages) == source_page_count)
    if (auto r = collect_embedded_files(result_, source, attachments_); !r) return r;
  ConformanceState state = read_conformance_state(source);
  if (!first_) {
    FirstState first{std::move(state), std::nullopt, imported.copied};
    if (first.state.output_intents_value) first.source = source;
    first_ = std::move(first);
  } else if (!conformance_states_equal(first_->state, state)) {
    agree_ = false;
  }
  return {};
}

Result<void> DocumentCombiner::finish_steps() {
  if (first_ && agree_) {
    const cos::Document* source = first_->source ? &*first_->source : nullptr;
    if (auto r = apply_conformance_state(result_, source, first_->state, std::move(first_->copied)); !r) return r;
  }
  const std::vector<cos::ObjectId> ids = all_object_ids(result_);
  dedupe_resources(result_, ids, false);
  if (labels_seen_ && !labels_.empty())
    if (auto r = write_page_labels(result_, labels_); !r) return r;
  if (auto r = build_combined_outline(result_, std::move(outline_)); !r) return r;
  return write_embedded_files_renaming(result_, std::move(attachments_));
}

Result<CombineResult> DocumentCombiner::finish() && {
  if (auto r = finish_steps(); !r) return std::unexpected(r.error());
  return CombineResult{std::move(result_), std::move(renamed_)};
}

Result<CombineResult> combine_sources(const std::vector<CombineSource>& sources, bool merge_fields) {
  DocumentCombiner combiner(merge_fields);
  for (const CombineSource& s : sources)
    if (auto r = combiner.add_source(s.name, *s.document, s.pages); !r) return std::unexpected(r.error());
  return std::move(combiner).finish();
}

Result<CombineResult> combine_whole_documents(const std::vector<std::pair<std::string, const cos::Document*>>& documents,
                                              bool merge_fields) {
  std::vector<CombineSource> sources;
  sources.reserve(documents.size());
  for (const auto& [name, document] : documents) sources.push_back(CombineSource{name, document, std::nullopt, 0});
  return combine_sources(sources, merge_fields);
}

// ---------------------------------------------------------------- combining groups

Result<CombineResult> combine_grouped_sources(const std::vector<CombineSource>& sources, bool merge_fields) {
  struct Group {
    std::uint64_t key = 0;
    std::string name;
    const cos::Document* document = nullptr;
    std::vector<PageEntry> source_pages;
    std::vector<std::size_t> pages;
    std::vector<cos::ObjectId> new_pages;
  };
  struct Placement {
    std::size_t group = 0;
    std::size_t offset = 0;
    std::size_t count = 0;
  };
  std::vector<Group> groups;
  std::vector<Placement> placements;
  for (const CombineSource& entry : sources) {
    std::size_t g = 0;
    while (g < groups.size() && groups[g].key != entry.group) ++g;
    if (g == groups.size()) {
      Group fresh;
      fresh.key = entry.group;
      fresh.name = entry.name;
      fresh.document = entry.document;
      auto listed = page_tree_entries(*entry.document);
      if (!listed) return std::unexpected(listed.error());
      fresh.source_pages = std::move(*listed);
      groups.push_back(std::move(fresh));
    }
    Group& group = groups[g];
    const std::size_t count = group.source_pages.size();
    std::vector<std::size_t> list;
    if (entry.pages) {
      for (const std::size_t i : *entry.pages)
        if (i >= count) return std::unexpected(OrganizeError::page_not_found(i));
      list = *entry.pages;
    } else {
      list.resize(count);
      for (std::size_t i = 0; i < count; ++i) list[i] = i;
    }
    placements.push_back(Placement{g, group.pages.size(), list.size()});
    group.pages.insert(group.pages.end(), list.begin(), list.end());
  }

  DocumentCombiner combiner(merge_fields);
  for (Group& group : groups) {
    auto imported = import_listed_pages(combiner.result_, *group.document, group.source_pages, group.pages,
                                        combiner.pages_, merge_fields);
    if (!imported) return std::unexpected(imported.error());
    combiner.pages_ += imported->pages.size();
    group.new_pages = imported->pages;
    if (auto r = combiner.note_source(group.name, *group.document, *imported, group.pages, group.source_pages.size());
        !r)
      return std::unexpected(r.error());
  }

  std::vector<PageEntry> order;
  for (const Placement& p : placements) {
    const Group& group = groups[p.group];
    const std::size_t position = order.size();
    for (std::size_t k = 0; k < p.count; ++k) order.push_back(PageEntry{group.new_pages[p.offset + k], {}});
    const std::span<const std::size_t> pages(group.pages.data() + p.offset, p.count);
    if (auto r = carry_page_labels(*group.document, pages, position, combiner.labels_, combiner.labels_seen_); !r)
      return std::unexpected(r.error());
  }
  if (auto r = rebuild_page_tree(combiner.result_, order); !r) return std::unexpected(r.error());
  return std::move(combiner).finish();
}

// ---------------------------------------------------------------- extracting and splitting

Result<ExtractionSource> prepare_extraction(const cos::Document& source) {
  ExtractionSource out;
  out.document = &source;
  auto pages = page_tree_entries(source);
  if (!pages) return std::unexpected(pages.error());
  out.pages = std::move(*pages);
  if (auto labels = read_page_labels(source)) out.labels = std::move(*labels);
  out.outline = read_source_outline_once(source);
  for (std::size_t i = 0; i < kCarriedInfoKeys.size(); ++i) out.info[i] = document_info(source, kCarriedInfoKeys[i]);
  out.conformance = read_conformance_state(source);
  return out;
}

Result<cos::Document> build_extracted_document(const ExtractionSource& source, std::span<const std::size_t> pages) {
  cos::Document result = cos::Document::new_empty();
  std::vector<PageLabelRange> labels;
  bool labels_seen = false;
  if (auto r = carry_read_page_labels(source.labels, pages, 0, labels, labels_seen); !r)
    return std::unexpected(r.error());
  auto imported = import_listed_pages(result, *source.document, source.pages, pages, 0, true);
  if (!imported) return std::unexpected(imported.error());
  if (labels_seen && !labels.empty())
    if (auto r = write_page_labels(result, labels); !r) return std::unexpected(r.error());

  std::vector<CarriedOutlineItem> items = prune_outline_items(carry_outline(source.outline, imported->page_map));
  if (!items.empty()) {
    auto root = bookmark_parent(result, {});
    if (!root) return std::unexpected(bookmark_error_to_organize(root.error()));
    auto written = write_outline_items(result, *root, std::move(items));
    if (!written) return std::unexpected(written.error());
    if (*written) {
      auto copy = editable_copy(result, *root);
      if (!copy) return std::unexpected(copy.error());
      dictionary_of(*copy)->set("First", cos::Object((*written)->first));
      dictionary_of(*copy)->set("Last", cos::Object((*written)->last));
      if (auto r = replace_object(result, *root, std::move(*copy)); !r) return std::unexpected(r.error());
      if (auto r = relink_and_recount(result, *root, outline_children_of(result, *root)); !r)
        return std::unexpected(bookmark_error_to_organize(r.error()));
    }
  }
  for (std::size_t i = 0; i < kCarriedInfoKeys.size(); ++i)
    if (source.info[i])
      if (auto r = set_document_info(result, kCarriedInfoKeys[i], *source.info[i]); !r)
        return std::unexpected(r.error());
  if (auto r = apply_conformance_state(result, source.document, source.conformance, std::move(imported->copied)); !r)
    return std::unexpected(r.error());
  if (auto r = prune_xobject_names(result); !r) return std::unexpected(r.error());
  return result;
}

Result<cos::Document> build_extracted_document(const cos::Document& source, std::span<const std::size_t> pages) {
  // A page list that cannot be read is the page import's refusal, after
  // the labels (which are read without failing).
  auto prepared = prepare_extraction(source);
  if (!prepared) return std::unexpected(prepared.error());
  return build_extracted_document(*prepared, pages);
}

std::vector<std::pair<std::size_t, std::size_t>> split_ranges(std::size_t page_count, const SplitRule& rule) {
  std::vector<std::size_t> cuts;
  if (const SplitEvery* every = std::get_if<SplitEvery>(&rule)) {
    const std::uint64_t n = std::max<std::uint64_t>(every->count, 1);
    if (n < page_count)
      for (std::uint64_t c = n; c < page_count; c += n) {
        cuts.push_back(static_cast<std::size_t>(c));
        if (c > std::numeric_limits<std::uint64_t>::max() - n) break;
      }
  } else {
    for (const std::size_t i : std::get<SplitBefore>(rule).indices)
      if (i > 0 && i < page_count) cuts.push_back(i);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  }
  cuts.push_back(page_count);
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t previous = 0;
  for (const std::size_t c : cuts) {
    if (previous < c) out.emplace_back(previous, c);
    previous = c;
  }
  return out;
}

// ---------------------------------------------------------------- inserting another document

Result<ImportedPages> insert_pages_from_document(cos::Document& target, const cos::Document& source,
                                                 const std::string& name, std::span<const std::size_t> selection,
                                                 std::size_t position, bool merge_fields) {
  const std::vector<std::uint32_t> numbers = target.object_numbers();
  const std::unordered_set<std::uint32_t> before(numbers.begin(), numbers.end());
  auto imported = import_pages(target, source, selection, position, merge_fields);
  if (!imported) return std::unexpected(imported.error());
  dedupe_resources(target, objects_added_since(target, before), true);
  ImportedPages result{imported->pages, imported->renamed_fields};

  std::vector<CarriedOutlineItem> items = read_source_outline(source, imported->page_map);
  if (imported->pages.empty() || items.empty()) return result;
  auto count = page_count(target);
  if (!count) return std::unexpected(count.error());
  const std::size_t n = imported->pages.size();
  const std::size_t after = std::min(*count >= n ? *count - n : 0, position) + n;

  std::optional<std::size_t> place;
  const OutlineListing top = outline_tree(target, 0, 0, std::numeric_limits<std::uint64_t>::max());
  for (std::size_t i = 0; i < top.items.size(); ++i)
    if (top.items[i].page && *top.items[i].page >= after) {
      place = i;
      break;
    }
  auto root = bookmark_parent(target, {});
  if (!root) return std::unexpected(bookmark_error_to_organize(root.error()));

  const cos::ObjectId id{target.add_object(cos::Object()), 0};
  cos::Dictionary d;
  d.set("Title", cos::Object::text_string(name));
  d.set("Dest", cos::Array{cos::Object(imported->pages.front()), cos::Object::name("Fit")});
  auto written = write_outline_items(target, id, std::move(items));
  if (!written) return std::unexpected(written.error());
  if (*written) {
    d.set("First", cos::Object((*written)->first));
    d.set("Last", cos::Object((*written)->last));
    d.set("Count", cos::Object(-static_cast<std::int64_t>((*written)->count)));
  }
  target.store_object(id.number, id.generation, cos::Object(std::move(d)));

  std::vector<cos::ObjectId> children = outline_children_of(target, *root);
  if (place && *place <= children.size())
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(*place), id);
  else
    children.push_back(id);
  if (auto r = relink_children(target, *root, children); !r) return std::unexpected(bookmark_error_to_organize(r.error()));
  if (auto r = recount_outline(target); !r) return std::unexpected(bookmark_error_to_organize(r.error()));
  return result;
}

}  // namespace sarnitex::organize
