// Generic object resolution: a reference becomes a value of the requested
// kind, a reference to follow, or nothing. In-file objects are read at their
// offset with one repair of the table and one retry per document; compressed
// objects are read from their object stream's decoded data through the
// member table that the document caches.
#include "maldrin_syntax/resolve.hpp"

#include <stdexcept>

namespace sarnitex::maldrin_syntax {

// ---------------------------------------------------------------- header helpers

std::optional<SyntaxObjRef> SyntaxReader::parse_reference_object(std::uint32_t number,
                                                                 std::uint32_t generation) const {
  SyntaxReader r = *this;
  auto id = r.parse_object_id();
  if (!id || id->number != number || id->generation != generation) return std::nullopt;
  r.skip_whitespace_and_comments();
  return r.parse_ref();
}

std::optional<SyntaxObjRef> SyntaxReader::parse_object_header_lenient() {
  {
    SyntaxReader r = *this;
    if (auto id = r.parse_object_id()) {
      *this = r;
      return id;
    }
  }
  SyntaxReader r = *this;
  auto number = r.parse_number<std::int32_t>();
  if (!number) return std::nullopt;
  r.skip_whitespace_and_comments();
  if (!r.skip_number()) return std::nullopt;
  r.skip_whitespace_and_comments();
  if (!r.match_literal("obj")) return std::nullopt;
  *this = r;
  return SyntaxObjRef{static_cast<std::uint32_t>(*number), 0};
}

std::optional<ByteView> SyntaxReader::skip_indirect_object() {
  const std::uint64_t start = pos;
  auto fail = [&] {
    pos = start;
    return std::nullopt;
  };
  if (!skip_object_header()) return fail();
  skip_whitespace_and_comments();
  if (!skip_object(false)) return fail();
  skip_whitespace_and_comments();
  if (looking_at("endobj")) pos += 6;
  if (pos > data.size()) return fail();
  return data.subspan(start, pos - start);
}

namespace detail {

namespace {

// W: the caller's context with the requested object as current object and
// plain syntax cleared (and, for an in-file object, in_object_stream too).
SyntaxContext working_context(const SyntaxContext& context, SyntaxObjRef id, bool in_file) {
  SyntaxContext w = context;
  SyntaxContextRecord& rec = w.make_exclusive();
  rec.current_object = id;
  rec.plain_syntax = false;
  if (in_file) rec.in_object_stream = false;
  return w;
}

// The body context: W reading object `id`, which joins the chain.
SyntaxContext body_context(const SyntaxContext& working, SyntaxObjRef id) {
  SyntaxContext b = working;
  SyntaxContextRecord& rec = b.make_exclusive();
  rec.current_object = id;
  rec.visiting.push_back(id);
  return b;
}

Outcome nothing() { return {}; }
Outcome value() { return {Outcome::Value, {}}; }
Outcome reference(SyntaxObjRef r) { return {Outcome::Reference, r}; }

Outcome resolve_impl(SyntaxDocumentData* document, SyntaxObjRef id, const SyntaxContext& context, KindSink& sink,
                     bool may_repair);

Outcome resolve_in_file(SyntaxDocumentData* document, SyntaxObjRef id, const SyntaxContext& context,
                        std::uint64_t offset, bool repaired, KindSink& sink, bool may_repair) {
  const SyntaxContext working = working_context(context, id, true);
  const ByteView bytes = document->view();
  SyntaxReader reader(bytes);
  reader.pos = std::min<std::uint64_t>(offset, bytes.size());
  const std::uint64_t p = reader.pos;

  // 6. An object whose whole body is a reference.
  if (auto r = reader.parse_reference_object(id.number, id.generation)) return reference(*r);

  // 7.-8. The strict read.
  bool repair = false;
  if (auto header = read_indirect_object_erased(reader, working, sink)) {
    if (*header == id) return value();
    if (!repaired) {
      sink.clear();
      repair = true;
    } else {
      if (header->number == id.number) return value();
      sink.clear();
      return nothing();
    }
  }

  if (!repair) {
    // 9.
    reader.pos = p;
    if (repaired) {
      // 11.
      if (read_indirect_object_lenient_erased(bytes, p, id, working, sink)) return value();
      return nothing();
    }
    // 10. A complete object of another kind stands there: no repair.
    if (reader.skip_indirect_object()) return nothing();
  }

  // 12.
  if (!may_repair) return nothing();
  maldrin_xref_repair_on_miss(document);
  return resolve_impl(document, id, working, sink, false);
}

Outcome resolve_compressed(SyntaxDocumentData* document, SyntaxObjRef id, const SyntaxContext& context,
                           std::uint32_t stream_number, std::uint32_t index, KindSink& sink) {
  // 13. An object stream cannot hold itself.
  const SyntaxObjRef stream_id{stream_number, 0};
  if (stream_id == id) return nothing();
  // 14. The stream must be an in-file object.
  auto stream_entry = document->xref().lookup(stream_id);
  if (!stream_entry || stream_entry->entry.compressed()) return nothing();

  const SyntaxContext working = working_context(context, id, false);
  // 15.
  std::optional<ByteView> data = maldrin_object_stream_data(document, stream_number, 0, working);
  if (!data) return nothing();

  // 16. The member table, read once per document.
  SharedOffsets table;
  SyntaxObjectCache& cache = document->object_cache();
  SyntaxObjectCache::Lookup cached = cache.get(stream_number);
  if (cached.state == SyntaxObjectCache::State::Table) {
    table = std::move(cached.table);
  } else if (cached.state == SyntaxObjectCache::State::Empty) {
    return nothing();
  } else {
    auto guard = maldrin_resolver_lock_acquire(document->resolver_lock(), stream_number, 0);
    if (!guard) return nothing();
    Resolved<SyntaxDict> dict = resolve_object<SyntaxDict>(document, stream_number, 0, working);
    if (!dict.is_value()) return nothing();
    std::optional<std::uint64_t> n = dict.value().get<std::uint64_t>("N");
    if (!n) return nothing();
    std::optional<std::uint64_t> first = dict.value().get<std::uint64_t>("First");
    if (!first) return nothing();
    SharedOffsets read;
    if (auto offsets = maldrin_object_stream_offsets(*n, *first, *data))
      read = std::make_shared<const SyntaxObjectStreamOffsets>(std::move(*offsets));
    table = cache.insert(stream_number, read);
    if (!table) return nothing();
  }

  // 17. The member, read with no lock held.
  const SyntaxObjectStream members = maldrin_object_stream_context(*data, working, std::move(table));
  if (auto ref = members.member<SyntaxObjRef>(index)) return reference(*ref);
  if (member_erased(members, index, sink)) return value();
  return nothing();
}

Outcome resolve_impl(SyntaxDocumentData* document, SyntaxObjRef id, const SyntaxContext& context, KindSink& sink,
                     bool may_repair) {
  if (!document || !context.document()) return nothing();
  auto found = document->xref().lookup(id);
  if (!found) return nothing();
  if (!found->entry.compressed())
    return resolve_in_file(document, id, context, found->entry.offset, found->repaired, sink, may_repair);
  return resolve_compressed(document, id, context, found->entry.stream,
                            static_cast<std::uint32_t>(found->entry.index & 0xFFFFFFFFu), sink);
}

}  // namespace

std::optional<SyntaxObjRef> read_indirect_object_erased(SyntaxReader& reader, const SyntaxContext& working,
                                                        KindSink& sink) {
  const std::uint64_t start = reader.pos;
  auto header = reader.parse_object_id();
  if (!header || working.is_visiting(*header)) {
    reader.pos = start;
    return std::nullopt;
  }
  const SyntaxContext body = body_context(working, *header);
  reader.skip_whitespace_and_comments();
  if (!sink.read(reader, body)) {
    sink.clear();
    reader.pos = start;
    return std::nullopt;
  }
  SyntaxReader after = reader;
  after.skip_whitespace_and_comments();
  if (after.looking_at("endobj")) reader.pos = after.pos + 6;
  return header;
}

bool read_indirect_object_lenient_erased(ByteView bytes, std::uint64_t offset, SyntaxObjRef wanted,
                                         const SyntaxContext& working, KindSink& sink) {
  SyntaxReader reader(bytes);
  reader.pos = std::min<std::uint64_t>(offset, bytes.size());
  auto header = reader.parse_object_header_lenient();
  if (!header || header->number != wanted.number) return false;
  if (working.is_visiting(wanted)) return false;
  const SyntaxContext body = body_context(working, wanted);
  reader.skip_whitespace_and_comments();
  if (sink.read(reader, body)) return true;
  sink.clear();
  return false;
}

Outcome resolve_erased(SyntaxDocumentData* document, std::uint32_t number, std::uint32_t generation,
                       const SyntaxContext& context, KindSink& sink) {
  return resolve_impl(document, SyntaxObjRef{number, generation}, context, sink, true);
}

bool resolve_chain_erased(const SyntaxContext& context, SyntaxObjRef reference, KindSink& sink) {
  SyntaxDocumentData* document = context.document();
  if (!document) return false;
  for (int left = kMaxResolutions; left > 0; --left) {
    const Outcome o = resolve_erased(document, reference.number, reference.generation, context, sink);
    if (o.kind == Outcome::Value) return true;
    if (o.kind == Outcome::Nothing) return false;
    reference = o.reference;
  }
  sink.clear();
  return false;
}

Outcome get_unresolved_erased(const SyntaxDict& dict, std::string_view key, KindSink& sink) {
  std::optional<std::uint64_t> offset = dict.find_key(key);
  if (!offset) return nothing();
  return value_at_erased(dict, *offset, sink);
}

std::optional<SyntaxObjRef> indirect_object_at_erased(SyntaxReader& reader, const SyntaxContext& context,
                                                      KindSink& sink) {
  if (context.document()) return read_indirect_object_erased(reader, context, sink);
  const std::uint64_t start = reader.pos;
  auto header = reader.parse_object_id();
  if (!header) {
    reader.pos = start;
    return std::nullopt;
  }
  reader.skip_whitespace_and_comments();
  if (!sink.read(reader, context)) {
    sink.clear();
    reader.pos = start;
    return std::nullopt;
  }
  SyntaxReader after = reader;
  after.skip_whitespace_and_comments();
  if (after.looking_at("endobj")) reader.pos = after.pos + 6;
  return header;
}

Outcome value_at_erased(const SyntaxDict& dict, std::uint64_t offset_value, KindSink& sink) {
  const std::optional<std::uint64_t> offset = offset_value;
  const ByteView bytes = dict.bytes();
  if (*offset > bytes.size()) throw std::logic_error("dictionary key index points past the dictionary");
  SyntaxReader reader(bytes.subspan(*offset));
  if (auto ref = reader.parse_ref()) return reference(*ref);
  reader.pos = 0;
  if (sink.read(reader, dict.context())) return value();
  return nothing();
}

bool array_next_erased(SyntaxArrayIter& iter, KindSink& sink) {
  SyntaxReader& reader = iter.reader();
  reader.skip_whitespace_and_comments();
  if (reader.eof()) {
    reader.at_end = true;
    return false;
  }
  const std::uint64_t start = reader.pos;
  if (auto ref = reader.parse_ref()) return resolve_chain_erased(iter.context(), *ref, sink);
  reader.pos = start;
  if (sink.read(reader, iter.context())) return true;
  reader.pos = start;
  return false;
}

bool member_erased(const SyntaxObjectStream& stream, std::uint32_t index, KindSink& sink) {
  const SharedOffsets& table = stream.offsets();
  if (!table || index >= table->members.size()) return false;
  const std::uint64_t offset = table->members[index].offset;
  const ByteView data = stream.data();
  if (offset >= data.size()) return false;
  SyntaxReader reader(data);
  reader.pos = offset;
  reader.skip_whitespace_and_comments();
  return sink.read(reader, stream.context());
}

}  // namespace detail

std::optional<SyntaxStream> maldrin_stream_object_at(ByteView file, std::uint64_t offset, SyntaxObjRef wanted,
                                                     const SyntaxContext& context) {
  SyntaxReader reader(file);
  reader.pos = std::min<std::uint64_t>(offset, file.size());
  auto header = reader.parse_object_header_lenient();
  if (!header || header->number != wanted.number) return std::nullopt;
  SyntaxContext body = context;
  if (context.document()) {
    if (context.is_visiting(wanted)) return std::nullopt;
    SyntaxContextRecord& rec = body.make_exclusive();
    rec.current_object = wanted;
    rec.visiting.push_back(wanted);
  }
  reader.skip_whitespace_and_comments();
  return reader.parse_stream(body);
}

std::optional<SyntaxDict> resolve_dict_ref(SyntaxDocumentData* document, std::uint32_t number,
                                           std::uint32_t generation) {
  if (!document) return std::nullopt;
  const SyntaxContext context = SyntaxContext::for_document(document);
  return resolve_chain<SyntaxDict>(context, SyntaxObjRef{number, generation});
}

}  // namespace sarnitex::maldrin_syntax
