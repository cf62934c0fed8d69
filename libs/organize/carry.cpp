// Bookmarks, attachments and page labels carried with pages taken from
// another document.
#include "organize/carry.hpp"

#include <limits>

namespace sarnitex::organize {
namespace {

bool is_scalar(const cos::Object& o) {
  using T = cos::Object::Type;
  switch (o.type()) {
    case T::Null:
    case T::Boolean:
    case T::Integer:
    case T::Real:
    case T::String:
    case T::Name:
      return true;
    default:
      return false;
  }
}

// The value with references followed, as a direct value that names nothing
// of the source: an array's elements are followed too, and a value that
// still holds a dictionary, stream or reference is not carried.
std::optional<cos::Object> direct_value(const cos::Document& source, const cos::Object& value) {
  cos::SharedObject resolved = source.resolve(value);
  if (is_scalar(*resolved)) return *resolved;
  if (const cos::Array* a = resolved->as_array()) {
    cos::Array out;
    out.reserve(a->size());
    for (const cos::Object& e : *a) {
      cos::SharedObject r = source.resolve(e);
      if (!is_scalar(*r)) return std::nullopt;
      out.push_back(*r);
    }
    return cos::Object(std::move(out));
  }
  return std::nullopt;
}

// Follows a destination value (names, dictionaries with D, references) to
// an explicit array whose first element is a reference, looking at no more
// than five values. The view's operands are made direct.
std::optional<cos::Array> explicit_destination(const cos::Document& source, const cos::Object& destination) {
  cos::Object value = destination;
  for (unsigned looked = 0; looked < 5; ++looked) {
    if (const cos::Dictionary* d = value.as_dictionary()) {
      const cos::Object* inner = d->get("D");
      if (!inner) return std::nullopt;
      value = *inner;
    } else if (value.as_name() || value.as_string()) {
      const std::string& bytes = value.as_name() ? value.as_name()->bytes : value.as_string()->bytes;
      auto found = lookup_named_destination(source, bytes);
      if (!found) return std::nullopt;
      value = std::move(*found);
    } else if (value.as_reference()) {
      value = *source.resolve(value);
    } else if (const cos::Array* a = value.as_array()) {
      if (a->empty() || !(*a)[0].as_reference()) return std::nullopt;
      cos::Array out;
      out.reserve(a->size());
      out.push_back((*a)[0]);
      for (std::size_t i = 1; i < a->size(); ++i) {
        cos::SharedObject r = source.resolve((*a)[i]);
        out.push_back(is_scalar(*r) ? *r : cos::Object());
      }
      return out;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

struct OutlineReader {
  const cos::Document& source;
  std::uint64_t budget = kMaxCarriedOutlineItems;

  std::vector<SourceOutline::Item> chain(std::optional<cos::ObjectId> start, std::uint32_t level) {
    std::vector<SourceOutline::Item> out;
    if (level > kMaxCarriedOutlineLevel) return out;
    IdSet visited;
    std::optional<cos::ObjectId> id = start;
    while (id) {
      if (budget == 0 || !visited.insert(*id).second) break;
      --budget;
      cos::SharedObject object = source.object_or_null(id->number, id->generation);
      const cos::Dictionary* d = object->dictionary_or_stream_dictionary();
      if (!d) break;
      const cos::Object* next = d->get("Next");
      const std::optional<cos::ObjectId> next_id = next ? next->as_reference() : std::nullopt;

      SourceOutline::Item item;
      if (const cos::Object* t = d->get("Title")) item.title = direct_value(source, *t);
      if (const cos::Object* c = d->get("C")) item.color = direct_value(source, *c);
      if (const cos::Object* f = d->get("F")) item.flags = direct_value(source, *f);
      if (const cos::Object* dest = d->get("Dest")) {
        item.destination = explicit_destination(source, *dest);
      } else if (const cos::Object* a = d->get("A")) {
        cos::SharedObject action = source.resolve(*a);
        if (const cos::Dictionary* ad = action->as_dictionary()) {
          const cos::Object* s = ad->get("S");
          const cos::SharedObject kind = s ? source.resolve(*s) : cos::shared_null();
          const cos::Object* target = ad->get("D");
          if (kind->is_name("GoTo") && target) item.destination = explicit_destination(source, *target);
        }
      }
      if (const cos::Object* count = d->get("Count")) {
        const auto v = cos::integral_value(*source.resolve(*count));
        item.open = v && *v > 0;
      }
      if (const cos::Object* first = d->get("First"))
        if (const auto child = first->as_reference()) item.children = chain(child, level + 1);
      out.push_back(std::move(item));
      if (!next_id) break;
      id = next_id;
    }
    return out;
  }
};

std::vector<CarriedOutlineItem> carry_items(const std::vector<SourceOutline::Item>& items, const IdMap& page_map) {
  std::vector<CarriedOutlineItem> out;
  out.reserve(items.size());
  for (const SourceOutline::Item& item : items) {
    CarriedOutlineItem c;
    c.children = carry_items(item.children, page_map);
    c.title = item.title;
    c.color = item.color;
    c.flags = item.flags;
    c.open = item.open;
    if (item.destination) {
      if (auto it = page_map.find(*(*item.destination)[0].as_reference()); it != page_map.end()) {
        cos::Array d = *item.destination;
        d[0] = cos::Object(it->second);
        c.destination = cos::Object(std::move(d));
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::optional<cos::ObjectId> outline_start(const cos::Document& source) {
  const std::optional<cos::ObjectId> root = cos::trailer_root(source.trailer);
  if (!root) return std::nullopt;
  cos::SharedObject catalog = source.object_or_null(root->number, root->generation);
  const cos::Dictionary* c = catalog->dictionary_or_stream_dictionary();
  const cos::Object* outlines = c ? c->get("Outlines") : nullptr;
  if (!outlines) return std::nullopt;
  cos::SharedObject resolved = source.resolve(*outlines);
  const cos::Dictionary* o = resolved->dictionary_or_stream_dictionary();
  return o ? o->get_reference("First") : std::nullopt;
}

PageLabelRange fallback_range(std::uint64_t source_page, std::uint64_t position) {
  PageLabelRange r;
  r.start_page = position;
  r.style = LabelStyle::Decimal;
  r.first_number = source_page + 1 > std::numeric_limits<std::uint32_t>::max()
                       ? 1
                       : static_cast<std::uint32_t>(source_page + 1);
  return r;
}

}  // namespace

// ---------------------------------------------------------------- bookmarks

SourceOutline read_source_outline_once(const cos::Document& source) {
  SourceOutline outline;
  const std::optional<cos::ObjectId> start = outline_start(source);
  if (!start) return outline;
  if (auto count = page_count(source)) outline.page_count = *count;
  OutlineReader reader{source};
  outline.items = reader.chain(start, 0);
  return outline;
}

std::vector<CarriedOutlineItem> carry_outline(const SourceOutline& outline, const IdMap& page_map) {
  std::vector<CarriedOutlineItem> items = carry_items(outline.items, page_map);
  const bool whole = outline.page_count && page_map.size() >= *outline.page_count;
  if (whole) return items;
  return prune_outline_items(std::move(items));
}

std::vector<CarriedOutlineItem> read_source_outline(const cos::Document& source, IdMap page_map) {
  return carry_outline(read_source_outline_once(source), page_map);
}

std::vector<CarriedOutlineItem> prune_outline_items(std::vector<CarriedOutlineItem> items) {
  std::vector<CarriedOutlineItem> out;
  out.reserve(items.size());
  for (CarriedOutlineItem& item : items) {
    item.children = prune_outline_items(std::move(item.children));
    if (!item.destination && item.children.empty()) continue;
    out.push_back(std::move(item));
  }
  return out;
}

Result<std::optional<WrittenOutline>> write_outline_items(cos::Document& target, cos::ObjectId parent,
                                                          std::vector<CarriedOutlineItem> items) {
  if (items.empty()) return std::optional<WrittenOutline>();
  WrittenOutline written;
  // The previous sibling waits for its Next before it is stored.
  std::optional<std::pair<cos::ObjectId, cos::Dictionary>> previous;
  for (CarriedOutlineItem& item : items) {
    const cos::ObjectId id{target.add_object(cos::Object()), 0};
    cos::Dictionary d;
    if (item.title) d.set("Title", std::move(*item.title));
    if (item.color) d.set("C", std::move(*item.color));
    if (item.flags) d.set("F", std::move(*item.flags));
    if (item.destination) d.set("Dest", std::move(*item.destination));
    d.set("Parent", cos::Object(parent));
    if (previous) {
      d.set("Prev", cos::Object(previous->first));
      previous->second.set("Next", cos::Object(id));
      target.store_object(previous->first.number, previous->first.generation, cos::Object(std::move(previous->second)));
    }
    auto children = write_outline_items(target, id, std::move(item.children));
    if (!children) return std::unexpected(children.error());
    if (*children) {
      const auto n = static_cast<std::int64_t>((*children)->count);
      d.set("First", cos::Object((*children)->first));
      d.set("Last", cos::Object((*children)->last));
      d.set("Count", cos::Object(item.open ? n : -n));
    }
    if (written.count == 0) written.first = id;
    written.last = id;
    ++written.count;
    previous.emplace(id, std::move(d));
  }
  target.store_object(previous->first.number, previous->first.generation, cos::Object(std::move(previous->second)));
  return std::optional<WrittenOutline>(written);
}

Result<void> build_combined_outline(cos::Document& target, std::vector<CombinedOutlineEntry> entries) {
  if (entries.empty()) return {};
  const std::optional<cos::ObjectId> catalog = cos::trailer_root(target.trailer);
  if (!catalog) return std::unexpected(OrganizeError::no_page_tree());
  const cos::ObjectId root{target.add_object(cos::Object()), 0};
  std::vector<cos::ObjectId> ids;
  ids.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) ids.push_back(cos::ObjectId{target.add_object(cos::Object()), 0});
  for (std::size_t i = 0; i < entries.size(); ++i) {
    CombinedOutlineEntry& entry = entries[i];
    cos::Dictionary d;
    d.set("Title", cos::Object::text_string(entry.title));
    d.set("Parent", cos::Object(root));
    d.set("Dest", cos::Array{cos::Object(entry.first_page), cos::Object::name("Fit")});
    if (i > 0) d.set("Prev", cos::Object(ids[i - 1]));
    if (i + 1 < entries.size()) d.set("Next", cos::Object(ids[i + 1]));
    auto children = write_outline_items(target, ids[i], std::move(entry.items));
    if (!children) return std::unexpected(children.error());
    if (*children) {
      d.set("First", cos::Object((*children)->first));
      d.set("Last", cos::Object((*children)->last));
      d.set("Count", cos::Object(-static_cast<std::int64_t>((*children)->count)));
    }
    target.store_object(ids[i].number, 0, cos::Object(std::move(d)));
  }
  cos::Dictionary outlines;
  outlines.set("Type", cos::Object::name("Outlines"));
  outlines.set("First", cos::Object(ids.front()));
  outlines.set("Last", cos::Object(ids.back()));
  outlines.set("Count", cos::Object(static_cast<std::int64_t>(ids.size())));
  target.store_object(root.number, 0, cos::Object(std::move(outlines)));

  auto copy = editable_copy(target, *catalog);
  if (!copy) return std::unexpected(copy.error());
  cos::Dictionary& c = *dictionary_of(*copy);
  c.set("Outlines", cos::Object(root));
  c.set("PageMode", cos::Object::name("UseOutlines"));
  return replace_object(target, *catalog, std::move(*copy));
}

// ---------------------------------------------------------------- attachments

Result<void> collect_embedded_files(cos::Document& target, const cos::Document& source,
                                    std::vector<EmbeddedFileEntry>& entries) {
  const std::optional<cos::ObjectId> root = cos::trailer_root(source.trailer);
  if (!root) return {};
  cos::SharedObject catalog = source.object_or_null(root->number, root->generation);
  const cos::Dictionary* c = catalog->dictionary_or_stream_dictionary();
  const cos::Object* names = c ? c->get("Names") : nullptr;
  if (!names) return {};
  cos::SharedObject names_resolved = source.resolve(*names);
  const cos::Dictionary* n = names_resolved->dictionary_or_stream_dictionary();
  const cos::Object* tree = n ? n->get("EmbeddedFiles") : nullptr;
  if (!tree || !(tree->as_reference() || tree->as_dictionary())) return {};
  std::vector<EmbeddedFileEntry> pairs;
  IdSet visited;
  collect_name_tree(source, *tree, 0, visited, pairs);
  ObjectCopier copier(source);
  for (EmbeddedFileEntry& pair : pairs) {
    auto copied = copy_object(copier, target, pair.value);
    if (!copied) return std::unexpected(copied.error());
    entries.push_back(EmbeddedFileEntry{std::move(pair.key), std::move(*copied)});
  }
  return {};
}

Result<void> write_embedded_files_renaming(cos::Document& target, std::vector<EmbeddedFileEntry> entries) {
  std::vector<cos::ByteString> before;
  before.reserve(entries.size());
  for (const EmbeddedFileEntry& e : entries) before.push_back(e.key);
  make_embedded_file_names_unique(entries);
  // A renamed attachment also shows its new name, so that saving all
  // attachments to one folder keeps each of them.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].key == before[i]) continue;
    const std::string name = cos::decode_text_string(std::string_view(entries[i].key));
    const auto rename = [&](cos::Dictionary& spec) {
      spec.set("UF", cos::Object::text_string(name));
      if (const cos::Object* f = spec.get("F"); f && f->as_string()) {
        const cos::Object text = cos::Object::text_string(name);
        if (text.as_string()->bytes == name) spec.set("F", text);
      }
    };
    if (cos::Dictionary* direct = entries[i].value.as_dictionary()) {
      rename(*direct);
    } else if (const auto id = entries[i].value.as_reference()) {
      cos::SharedObject spec = target.object_or_null(id->number, id->generation);
      if (spec->as_dictionary()) {
        cos::Object copy = spec->clone();
        rename(*copy.as_dictionary());
        target.store_object(id->number, id->generation, std::move(copy));
      }
    }
  }
  return write_embedded_files(target, std::move(entries), false);
}

// ---------------------------------------------------------------- page labels

Result<void> carry_page_labels(const cos::Document& source, std::span<const std::size_t> pages, std::size_t position,
                               std::vector<PageLabelRange>& target, bool& labels_seen) {
  if (pages.empty()) return {};
  auto read = read_page_labels(source);
  return carry_read_page_labels(read ? *read : std::vector<PageLabelRange>{}, pages, position, target, labels_seen);
}

Result<void> carry_read_page_labels(const std::vector<PageLabelRange>& source_ranges,
                                    std::span<const std::size_t> pages, std::size_t position,
                                    std::vector<PageLabelRange>& target, bool& labels_seen) {
  if (pages.empty()) return {};
  if (!source_ranges.empty()) labels_seen = true;
  std::vector<PageLabelRange> ranges;
  ranges.reserve(source_ranges.size() + 1);
  for (PageLabelRange r : source_ranges) {
    if (r.style == LabelStyle::None && r.prefix.empty()) {
      r.style = LabelStyle::Decimal;
      r.first_number = fallback_range(r.start_page, 0).first_number;
    }
    ranges.push_back(std::move(r));
  }
  if (ranges.empty() || ranges.front().start_page != 0) ranges.insert(ranges.begin(), default_label_range());

  std::uint64_t used = 0;
  for (const PageLabelRange& r : target) used += r.prefix.size();
  std::uint64_t budget = used >= kLabelPrefixBudget ? 0 : kLabelPrefixBudget - used;

  std::size_t i = 0;
  while (i < pages.size()) {
    std::size_t m = 1;
    while (i + m < pages.size() && pages[i + m] == pages[i + m - 1] + 1) ++m;
    const std::uint64_t h = pages[i];
    const std::uint64_t q = position + i;
    // The covering range: the last one starting at or before h.
    std::size_t k = 0;
    {
      std::size_t lo = 0, hi = ranges.size();
      while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (ranges[mid].start_page <= h) lo = mid + 1;
        else hi = mid;
      }
      k = lo - 1;
    }
    const auto end_of = [&](std::size_t range_index) -> std::uint64_t {
      if (range_index + 1 < ranges.size() && ranges[range_index + 1].start_page > h &&
          ranges[range_index + 1].start_page < h + m)
        return ranges[range_index + 1].start_page - h + q;
      return q + m;
    };
    const PageLabelRange& covering = ranges[k];
    PageLabelRange first;
    auto number = label_number_at(covering, h);
    if (!number) {
      first = fallback_range(h, q);
    } else {
      first = PageLabelRange{covering.prefix, q, *number, covering.style};
      if (!range_labels_fit(first, end_of(k))) first = fallback_range(h, q);
    }
    if (auto r = push_label_range(target, budget, std::move(first)); !r) return r;
    for (std::size_t j = k + 1; j < ranges.size() && ranges[j].start_page < h + m; ++j) {
      if (ranges[j].start_page <= h) continue;
      PageLabelRange moved = ranges[j];
      moved.start_page = ranges[j].start_page - h + q;
      if (!range_labels_fit(moved, end_of(j))) moved = fallback_range(ranges[j].start_page, moved.start_page);
      if (auto r = push_label_range(target, budget, std::move(moved)); !r) return r;
    }
    i += m;
  }
  return {};
}

}  // namespace sarnitex::organize
