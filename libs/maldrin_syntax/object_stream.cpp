#include "maldrin_syntax/object_stream.hpp"

#include "maldrin_syntax/document.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "support/numeric.hpp"

namespace sarnitex::maldrin_syntax {

std::optional<SyntaxObjectStreamOffsets> maldrin_object_stream_offsets(std::uint64_t n, std::uint64_t first,
                                                                       support::ByteView data) {
  SyntaxObjectStreamOffsets table;
  SyntaxReader r(data);
  for (std::uint64_t i = 0; i < n; ++i) {
    r.skip_whitespace_and_comments();
    auto number = r.parse_number<std::uint32_t>();
    if (!number) return std::nullopt;
    r.skip_whitespace_and_comments();
    auto relative = r.parse_number<std::uint64_t>();
    if (!relative) return std::nullopt;
    auto offset = support::checked_add(first, *relative);
    if (!offset) return std::nullopt;
    table.members.push_back({*number, *offset});
  }
  return table;
}

SyntaxObjectStream maldrin_object_stream_context(support::ByteView data, const SyntaxContext& context,
                                                 SharedOffsets offsets) {
  SyntaxContext member = context;
  if (member.has_record()) member.make_exclusive().in_object_stream = true;
  return SyntaxObjectStream(std::move(member), data, std::move(offsets));
}

std::optional<support::ByteView> maldrin_object_stream_data(SyntaxDocumentData* document, std::uint32_t number,
                                                            std::uint32_t generation, const SyntaxContext& context) {
  if (!document) return std::nullopt;
  SyntaxObjectStreamStore::Slot* slot = document->object_streams().slot_for({number, generation});
  if (!slot) return std::nullopt;
  if (slot->filled.load(std::memory_order_acquire)) return slot->view();
  // Refused (a cycle: decoding this stream needs its own data; 64 nested
  // loads; a broken lock): none, and the slot stays empty.
  auto guard = maldrin_resolver_lock_acquire(document->resolver_lock(), number, generation);
  if (!guard) return std::nullopt;
  // Another thread may have filled it while this one waited.
  if (slot->filled.load(std::memory_order_acquire)) return slot->view();
  std::optional<support::Bytes> decoded;
  Resolved<SyntaxStream> stream = resolve_object<SyntaxStream>(document, number, generation, context);
  if (stream.is_value()) decoded = maldrin_document_stream_data(stream.value());
  // Past the document's cap on kept object streams the slot reads as
  // unavailable (only hostile files get there).
  if (decoded && !document->object_streams().reserve(decoded->size())) decoded.reset();
  slot->bytes = std::move(decoded);
  slot->filled.store(true, std::memory_order_release);
  return slot->view();
}

}  // namespace sarnitex::maldrin_syntax
