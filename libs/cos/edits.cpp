// The edits map layered over a document's file objects: adding, storing,
// replacing and deleting objects, new object numbers, snapshots for bulk
// passes, change stamps and the transfer of an edited copy's differences.
#include <fmt/format.h>

#include <algorithm>

#include "cos/caches.hpp"
#include "cos/document.hpp"
#include "cos/parser.hpp"
#include "support/numeric.hpp"

namespace sarnitex::cos {

namespace {
constexpr std::uint32_t kExhausted = 0xFFFFFFFFu;
std::uint16_t next_generation(std::uint16_t g) { return g == 65535 ? 65535 : static_cast<std::uint16_t>(g + 1); }
}  // namespace

void Document::edits_mut(const std::function<void(EditsMap&)>& change) {
  std::shared_ptr<EditsMap> m;
  if (edits.use_count() == 1) m = std::const_pointer_cast<EditsMap>(edits);
  else m = std::make_shared<EditsMap>(*edits);
  change(*m);
  edits = std::move(m);
}

Object Document::adopt_object(Object object) const {
  if (Stream* s = object.as_stream()) {
    const bool whole = s->buffer && s->start == 0 && s->end == s->buffer->size();
    if (!whole && s->buffer != source) {
      const ByteView d = s->data();
      Bytes copy(d.begin(), d.end());
      const std::uint64_t n = copy.size();
      s->buffer = std::make_shared<const Bytes>(std::move(copy));
      s->start = 0;
      s->end = n;
    }
  }
  return object;
}

std::uint32_t Document::add_object(Object object) {
  const std::uint32_t n = new_object_number();
  SharedObject shared = make_shared_object(adopt_object(std::move(object)));
  edits_mut([&](EditsMap& m) { m.insert_or_assign(n, Edit::object_edit(0, std::move(shared))); });
  return n;
}

void Document::store_object(std::uint32_t n, std::uint16_t g, Object object) {
  SharedObject shared = make_shared_object(adopt_object(std::move(object)));
  edits_mut([&](EditsMap& m) { m.insert_or_assign(n, Edit::object_edit(g, std::move(shared))); });
  if (n >= next_number) next_number = n == kExhausted ? kExhausted : n + 1;
}

void Document::store_object_sharing(std::uint32_t n, std::uint16_t g, Object object) {
  SharedObject shared = make_shared_object(std::move(object));
  edits_mut([&](EditsMap& m) { m.insert_or_assign(n, Edit::object_edit(g, std::move(shared))); });
  if (n >= next_number) next_number = n == kExhausted ? kExhausted : n + 1;
}

std::expected<void, Error> Document::replace_object(ObjectId id, Object object) {
  if (!contains(id.number, id.generation)) return std::unexpected(Error::missing_object(id.number));
  if (auto other = generation_disagreement(id.number, id.generation)) {
    SharedObject shared = make_shared_object(adopt_object(std::move(object)));
    edits_mut([&](EditsMap& m) {
      m.insert_or_assign(id.number, Edit::aliased(id.generation, *other, std::move(shared)));
    });
    return {};
  }
  store_object(id.number, id.generation, std::move(object));
  return {};
}

void Document::delete_object(std::uint32_t n, std::uint16_t g) {
  edits_mut([&](EditsMap& m) { m.insert_or_assign(n, Edit::deleted(next_generation(g))); });
}

bool Document::is_edited(std::uint32_t n) const { return find_edit(n) != nullptr; }

std::uint32_t Document::new_object_number() {
  std::uint32_t n = next_number;
  if (n == 0 || n == kExhausted) n = 1;
  auto used = [&](std::uint32_t k) { return edits->contains(k) || xref_entry(k).has_value(); };
  // At most one full cycle over 1 .. 4294967294.
  for (std::uint32_t tries = 0; used(n) && tries < kExhausted - 1; ++tries) n = n == kExhausted - 1 ? 1 : n + 1;
  next_number = std::max(next_number, n == kExhausted - 1 ? kExhausted : n + 1);
  return n;
}

std::vector<std::uint32_t> Document::object_numbers() const {
  std::vector<std::uint32_t> file = xref->object_numbers(source_view());
  if (edits->empty()) return file;
  std::vector<std::uint32_t> out;
  out.reserve(file.size() + edits->size());
  auto e = edits->begin();
  for (std::uint32_t n : file) {
    for (; e != edits->end() && e->first < n; ++e)
      if (e->second.kind != Edit::Kind::Deleted) out.push_back(e->first);
    if (e != edits->end() && e->first == n) {
      if (e->second.kind != Edit::Kind::Deleted) out.push_back(n);
      ++e;
    } else {
      out.push_back(n);
    }
  }
  for (; e != edits->end(); ++e)
    if (e->second.kind != Edit::Kind::Deleted) out.push_back(e->first);
  return out;
}

std::vector<std::uint32_t> Document::edited_numbers() const {
  std::vector<std::uint32_t> out;
  out.reserve(edits->size());
  for (const auto& [n, e] : *edits) out.push_back(n);
  return out;
}

bool Document::needs_full_rewrite() const {
  if (full_rewrite) return true;
  return std::any_of(edits->begin(), edits->end(),
                     [](const auto& p) { return p.second.kind == Edit::Kind::Aliased; });
}

std::vector<std::uint64_t> Document::revision_ends() const {
  std::vector<std::uint64_t> out;
  const ByteView src = source_view();
  for (const auto& rec : *xref_sections) {
    const std::uint64_t start = support::saturating_add(rec.offset, header_offset);
    if (start >= src.size()) continue;
    auto at = find_bytes(src, "%%EOF", static_cast<std::size_t>(start));
    if (!at) continue;
    std::size_t end = *at + 5;
    for (int i = 0; i < 2 && end < src.size() && (src[end] == '\r' || src[end] == '\n'); ++i) ++end;
    if (out.empty() || end > out.back()) out.push_back(end);
  }
  return out;
}

Document Document::snapshot() const {
  Document copy = *this;
  copy.object_cache = std::make_shared<detail::ObjectCache>();
  copy.object_stream_cache = std::make_shared<detail::ObjectStreamCache>();
  copy.snapshot_stream_count_ = 0;
  return copy;
}

std::expected<SharedObject, Error> Document::object_bounded(std::uint32_t n, std::uint16_t g) {
  std::optional<std::uint32_t> container;
  if (auto e = xref_entry(n); e && e->is_compressed()) container = e->stream;
  bool was_decoded = false;
  if (container) {
    auto lock = object_stream_cache->lock();
    was_decoded = !lock.poisoned() && lock->entries.contains(*container);
  }
  auto result = object(n, g);
  {
    auto lock = object_stream_cache->lock();
    if (!lock.poisoned()) {
      auto& entries = lock->entries;
      if (container && !was_decoded && entries.contains(*container)) ++lock->bulk_decodes;
      if (entries.size() != snapshot_stream_count_) {
        std::uint64_t size = 0;
        for (const auto& [k, v] : entries)
          size = support::saturating_add(size, support::saturating_add<std::uint64_t>(
                                                   24 * v->members.size(), v->data ? v->data->size() : 0));
        if (entries.size() > 127 || size > (8ull << 20)) {
          for (auto it = entries.begin(); it != entries.end();) {
            if (container && it->first == *container) ++it;
            else it = entries.erase(it);
          }
          lock->total_cost = 0;
          for (const auto& [k, v] : entries)
            lock->total_cost = support::saturating_add(lock->total_cost, detail::object_stream_cost(*v));
        }
        snapshot_stream_count_ = static_cast<std::uint32_t>(entries.size());
      }
    }
  }
  {
    auto lock = object_cache->lock();
    if (!lock.poisoned() && (lock->entries.size() > 127 || lock->total_cost > (8ull << 20))) {
      lock->entries.clear();
      lock->total_cost = 0;
    }
  }
  return result;
}

SharedObject Document::object_or_null_unchecked(std::uint32_t n, std::uint16_t g) {
  auto r = object_bounded(n, g);
  if (!r) return null_on_error(std::move(r.error()));
  return std::move(*r);
}

ImageBudget Document::image_decode_budget() const {
  Document snap = snapshot();
  std::uint64_t total = 0;
  for (std::uint32_t n : edited_numbers()) {
    auto o = snap.object_bounded(n, snap.generation_of(n));
    if (!o) continue;
    if (const Stream* s = (*o)->as_stream(); s && s->range_valid())
      total = support::saturating_add<std::uint64_t>(total, s->end - s->start);
  }
  total = support::saturating_add<std::uint64_t>(total, source ? source->size() : 0);
  std::uint64_t limit = total >= (1ull << 51) ? ~std::uint64_t{0} : total * 8192;
  limit = support::saturating_add<std::uint64_t>(limit, 16ull << 30);
  return ImageBudget{limit, 0};
}

EditStamp Document::edit_stamp() const { return EditStamp{trailer, identity, *edits}; }

bool Document::matches_edit_stamp(const EditStamp& stamp) const {
  if (stamp.identity.lock() != identity) return false;
  if (!trailer.eq(stamp.trailer)) return false;
  if (edits->size() != stamp.edits.size()) return false;
  auto a = edits->begin();
  for (auto b = stamp.edits.begin(); b != stamp.edits.end(); ++a, ++b) {
    if (a->first != b->first || a->second.kind != b->second.kind || a->second.generation != b->second.generation)
      return false;
    switch (a->second.kind) {
      case Edit::Kind::Object:
        if (a->second.object != b->second.object) return false;
        break;
      case Edit::Kind::Aliased:
        if (a->second.object != b->second.object || a->second.second_generation != b->second.second_generation)
          return false;
        break;
      case Edit::Kind::Deleted: break;
    }
  }
  return true;
}

Document Document::new_empty() {
  Document d = detail::make_handle(nullptr);
  d.version = "1.7";
  d.decode_limit = kMaxDecodeLimit;
  d.next_number = 1;
  Dictionary pages;
  pages.set("Type", Object::name("Pages"));
  pages.set("Kids", Object(Array{}));
  pages.set("Count", Object(0));
  const std::uint32_t pages_number = d.add_object(Object(std::move(pages)));
  Dictionary catalog;
  catalog.set("Type", Object::name("Catalog"));
  catalog.set("Pages", Object::reference(pages_number, 0));
  const std::uint32_t catalog_number = d.add_object(Object(std::move(catalog)));
  d.trailer.set("Root", Object::reference(catalog_number, 0));
  return d;
}

// ---------------------------------------------------------------- absorbing an edited copy

namespace {

std::uint16_t file_generation(const Document& d, std::uint32_t n) {
  if (const Edit* e = d.find_edit(n)) return e->generation;
  auto x = d.xref_entry(n);
  return x && !x->is_compressed() ? x->generation : 0;
}

}  // namespace

std::expected<void, Error> Document::absorb_changes(Document& base, const Document& edited) {
  const std::vector<std::uint32_t> base_numbers = base.object_numbers();
  const std::vector<std::uint32_t> edited_numbers = edited.object_numbers();
  Document base_snap = base.snapshot();
  Document edited_snap = edited.snapshot();
  auto has = [](const std::vector<std::uint32_t>& v, std::uint32_t n) { return std::binary_search(v.begin(), v.end(), n); };

  std::vector<std::uint32_t> removed;
  for (std::uint32_t n : base_numbers)
    if (!has(edited_numbers, n)) removed.push_back(n);

  std::vector<std::uint32_t> changed;
  for (std::uint32_t n : edited_numbers) {
    const std::uint16_t g = file_generation(edited, n);
    bool differs = false;
    if (!has(base_numbers, n) || file_generation(base, n) != g ||
        base.generation_disagreement(n, g) != edited.generation_disagreement(n, g)) {
      differs = true;
    } else {
      auto a = base_snap.object_bounded(n, g);
      if (!a) return std::unexpected(std::move(a.error()));
      auto b = edited_snap.object_bounded(n, g);
      if (!b) return std::unexpected(std::move(b.error()));
      differs = !(*a)->eq(**b);
    }
    if (differs) changed.push_back(n);
  }
  // Members of object streams that are removed or changed.
  std::vector<std::uint32_t> extra;
  for (std::uint32_t n : edited_numbers) {
    if (std::binary_search(changed.begin(), changed.end(), n)) continue;
    auto e = base.xref_entry(n);
    if (e && e->is_compressed() &&
        (std::binary_search(removed.begin(), removed.end(), e->stream) ||
         std::binary_search(changed.begin(), changed.end(), e->stream)))
      extra.push_back(n);
  }
  if (!extra.empty()) {
    changed.insert(changed.end(), extra.begin(), extra.end());
    std::sort(changed.begin(), changed.end());
  }

  for (std::uint32_t n : removed) base.delete_object(n, file_generation(base, n));
  Document fresh = edited.snapshot();
  for (std::uint32_t n : changed) {
    const std::uint16_t g = file_generation(edited, n);
    auto o = fresh.object_bounded(n, g);
    if (!o) return std::unexpected(std::move(o.error()));
    Object copy = (*o)->clone();
    if (auto other = edited.generation_disagreement(n, g)) {
      SharedObject shared = make_shared_object(base.adopt_object(std::move(copy)));
      base.edits_mut([&](EditsMap& m) { m.insert_or_assign(n, Edit::aliased(g, *other, std::move(shared))); });
      if (n >= base.next_number) base.next_number = n == kExhausted ? kExhausted : n + 1;
    } else {
      base.store_object(n, g, std::move(copy));
    }
  }
  base.trailer = edited.trailer;
  return {};
}

}  // namespace sarnitex::cos
