#pragma once
// The document information dictionary: reading an entry (with the XMP
// packet filling in for a missing one), setting and removing entries with
// the packet kept in step, custom property names, and the listing of
// custom properties.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/document.hpp"
#include "organize/pages.hpp"
#include "organize/xmp.hpp"

namespace sarnitex::organize {

// The nine keys that are not custom properties.
bool is_standard_info_key(std::string_view key);

struct XmpCounterpart {
  std::string_view name;
  std::string_view namespace_name;
  XmpPropertyKind kind;
};
std::optional<XmpCounterpart> xmp_property_for_info_key(std::string_view key);

// Custom property names are at most this many bytes.
inline constexpr std::size_t kMaxCustomPropertyName = 127;
Result<void> check_custom_property_name(std::string_view name);

std::optional<std::string> document_info(const cos::Document& document, std::string_view key);
// Trims the value; an empty value removes the entry.
Result<void> set_document_info(cos::Document& document, std::string_view key, std::string_view value);
// Stores (or with none removes) one entry, creating the dictionary when needed.
Result<void> set_info_entry(cos::Document& document, std::string_view key, std::optional<cos::Object> value);

// At most this many custom properties are listed.
inline constexpr std::size_t kMaxCustomProperties = 256;
std::vector<std::pair<std::string, std::string>> custom_properties(const cos::Document& document);

}  // namespace sarnitex::organize
