#pragma once
// Object resolution and the typed getters: resolve_object<T>, resolve_chain<T>,
// SyntaxDict::get<T>, SyntaxArrayIter::next<T>, SyntaxObjectStream::member<T>
// and the fixed-length array readers, one generic operation each over the
// readable kinds. Include this header to read typed values.
#include <cstdint>
#include <optional>
#include <string_view>

#include "maldrin_syntax/document.hpp"
#include "maldrin_syntax/kinds.hpp"
#include "maldrin_syntax/object_stream.hpp"
#include "maldrin_syntax/resolved.hpp"

namespace sarnitex::maldrin_syntax {

// At most this many resolutions along one chain of references.
inline constexpr int kMaxResolutions = 33;

namespace detail {

struct Outcome {
  enum Kind : std::uint8_t { Nothing, Value, Reference } kind = Nothing;
  SyntaxObjRef reference{};
};

Outcome resolve_erased(SyntaxDocumentData* document, std::uint32_t number, std::uint32_t generation,
                       const SyntaxContext& context, KindSink& sink);
bool resolve_chain_erased(const SyntaxContext& context, SyntaxObjRef reference, KindSink& sink);
Outcome get_unresolved_erased(const SyntaxDict& dict, std::string_view key, KindSink& sink);
Outcome value_at_erased(const SyntaxDict& dict, std::uint64_t offset, KindSink& sink);
std::optional<SyntaxObjRef> indirect_object_at_erased(SyntaxReader& reader, const SyntaxContext& context,
                                                      KindSink& sink);
bool array_next_erased(SyntaxArrayIter& iter, KindSink& sink);
bool member_erased(const SyntaxObjectStream& stream, std::uint32_t index, KindSink& sink);
// The strict read of an indirect object at the reader's position: the body
// as the sink's kind and the header's pair, the reader after the body (and
// "endobj"); nothing with the position restored.
std::optional<SyntaxObjRef> read_indirect_object_erased(SyntaxReader& reader, const SyntaxContext& working,
                                                        KindSink& sink);
bool read_indirect_object_lenient_erased(support::ByteView bytes, std::uint64_t offset, SyntaxObjRef wanted,
                                         const SyntaxContext& working, KindSink& sink);

template <class T>
Resolved<T> to_resolved(Outcome o, KindSinkFor<T>& sink) {
  switch (o.kind) {
    case Outcome::Value: return Resolved<T>::of_value(std::move(*sink.value));
    case Outcome::Reference: return Resolved<T>::of_reference(o.reference);
    default: return Resolved<T>();
  }
}

}  // namespace detail

// A reference resolved as kind T: the value, the reference that the
// object's whole body is, or nothing. `document` is the context's document.
template <class T>
Resolved<T> resolve_object(SyntaxDocumentData* document, std::uint32_t number, std::uint32_t generation,
                           const SyntaxContext& context) {
  KindSinkFor<T> sink;
  return detail::to_resolved(detail::resolve_erased(document, number, generation, context, sink), sink);
}

template <class T>
Resolved<T> resolve_object(const SyntaxContext& context, SyntaxObjRef ref) {
  return resolve_object<T>(context.document(), ref.number, ref.generation, context);
}

// Follows a reference to a value of kind T, through objects whose body is
// itself a reference, for at most 33 resolutions.
template <class T>
std::optional<T> resolve_chain(const SyntaxContext& context, SyntaxObjRef reference) {
  KindSinkFor<T> sink;
  if (!detail::resolve_chain_erased(context, reference, sink)) return std::nullopt;
  return std::move(sink.value);
}

// A dictionary by reference for callers with no context of their own.
std::optional<SyntaxDict> resolve_dict_ref(SyntaxDocumentData* document, std::uint32_t number,
                                           std::uint32_t generation);

// The in-file reads of resolution, for document loading.
template <class T>
std::optional<std::pair<T, SyntaxObjRef>> maldrin_read_indirect_object(SyntaxReader& reader,
                                                                       const SyntaxContext& working) {
  KindSinkFor<T> sink;
  auto id = detail::read_indirect_object_erased(reader, working, sink);
  if (!id) return std::nullopt;
  return std::pair<T, SyntaxObjRef>(std::move(*sink.value), *id);
}

// One whole indirect object at the reader's position, read as kind T for
// document loading: the header's pair and the value, the reader after the
// value (and after "endobj" when it follows); nothing with the position
// restored. A context without a document is used as it is; a document
// context gets the object as current object and on its path (an object
// already on the path is refused as a cycle).
template <class T>
std::optional<std::pair<SyntaxObjRef, T>> maldrin_indirect_object_at(SyntaxReader& reader,
                                                                     const SyntaxContext& context) {
  KindSinkFor<T> sink;
  auto id = detail::indirect_object_at_erased(reader, context, sink);
  if (!id) return std::nullopt;
  return std::pair<SyntaxObjRef, T>(*id, std::move(*sink.value));
}

// The in-file read of a stream object by its lenient header: the header's
// object number must be `wanted`'s (its generation is not compared). With a
// document context, `wanted` on the path is a cycle (nothing); otherwise it
// becomes the current object and joins the path.
std::optional<SyntaxStream> maldrin_stream_object_at(support::ByteView file, std::uint64_t offset,
                                                     SyntaxObjRef wanted, const SyntaxContext& context);

template <class T>
std::optional<T> maldrin_read_indirect_object_lenient(support::ByteView bytes, std::uint64_t offset,
                                                      SyntaxObjRef wanted, const SyntaxContext& working) {
  KindSinkFor<T> sink;
  if (!detail::read_indirect_object_lenient_erased(bytes, offset, wanted, working, sink)) return std::nullopt;
  return std::move(sink.value);
}

template <class T>
Resolved<T> SyntaxDict::get_unresolved(std::string_view key) const {
  KindSinkFor<T> sink;
  return detail::to_resolved(detail::get_unresolved_erased(*this, key, sink), sink);
}

template <class T>
std::optional<T> SyntaxDict::get(std::string_view key) const {
  KindSinkFor<T> sink;
  const detail::Outcome o = detail::get_unresolved_erased(*this, key, sink);
  if (o.kind == detail::Outcome::Value) return std::move(sink.value);
  if (o.kind == detail::Outcome::Reference) return resolve_chain<T>(context(), o.reference);
  return std::nullopt;
}

template <class T>
std::optional<T> SyntaxDict::get_at(std::uint64_t offset) const {
  KindSinkFor<T> sink;
  const detail::Outcome o = detail::value_at_erased(*this, offset, sink);
  if (o.kind == detail::Outcome::Value) return std::move(sink.value);
  if (o.kind == detail::Outcome::Reference) return resolve_chain<T>(context(), o.reference);
  return std::nullopt;
}

template <class T>
std::optional<T> SyntaxDict::get(SyntaxName key) const {
  return get<T>(key.str());
}

template <class T>
std::optional<T> SyntaxArrayIter::next() {
  KindSinkFor<T> sink;
  if (!detail::array_next_erased(*this, sink)) return std::nullopt;
  return std::move(sink.value);
}

template <class T>
SmallList<T> SyntaxArrayIter::collect() {
  SmallList<T> list;
  for (;;) {
    std::optional<T> v;
    if constexpr (std::is_same_v<T, F32Pair>)
      v = next_pair();
    else
      v = next<T>();
    if (!v) break;
    list.push_back(*v);
  }
  return list;
}

template <class T>
std::optional<T> SyntaxObjectStream::member(std::uint32_t index) const {
  KindSinkFor<T> sink;
  if (!detail::member_erased(*this, index, sink)) return std::nullopt;
  return std::move(sink.value);
}

template <class T, std::size_t N>
std::optional<FixedArray<T, N>> SyntaxReader::parse_fixed_array(const SyntaxContext& context) {
  std::optional<SyntaxArray> array = parse_array(context);
  if (!array) return std::nullopt;
  SyntaxArrayIter it = array->iter();
  FixedArray<T, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    std::optional<T> v = it.next<T>();
    if (!v) return std::nullopt;
    out[i] = *v;
  }
  if (it.next<T>()) return std::nullopt;
  return out;
}

template <class T>
std::optional<SmallList<T>> SyntaxReader::parse_small_list(const SyntaxContext& context) {
  std::optional<SyntaxArray> array = parse_array(context);
  if (!array) return std::nullopt;
  SyntaxArrayIter it = array->iter();
  return it.collect<T>();
}

}  // namespace sarnitex::maldrin_syntax
