#pragma once
// Object-stream members: the decoded data of an object stream, its member
// table and the member context, and the read of one member as any kind.
#include <cstdint>
#include <optional>

#include "maldrin_syntax/context.hpp"
#include "maldrin_syntax/object_cache.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_syntax {

class SyntaxDocumentData;

class SyntaxObjectStream {
 public:
  SyntaxObjectStream(SyntaxContext context, support::ByteView data, SharedOffsets offsets)
      : context_(std::move(context)), data_(data), offsets_(std::move(offsets)) {}

  const SyntaxContext& context() const { return context_; }
  support::ByteView data() const { return data_; }
  const SharedOffsets& offsets() const { return offsets_; }

  // Member `index` (its position in the header) read as kind T, or nothing.
  template <class T>
  std::optional<T> member(std::uint32_t index) const;

 private:
  SyntaxContext context_;
  support::ByteView data_;
  SharedOffsets offsets_;
};

// The N header pairs of an object stream's decoded data: object numbers and
// offsets made absolute by adding First. Nothing when a number cannot be
// read or a sum passes 64 bits.
std::optional<SyntaxObjectStreamOffsets> maldrin_object_stream_offsets(std::uint64_t n, std::uint64_t first,
                                                                       support::ByteView data);

// The member view over decoded data: a no-document context is copied; a
// document context becomes an exclusive copy with in_object_stream set.
SyntaxObjectStream maldrin_object_stream_context(support::ByteView data, const SyntaxContext& context,
                                                 SharedOffsets offsets);

// The decoded data of stream object (number, generation), decoded at most
// once per document and valid for the document's life; nothing when the
// stream cannot be resolved or decoded, or the resolver lock refuses.
std::optional<support::ByteView> maldrin_object_stream_data(SyntaxDocumentData* document, std::uint32_t number,
                                                            std::uint32_t generation, const SyntaxContext& context);
inline std::optional<support::ByteView> maldrin_xref_lookup(SyntaxDocumentData* document, std::uint32_t number,
                                                            std::uint32_t generation, const SyntaxContext& context) {
  return maldrin_object_stream_data(document, number, generation, context);
}

}  // namespace sarnitex::maldrin_syntax
