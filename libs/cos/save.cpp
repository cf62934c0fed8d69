// The saving entry, the security checks and the object encryption of
// saving, the modification date, the file identifier, and the incremental
// update.
#include "cos/save.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "cos/parser.hpp"
#include "cos/security.hpp"
#include "cos/writer.hpp"
#include "support/numeric.hpp"

namespace sarnitex::cos {

namespace {

// The handler that writing uses: the new one after a security change.
const crypt::SecurityHandler* write_handler(const Document& document) {
  return document.security_changed ? document.new_security.get() : document.security.get();
}

Error embedded_files_refusal(std::string_view reason) {
  return Error::unsupported_security(
      fmt::format("{} without the password of the document's embedded files: open it with the password", reason));
}

}  // namespace

void collect_references(const Object& object, std::vector<ObjectId>& out) {
  switch (object.type()) {
    case Object::Type::Reference: out.push_back(*object.as_reference()); break;
    case Object::Type::Array:
      for (const auto& e : *object.as_array()) collect_references(e, out);
      break;
    case Object::Type::Dictionary:
    case Object::Type::Stream:
      for (const auto& e : object.dictionary_or_stream_dictionary()->entries()) collect_references(e.value, out);
      break;
    default: break;
  }
}

std::uint64_t fnv1a64(ByteView bytes, std::uint64_t hash) {
  for (std::uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3ull;
  return hash;
}

// ---------------------------------------------------------------- the written catalog

Error no_catalog_to_save() {
  return Error::syntax("the document has no catalog to save: its /Root does not name a dictionary; nothing was written",
                       0);
}

Error written_root_mismatch() {
  return Error::syntax("the written trailer's /Root does not lead to the document's catalog; nothing was written", 0);
}

namespace {

std::optional<Bytes> read_back(const ByteSink& out, std::uint64_t from, std::uint64_t to) {
  if (to < from || to > out.size()) return std::nullopt;
  Bytes bytes(static_cast<std::size_t>(to - from));
  if (!out.read_back(from, bytes)) return std::nullopt;
  return bytes;
}

// The member text of an object stream read back from its written bytes.
std::optional<Bytes> written_member(ByteView object_bytes, std::uint32_t number, std::uint32_t index,
                                    std::size_t length) {
  auto container = read_indirect_object(object_bytes, Buffer{}, 0, no_length_resolver, nullptr);
  if (!container || !container->object.as_stream()) return std::nullopt;
  const Stream& s = *container->object.as_stream();
  auto data = s.decoded(Document::kMaxDecodeLimit);
  const std::int64_t first = s.dictionary.get_integer("First").value_or(-1);
  if (!data || first < 0) return std::nullopt;
  Lexer lx(*data);
  for (std::uint32_t i = 0; i <= index; ++i) {
    auto a = parse_object(lx);
    auto b = parse_object(lx);
    if (!a || !b || !a->as_integer() || !b->as_integer()) return std::nullopt;
    if (i < index) continue;
    const std::int64_t at = first + *b->as_integer();
    if (*a->as_integer() != number || *b->as_integer() < 0 || static_cast<std::uint64_t>(at) > data->size())
      return std::nullopt;
    const std::size_t n = std::min<std::size_t>(length, data->size() - static_cast<std::size_t>(at));
    return Bytes(data->begin() + at, data->begin() + at + static_cast<std::ptrdiff_t>(n));
  }
  return std::nullopt;
}

}  // namespace

bool opens_as_catalog(const Object& root) {
  const Dictionary* d = root.as_dictionary();
  return d && (d->get_name("Type") == std::optional<std::string_view>("Catalog") || d->get("Pages"));
}

namespace {

// Opens the whole written output again. A file that needs a password to be
// opened cannot be checked this way and passes.
bool reopens_with_root(const ByteSink& out, ObjectId root) {
  auto bytes = read_back(out, 0, out.size());
  if (!bytes) return false;
  auto reopened = Document::open(std::make_shared<const Bytes>(std::move(*bytes)), std::nullopt,
                                 Document::kMaxDecodeLimit);
  if (!reopened) return reopened.error().kind() == Error::Kind::PasswordRequired;
  return trailer_root(reopened->trailer) == std::optional<ObjectId>(root);
}

}  // namespace

std::expected<void, Error> check_written_root(const ByteSink& out, std::uint64_t trailer_at, bool stream_section,
                                              ObjectId root, const std::optional<WrittenCatalog>& catalog,
                                              bool reopen) {
  if (reopen && !reopens_with_root(out, root)) return std::unexpected(written_root_mismatch());
  auto tail = read_back(out, trailer_at, out.size());
  if (!tail) return std::unexpected(written_root_mismatch());
  std::optional<Dictionary> trailer;
  if (stream_section) {
    auto x = read_indirect_object(*tail, Buffer{}, 0, no_length_resolver, nullptr);
    if (x && x->object.as_stream()) trailer = x->object.as_stream()->dictionary;
  } else {
    Lexer lx(*tail);
    if (auto d = parse_object(lx); d && d->as_dictionary()) trailer = *d->as_dictionary();
  }
  if (!trailer || trailer_root(*trailer) != std::optional<ObjectId>(root)) return std::unexpected(written_root_mismatch());
  if (!catalog) return {};
  auto bytes = read_back(out, catalog->offset, catalog->end);
  if (!bytes) return std::unexpected(written_root_mismatch());
  if (catalog->index) {
    bytes = written_member(*bytes, root.number, *catalog->index, catalog->text.size());
    if (!bytes) return std::unexpected(written_root_mismatch());
  }
  if (*bytes != catalog->text) return std::unexpected(written_root_mismatch());
  return {};
}

// ---------------------------------------------------------------- shared rules

std::expected<void, Error> Document::check_save_security() const {
  if (!security || !security->file_key().empty()) return {};
  if (security_changed || !trailer.get("Encrypt")) return std::unexpected(embedded_files_refusal("the document's security can't change"));
  for (const auto& [number, edit] : *edits) {
    if (edit.kind == Edit::Kind::Deleted || !edit.object) continue;
    if (const Stream* s = edit.object->as_stream(); s && stream_left_encrypted(s->dictionary))
      return std::unexpected(embedded_files_refusal("an edited or added embedded file can't be encrypted"));
  }
  return {};
}

void Document::stamp_mod_date(const SaveOptions& options) {
  if (!options.mod_date) return;
  const Object date = Object::string(*options.mod_date, false);
  Object* info = trailer.get_mut("Info");
  if (!info) {
    Dictionary fresh;
    fresh.set("ModDate", date);
    const std::uint32_t n = add_object(Object(std::move(fresh)));
    trailer.set("Info", Object::reference(n, 0));
    return;
  }
  if (auto ref = info->as_reference()) {
    auto loaded = object(ref->number, ref->generation);
    if (!loaded) return;
    Object copy = (**loaded).clone();
    if (Dictionary* d = copy.as_dictionary()) d->set("ModDate", date);
    else if (Stream* s = copy.as_stream()) s->dictionary.set("ModDate", date);
    else return;
    // A document that does not contain the object refuses the replacement: nothing changes.
    (void)replace_object(*ref, std::move(copy));
    return;
  }
  // A direct dictionary (which PDF does not allow, but which is read): the
  // date goes into it, keeping its other entries.
  if (Dictionary* d = info->as_dictionary()) d->set("ModDate", date);
}

Object Document::encrypt_for_save(std::uint32_t old_number, std::uint32_t new_number, std::uint16_t new_generation,
                                  Object object) const {
  const crypt::SecurityHandler* handler = write_handler(*this);
  if (!handler) return object;
  const std::optional<std::uint32_t> dictionary_number = security_changed ? new_encrypt_object : encrypt_object;
  if (dictionary_number && *dictionary_number == old_number) return object;
  if (!security_changed && !find_edit(old_number) &&
      std::binary_search(plain_objects->begin(), plain_objects->end(), old_number))
    return object;
  return crypt_object(*this, *handler, std::move(object), new_number, new_generation,
                      security_changed ? CryptMode::EncryptNew : CryptMode::EncryptCurrent);
}

void ensure_file_id(Dictionary& trailer, std::uint64_t seed, ByteView data) {
  if (const Object* id = trailer.get("ID")) {
    if (const Array* a = id->as_array(); a && a->size() == 2) return;
  }
  trailer.set("ID", make_file_id(data, seed));
}

// ---------------------------------------------------------------- incremental update

namespace {

// New objects (numbers free or absent in the source) that nothing reachable
// from the trailer or from an edited existing object references.
std::set<std::uint32_t> unreferenced_new_objects(const Document& work) {
  std::set<std::uint32_t> candidates;
  std::vector<ObjectId> refs;
  for (const auto& [number, edit] : *work.edits) {
    if (edit.kind == Edit::Kind::Deleted) continue;
    const auto entry = work.xref_entry(number);
    if (!entry || entry->is_free()) candidates.insert(number);
  }
  for (const auto& e : work.trailer.entries()) collect_references(e.value, refs);
  for (const auto& [number, edit] : *work.edits) {
    if (edit.kind == Edit::Kind::Deleted || !edit.object) continue;
    const auto entry = work.xref_entry(number);
    if (entry && !entry->is_free()) collect_references(*edit.object, refs);
  }
  while (!refs.empty() && !candidates.empty()) {
    const ObjectId ref = refs.back();
    refs.pop_back();
    if (candidates.erase(ref.number) == 0) continue;
    const Edit* edit = work.find_edit(ref.number);
    if (edit && edit->object) collect_references(*edit->object, refs);
  }
  return candidates;
}

std::expected<void, Error> incremental_update(const Document& document, const SaveOptions& options, ByteSink& out) {
  Document work = document;
  work.stamp_mod_date(options);

  // The catalog the trailer names stays where it is unless it was edited.
  const std::optional<ObjectId> root = trailer_root(work.trailer);
  if (!root || !work.object_or_null(root->number, root->generation)->as_dictionary())
    return std::unexpected(no_catalog_to_save());

  const ByteView source = work.source_view();
  const bool add_line_feed = source.empty() || (source.back() != '\n' && source.back() != '\r');
  const XrefSectionRecord newest = work.xref_sections->back();
  std::uint64_t base = source.size() + (add_line_feed ? 1 : 0);
  if (newest.relative_to_header) base = support::saturating_sub(base, work.header_offset);

  const std::set<std::uint32_t> left_out =
      options.drop_unreferenced_new_objects ? unreferenced_new_objects(work) : std::set<std::uint32_t>{};

  out.write(source);
  if (add_line_feed) out.write(support::as_bytes("\n"));
  // Offsets written in the update: base plus the position in the appended text.
  const std::uint64_t appended = out.size();
  auto offset_now = [&] { return base + (out.size() - appended); };

  Bytes scratch;
  XrefStreamEntries entries;
  std::optional<WrittenCatalog> catalog;
  for (const auto& [number, edit] : *work.edits) {
    if (edit.kind == Edit::Kind::Deleted) {
      entries.insert_or_assign(number, XrefEntry::free(edit.generation));
      continue;
    }
    if (left_out.contains(number) || !edit.object) {
      entries.insert_or_assign(number, XrefEntry::free(edit.generation));
      continue;
    }
    const std::uint64_t at = out.size();
    entries.insert_or_assign(number, XrefEntry::in_use(offset_now(), edit.generation));
    const Object written = work.encrypt_for_save(number, number, edit.generation, edit.object->clone());
    write_indirect_object(number, edit.generation, written, out, scratch);
    if (number == root->number) catalog = WrittenCatalog{at, out.size(), std::nullopt, scratch};
  }
  // An edited catalog must be written, and listed where it was written.
  if (work.find_edit(root->number)) {
    const auto e = entries.find(root->number);
    if (!catalog || e == entries.end() || !e->second.is_in_use() ||
        e->second.offset != base + (catalog->offset - appended))
      return std::unexpected(written_root_mismatch());
  }

  Dictionary trailer = work.trailer;
  if (!write_handler(work)) ensure_file_id(trailer, options.id_seed, source);
  trailer.set("Prev", Object(static_cast<std::int64_t>(std::min<std::uint64_t>(newest.offset, INT64_MAX))));
  std::uint32_t size = work.next_number;
  if (const Object* old_size = work.trailer.get("Size")) {
    if (auto v = integral_value(*old_size))
      size = std::max(size, static_cast<std::uint32_t>(std::clamp<std::int64_t>(*v, 0, 0xFFFFFFFFll)));
  }

  std::uint64_t trailer_at = out.size();
  scratch.clear();
  if (newest.is_stream) {
    write_xref_stream(scratch, offset_now(), trailer, std::move(entries), size);
  } else {
    trailer.set("Size", Object(static_cast<std::int64_t>(size)));
    const std::uint64_t section = offset_now();
    XrefTableEntries table;
    for (const auto& [number, e] : entries)
      table.emplace(number, XrefTableEntry{e.is_in_use() ? e.offset : 0, e.generation, e.is_in_use()});
    write_xref_table(scratch, table, false);
    append(scratch, "trailer\n");
    trailer_at += scratch.size();
    write_dictionary(trailer, scratch);
    append(scratch, fmt::format("\nstartxref\n{}\n%%EOF\n", section));
  }
  out.write(scratch);
  return check_written_root(out, trailer_at, newest.is_stream, *root, catalog,
                            !opens_as_catalog(*work.object_or_null(root->number, root->generation)));
}

}  // namespace

std::expected<void, Error> write_objects_and_xref(const Document& document, const SaveOptions& options,
                                                  ByteSink& out) {
  if (document.decode_limit < Document::kMaxDecodeLimit) return std::unexpected(Error::read_only_decode_limit());
  if (auto ok = document.check_save_security(); !ok) return std::unexpected(std::move(ok.error()));
  if (document.xref_sections->empty() || document.security_changed || document.needs_full_rewrite())
    return document.save(options, out);
  return incremental_update(document, options, out);
}

std::expected<Bytes, Error> write_objects_and_xref(const Document& document, const SaveOptions& options) {
  Bytes out;
  MemorySink sink(out);
  if (auto r = write_objects_and_xref(document, options, sink); !r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace sarnitex::cos
