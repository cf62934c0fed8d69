// The full rewrite: the reachability walk from the trailer, renumbering
// from 1 in walk order, optional object streams, and the new trailer.
#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "cos/save.hpp"
#include "cos/writer.hpp"
#include "crypt/security.hpp"
#include "support/utf8.hpp"

namespace sarnitex::cos {

namespace {

constexpr std::uint32_t kExhausted = 0xFFFFFFFFu;

Error too_many_objects() { return Error::syntax("too many objects to save", 0); }

const crypt::SecurityHandler* write_handler(const Document& document) {
  return document.security_changed ? document.new_security.get() : document.security.get();
}

bool weak_method(crypt::CryptMethod m) { return m == crypt::CryptMethod::V2 || m == crypt::CryptMethod::AESV2; }

// The first three characters of the header version, raised to 1.5 for
// object streams.
std::string header_version(const std::string& version, bool object_streams) {
  std::size_t end = 0;
  for (int chars = 0; chars < 3 && end < version.size(); ++chars) {
    const auto b = static_cast<std::uint8_t>(version[end]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    end = std::min(version.size(), end + len);
  }
  std::string v = version.substr(0, end);
  if (object_streams && v < std::string("1.5")) v = "1.5";
  return v;
}

void put_be64(Bytes& out, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// An object stream or cross-reference stream of the file as read. Its
// contents name objects by their old numbers, so a copy in the rewritten
// file (reached through a damaged reference) would contradict the new
// numbering for any reader that rebuilds the file from its objects.
bool old_file_structure(const Object& object) {
  const Stream* s = object.as_stream();
  if (!s) return false;
  const auto type = s->dictionary.get_name("Type");
  return type == std::optional<std::string_view>("ObjStm") || type == std::optional<std::string_view>("XRef");
}

std::uint64_t random_u64() {
  const crypt::Seed seed = crypt::Seed::random();
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | seed.bytes()[static_cast<std::size_t>(i)];
  return v;
}

}  // namespace

bool is_trailer_control_key(std::string_view key) {
  static constexpr std::string_view kKeys[] = {"W",    "ID",     "Info",   "Prev",    "Root",    "Size",       "Type",
                                               "Index", "Filter", "Length", "Encrypt", "XRefStm", "DecodeParms"};
  return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
}

Object renumber_references(const Object& object, const RenumberMap& map) {
  switch (object.type()) {
    case Object::Type::Reference: {
      if (auto n = map.find(*object.as_reference())) return Object::reference(*n, 0);
      return Object();
    }
    case Object::Type::Array: {
      Array out;
      out.reserve(object.as_array()->size());
      for (const auto& e : *object.as_array()) out.push_back(renumber_references(e, map));
      return Object(std::move(out));
    }
    case Object::Type::Dictionary: {
      Dictionary out;
      out.reserve(object.as_dictionary()->size());
      for (const auto& e : object.as_dictionary()->entries()) out.set(e.key, renumber_references(e.value, map));
      return Object(std::move(out));
    }
    case Object::Type::Stream: {
      const Stream& s = *object.as_stream();
      Dictionary dict;
      dict.reserve(s.dictionary.size());
      for (const auto& e : s.dictionary.entries()) dict.set(e.key, renumber_references(e.value, map));
      return Object(Stream(std::move(dict), s.buffer, s.start, s.end));
    }
    default: return object;
  }
}

// ---------------------------------------------------------------- the walk

std::expected<ReachableObjects, Error> Document::collect_reachable(const Dictionary& trailer_in, bool hold_objects) {
  ReachableObjects result;
  std::deque<ObjectId> queue;
  std::vector<ObjectId> found;
  // Loads are grouped by object stream: the queued references into each
  // stream, and objects loaded ahead of their turn while their stream was
  // decoded. Bulk loading keeps few decoded streams, so a walk that
  // alternates between streams would otherwise decode one per object.
  std::unordered_map<std::uint32_t, std::vector<ObjectId>> queued_in_stream;
  // Each with the size charged to kLoadAheadBudget for it.
  std::unordered_map<std::uint64_t, std::pair<SharedObject, std::uint64_t>> ahead;
  std::uint64_t ahead_total = 0;
  auto key = [](ObjectId id) { return (std::uint64_t{id.number} << 16) | id.generation; };
  auto container_of = [&](std::uint32_t number) -> std::optional<std::uint32_t> {
    if (find_edit(number)) return std::nullopt;
    const auto x = xref_entry(number);
    if (!x || !x->is_compressed()) return std::nullopt;
    return x->stream;
  };
  auto enqueue = [&](ObjectId ref) {
    queue.push_back(ref);
    if (auto c = container_of(ref.number)) queued_in_stream[*c].push_back(ref);
  };
  auto enqueue_inside = [&](const Object& o) {
    found.clear();
    collect_references(o, found);
    for (const ObjectId& ref : found) enqueue(ref);
  };
  // Loads the other queued members of `container` while it is decoded.
  auto load_ahead = [&](std::uint32_t container, ObjectId loaded) {
    auto it = queued_in_stream.find(container);
    if (it == queued_in_stream.end()) return;
    std::vector<ObjectId> members = std::move(it->second);
    queued_in_stream.erase(it);
    for (const ObjectId& ref : members) {
      if (ahead_total >= kLoadAheadBudget) break;
      if (key(ref) == key(loaded) || result.renumbering.find(ref) || ahead.contains(key(ref))) continue;
      SharedObject obj = object_or_null_unchecked(ref.number, ref.generation);
      const std::uint64_t charged = std::min(estimated_size(*obj, source.get()), kLoadAheadBudget);
      ahead_total += charged;
      ahead.emplace(key(ref), std::pair{std::move(obj), charged});
    }
  };
  for (std::string_view k : {"Root", "Info", "Encrypt"}) {
    if (const Object* v = trailer_in.get(k); v && v->as_reference()) enqueue(*v->as_reference());
  }
  if (const Object* e = trailer_in.get("Encrypt"); e && e->as_dictionary()) enqueue_inside(*e);
  for (const auto& entry : trailer_in.entries())
    if (!is_trailer_control_key(entry.key)) enqueue_inside(entry.value);

  std::uint64_t held_total = 0;
  while (!queue.empty()) {
    const ObjectId ref = queue.front();
    queue.pop_front();
    if (result.renumbering.find(ref)) continue;
    SharedObject obj;
    if (auto it = ahead.find(key(ref)); it != ahead.end()) {
      obj = std::move(it->second.first);
      ahead_total -= std::min(ahead_total, it->second.second);
      ahead.erase(it);
    } else {
      obj = object_or_null_unchecked(ref.number, ref.generation);
      if (auto c = container_of(ref.number)) load_ahead(*c, ref);
    }
    if (obj->is_null() || old_file_structure(*obj)) continue;
    std::uint16_t generation = 0;
    if (const Edit* e = find_edit(ref.number)) {
      generation = e->generation;
    } else if (auto x = xref_entry(ref.number); x && !x->is_compressed()) {
      generation = x->generation;
    }
    const ObjectId current{ref.number, generation};
    if (auto c = result.renumbering.find(current)) {
      result.renumbering.insert(ref, *c);
      continue;
    }
    if (result.walk.size() >= kExhausted) return std::unexpected(too_many_objects());
    const auto c = static_cast<std::uint32_t>(result.walk.size() + 1);
    result.renumbering.insert(ref, c);
    result.renumbering.insert(current, c);
    result.walk.push_back(WalkItem{ref.number, generation, obj->as_stream() != nullptr});
    enqueue_inside(*obj);
    if (hold_objects) {
      const std::uint64_t size = estimated_size(*obj, source.get());
      if (size <= kHeldObjectsBudget && held_total + size <= kHeldObjectsBudget) {
        held_total += size;
        result.held.push_back(std::move(obj));
      } else {
        result.held.push_back(nullptr);
      }
    }
  }
  if (!hold_objects) result.held.assign(result.walk.size(), nullptr);
  return result;
}

std::expected<std::vector<std::uint32_t>, Error> Document::reachable_object_numbers() const {
  Document work = snapshot();
  const Dictionary t = work.trailer;
  auto reach = work.collect_reachable(t, false);
  if (!reach) return std::unexpected(std::move(reach.error()));
  std::vector<std::uint32_t> out;
  out.reserve(reach->walk.size());
  for (const auto& item : reach->walk) out.push_back(item.number);
  return out;
}

std::expected<SharedObject, Error> Document::reread_for_save(std::uint32_t old_number, std::uint16_t generation,
                                                             bool is_stream, const SharedObject& held) {
  if (held) return held;
  auto r = object_bounded(old_number, generation);
  if (!r) return std::unexpected(std::move(r.error()));
  if ((*r)->is_null() || ((*r)->as_stream() != nullptr) != is_stream)
    return std::unexpected(
        Error::syntax(fmt::format("object {} read differently while saving; nothing was written", old_number), 0));
  return r;
}

// ---------------------------------------------------------------- object streams

std::expected<void, Error> flush_object_stream(ObjectStreamBuild& build, const Document& working,
                                               std::uint32_t& next_free, XrefStreamEntries& entries, ByteSink& out) {
  if (build.count == 0) return {};
  if (next_free == kExhausted) return std::unexpected(too_many_objects());
  // The header goes in front of the body in place: no second copy of the body.
  Bytes data = std::move(build.body);
  data.insert(data.begin(), build.header.begin(), build.header.end());
  Dictionary dict;
  dict.set("Type", Object::name("ObjStm"));
  dict.set("N", Object(static_cast<std::int64_t>(build.count)));
  dict.set("First", Object(static_cast<std::int64_t>(build.header.size())));
  Stream stream = Stream(std::move(dict), nullptr, 0, 0).set_flate_data(data);
  data = Bytes();
  entries.insert_or_assign(next_free, XrefEntry::in_use(out.size(), 0));
  const Object written = working.encrypt_for_save(kExhausted, next_free, 0, Object(std::move(stream)));
  Bytes scratch;
  write_indirect_object(next_free, 0, written, out, scratch);
  ++next_free;
  build = ObjectStreamBuild{};
  return {};
}

// ---------------------------------------------------------------- the trailer

Dictionary build_rewrite_trailer(Document& working, const Dictionary& old_trailer, const RenumberMap& map,
                                 const SaveOptions& options, const ByteSink& written) {
  Dictionary t;
  if (!map.empty()) {
    for (std::string_view key : {"Root", "Info", "Encrypt"}) {
      const Object* v = old_trailer.get(key);
      if (!v || !v->as_reference()) continue;
      if (auto n = map.find(*v->as_reference())) t.set(key, Object::reference(*n, 0));
    }
  }
  if (const Object* e = old_trailer.get("Encrypt"); e && e->as_dictionary())
    t.set("Encrypt", renumber_references(*e, map));

  if (const Object* id = old_trailer.get("ID")) {
    std::vector<ObjectId> refs;
    collect_references(*id, refs);
    if (id->as_array() && refs.empty()) {
      t.set("ID", *id);
    } else {
      SharedObject value = working.resolve(*id);
      Array out;
      if (const Array* a = value->as_array()) {
        for (std::size_t i = 0; i < a->size() && i < 2; ++i) {
          SharedObject element = working.resolve((*a)[i]);
          if (const String* s = element->as_string()) out.emplace_back(*s);
          else out.push_back(Object::string("", true));
        }
      }
      t.set("ID", Object(std::move(out)));
    }
  }
  for (const auto& entry : old_trailer.entries())
    if (!is_trailer_control_key(entry.key)) t.set(entry.key, renumber_references(entry.value, map));

  const bool encrypted = write_handler(working) != nullptr;
  if (!encrypted) ensure_file_id(t, options.id_seed, working.source_view());

  if (working.new_identifier) {
    const std::uint64_t k = options.id_salt ? fnv1a64(*options.id_salt) : random_u64();
    Bytes prefix;
    put_be64(prefix, k);
    prefix.push_back(0);
    put_be64(prefix, options.id_seed);
    put_be64(prefix, written.size());
    // Both hashes over the output so far, read back a piece at a time.
    std::uint64_t h1 = fnv1a64(prefix);
    prefix[8] = 1;
    std::uint64_t h2 = fnv1a64(prefix);
    Bytes piece;
    for (std::uint64_t at = 0; at < written.size();) {
      piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(written.size() - at, 1u << 20)));
      if (!written.read_back(at, piece)) break;
      h1 = fnv1a64(piece, h1);
      h2 = fnv1a64(piece, h2);
      at += piece.size();
    }
    Bytes id;
    put_be64(id, h1);
    put_be64(id, h2);
    const Object fresh = Object::string(support::as_chars(id), true);
    if (encrypted) {
      Object first = Object::string("", true);
      if (const Object* current = t.get("ID"); current && current->as_array() && !current->as_array()->empty()) {
        if (const String* s = current->as_array()->front().as_string()) first = Object(*s);
      }
      t.set("ID", Object(Array{std::move(first), fresh}));
    } else {
      t.set("ID", Object(Array{fresh, fresh}));
    }
  }
  return t;
}

// ---------------------------------------------------------------- the rewrite

std::expected<Bytes, Error> Document::save(const SaveOptions& options) const {
  Bytes out;
  MemorySink sink(out);
  if (auto r = save(options, sink); !r) return std::unexpected(std::move(r.error()));
  return out;
}

std::expected<void, Error> Document::save(const SaveOptions& options, ByteSink& out) const {
  if (decode_limit < kMaxDecodeLimit) return std::unexpected(Error::read_only_decode_limit());
  if (auto ok = check_save_security(); !ok) return std::unexpected(std::move(ok.error()));
  if (security && security->file_key().empty()) {
    bool weak = weak_method(security->string_method()) || weak_method(security->stream_method()) ||
                weak_method(security->embedded_file_method());
    for (const auto& [name, method] : security->params().crypt_filters) weak = weak || weak_method(method);
    if (weak)
      return std::unexpected(Error::unsupported_security(
          "the embedded files are encrypted and the document was opened without their password: open it with the "
          "password to save it in full"));
  }

  Document work = snapshot();
  work.stamp_mod_date(options);
  const Dictionary old_trailer = work.trailer;
  auto reached = work.collect_reachable(old_trailer, true);
  if (!reached) return std::unexpected(std::move(reached.error()));
  ReachableObjects& reach = *reached;
  const crypt::SecurityHandler* handler = write_handler(work);
  const bool object_streams = options.use_object_streams;

  // The new number of the catalog that the written trailer must name.
  std::optional<std::uint32_t> root;
  if (auto old_root = trailer_root(old_trailer)) root = reach.renumbering.find(*old_root);
  if (!root) return std::unexpected(no_catalog_to_save());
  std::optional<WrittenCatalog> catalog;
  bool root_opens_as_catalog = true;

  Bytes scratch;
  append(scratch, fmt::format("%PDF-{}\n", header_version(version, object_streams)));
  append(scratch, "%\xE2\xE3\xCF\xD3\n");
  out.write(scratch);

  // New numbers of the objects that stay out of object streams besides the
  // streams: what /Encrypt reaches, and the catalog of an encrypted file.
  std::unordered_set<std::uint32_t> kept_out;
  if (object_streams) {
    if (const Object* e = old_trailer.get("Encrypt")) {
      std::vector<ObjectId> pending;
      collect_references(*e, pending);
      while (!pending.empty()) {
        const ObjectId ref = pending.back();
        pending.pop_back();
        auto c = reach.renumbering.find(ref);
        if (!c || !kept_out.insert(*c).second) continue;
        SharedObject o = reach.held[*c - 1];
        if (!o) o = work.object_or_null_unchecked(ref.number, ref.generation);
        collect_references(*o, pending);
      }
    }
    if (handler) kept_out.insert(*root);
  }

  XrefStreamEntries entries;
  std::vector<std::size_t> packed;  // walk positions of objects for object streams
  for (std::size_t i = 0; i < reach.walk.size(); ++i) {
    const WalkItem& item = reach.walk[i];
    const auto c = static_cast<std::uint32_t>(i + 1);
    if (object_streams && !item.is_stream && !kept_out.contains(c)) {
      packed.push_back(i);
      continue;
    }
    auto obj = work.reread_for_save(item.number, item.generation, item.is_stream, reach.held[i]);
    if (!obj) return std::unexpected(std::move(obj.error()));
    if (c == *root && !(*obj)->as_dictionary()) return std::unexpected(no_catalog_to_save());
    if (c == *root) root_opens_as_catalog = opens_as_catalog(**obj);
    Object written = handler ? renumber_references(work.encrypt_for_save(item.number, c, 0, (*obj)->clone()),
                                                   reach.renumbering)
                             : renumber_references(**obj, reach.renumbering);
    obj->reset();
    reach.held[i].reset();
    const std::uint64_t at = out.size();
    entries.insert_or_assign(c, XrefEntry::in_use(at, 0));
    write_indirect_object(c, 0, written, out, scratch);
    if (c == *root) catalog = WrittenCatalog{at, out.size(), std::nullopt, scratch};
  }
  if (reach.walk.size() >= kExhausted) return std::unexpected(too_many_objects());
  auto next_free = static_cast<std::uint32_t>(reach.walk.size() + 1);

  if (object_streams) {
    ObjectStreamBuild build;
    std::optional<std::uint32_t> catalog_stream;  // the object stream the catalog went into
    auto flush = [&]() -> std::expected<void, Error> {
      const std::uint32_t number = next_free;
      if (auto f = flush_object_stream(build, work, next_free, entries, out); !f) return f;
      if (catalog_stream == number && next_free != number) {
        catalog->offset = entries.at(number).offset;
        catalog->end = out.size();
      }
      return {};
    };
    for (std::size_t i : packed) {
      const WalkItem& item = reach.walk[i];
      const auto c = static_cast<std::uint32_t>(i + 1);
      auto obj = work.reread_for_save(item.number, item.generation, false, reach.held[i]);
      if (!obj) return std::unexpected(std::move(obj.error()));
      if (c == *root && !(*obj)->as_dictionary()) return std::unexpected(no_catalog_to_save());
      if (c == *root) root_opens_as_catalog = opens_as_catalog(**obj);
      scratch.clear();
      write_object(renumber_references(**obj, reach.renumbering), scratch);
      obj->reset();
      reach.held[i].reset();
      if (build.count > 0 && build.body.size() + scratch.size() > kObjectStreamBodyLimit - 1) {
        if (auto f = flush(); !f) return std::unexpected(std::move(f.error()));
      }
      append(build.header, fmt::format("{} {} ", c, build.body.size()));
      build.body.insert(build.body.end(), scratch.begin(), scratch.end());
      build.body.push_back('\n');
      entries.insert_or_assign(c, XrefEntry::compressed(next_free, build.count));
      if (c == *root) {
        catalog = WrittenCatalog{0, 0, build.count, scratch};
        catalog_stream = next_free;
      }
      ++build.count;
      if (build.count == kMaxObjectStreamMembers || build.body.size() >= kObjectStreamBodyLimit) {
        if (auto f = flush(); !f) return std::unexpected(std::move(f.error()));
      }
    }
    if (auto f = flush(); !f) return std::unexpected(std::move(f.error()));
  }
  reach.held = {};

  // The catalog's cross-reference entry must lead where it was written.
  const XrefEntry* root_entry = entries.contains(*root) ? &entries.at(*root) : nullptr;
  const bool entry_agrees =
      catalog && root_entry &&
      (catalog->index ? root_entry->is_compressed() && root_entry->index() == *catalog->index &&
                            entries.contains(root_entry->stream) &&
                            entries.at(root_entry->stream).offset == catalog->offset
                      : root_entry->is_in_use() && root_entry->offset == catalog->offset);
  if (!entry_agrees) return std::unexpected(written_root_mismatch());

  Dictionary trailer = build_rewrite_trailer(work, old_trailer, reach.renumbering, options, out);
  std::uint64_t trailer_at = out.size();
  scratch.clear();
  if (object_streams) {
    write_xref_stream(scratch, out.size(), trailer, std::move(entries), next_free);
  } else {
    trailer.set("Size", Object(static_cast<std::int64_t>(reach.walk.size()) + 1));
    const std::uint64_t section = out.size();
    XrefTableEntries table;
    for (const auto& [number, e] : entries) table.emplace_hint(table.end(), number, XrefTableEntry{e.offset, 0, true});
    write_xref_table(scratch, table, true);
    append(scratch, "trailer\n");
    trailer_at = section + scratch.size();
    write_dictionary(trailer, scratch);
    append(scratch, fmt::format("\nstartxref\n{}\n%%EOF\n", section));
  }
  out.write(scratch);
  return check_written_root(out, trailer_at, object_streams, ObjectId{*root, 0}, catalog, !root_opens_as_catalog);
}

}  // namespace sarnitex::cos
