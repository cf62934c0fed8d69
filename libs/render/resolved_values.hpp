#pragma once
// Resolving readers for the information report's listings: a value or an
// entry after following references, and a value's dictionary. Unlike
// resolve_or_keep, a reference that does not resolve reads as nullptr.
#include <string_view>

#include "corvane/object.hpp"
#include "render/doc_source.hpp"

namespace sarnitex::render {

// The value after following references; nullptr when that fails.
inline const CorvaneObject* resolved(const DocSource& source, const CorvaneObject& value) {
  auto target = source.dereference(value);
  return target ? target->object : nullptr;
}

// The entry looked up and resolved; nullptr when absent or unresolvable.
inline const CorvaneObject* resolved(const DocSource& source, const CorvaneDictionary& dict, std::string_view key) {
  const CorvaneObject* value = dict.find(key);
  return value ? resolved(source, *value) : nullptr;
}

// The dictionary of a value or a stream's dictionary; nullptr for any other
// kind or no value.
inline const CorvaneDictionary* dict_value(const CorvaneObject* value) {
  if (!value) return nullptr;
  if (const CorvaneDictionary* d = value->as_dict()) return d;
  if (const corvane::CorvaneStream* s = value->as_stream()) return &s->dict;
  return nullptr;
}

}  // namespace sarnitex::render
