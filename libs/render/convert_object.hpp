#pragma once
// Turning object-layer values into the secondary reader's object form, so
// that the document reports read every document through one object model:
// kind for kind, reals narrowed to 32-bit floats, containers converted
// recursively under a nesting limit.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "corvane/error.hpp"
#include "corvane/object.hpp"
#include "cos/object.hpp"

namespace sarnitex::render {

// The deepest nesting level a value may have (the converted object itself
// is level 0); a value below it fails the conversion with RecursionLimit.
inline constexpr std::uint32_t kMaxConvertDepth = 128;

// `depth`: the nesting level of `value` (0 for the object itself).
std::expected<corvane::CorvaneObject, corvane::CorvaneError> convert_object(const cos::Object& value,
                                                                           std::uint32_t depth = 0);

// One entry of a dictionary at nesting level `depth`: its key as a name and
// its value converted one level deeper. When the value fails, its error is
// stored in `error` and nothing is given; the dictionary's conversion then
// ends with that error.
std::optional<std::pair<std::string, corvane::CorvaneObject>> convert_dictionary_entry(
    const cos::DictEntry& entry, std::uint32_t depth, std::optional<corvane::CorvaneError>& error);

// A whole dictionary at nesting level `depth`, entry by entry in order,
// without its PieceInfo entry. A repeated key keeps its first position and
// its last value.
std::expected<corvane::CorvaneDictionary, corvane::CorvaneError> convert_dictionary(const cos::Dictionary& dictionary,
                                                                                   std::uint32_t depth = 0);

}  // namespace sarnitex::render
