#pragma once
// Entry readers shared by the document listings: every listing reads names,
// texts and resolved values through these, so that names, strings, blank
// values and unresolvable references are treated alike everywhere.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/error.hpp"
#include "corvane/object.hpp"
#include "render/doc_source.hpp"

namespace sarnitex::render {

// The value after following references through the source, or the value
// itself when that fails.
const CorvaneObject& resolve_or_keep(const DocSource& source, const CorvaneObject& value);

// The dictionary of a value: the value itself when it is a dictionary, a
// stream's dictionary; nullptr for any other kind.
const CorvaneDictionary* dictionary_of(const CorvaneObject& value);

// The entry looked up and resolved; nullptr when absent.
const CorvaneObject* resolved_entry(const DocSource& source, const CorvaneDictionary& dict, std::string_view key);

// A name entry (resolved) as text, invalid UTF-8 replaced; none for any
// other kind or a missing entry.
std::optional<std::string> read_name_entry(const DocSource& source, const CorvaneDictionary& dict,
                                           std::string_view key);

// A name or string entry (resolved) as text trimmed of NUL and white space;
// never blank. A typewriter FreeText's Contents keeps its blanks.
std::optional<std::string> read_text_entry(const DocSource& source, const CorvaneDictionary& dict,
                                           std::string_view key);

// The array, or the wrong-type error naming "Array" and the found kind.
std::expected<const CorvaneArray*, CorvaneError> expect_array(const CorvaneObject& value);

// Appends U+2026.
void append_ellipsis(std::string& text);

// Lowers a byte budget by `amount`, never below 0.
inline void charge_budget(std::uint64_t& budget, std::uint64_t amount) { budget = amount > budget ? 0 : budget - amount; }

}  // namespace sarnitex::render
