#pragma once
// Value readers of the document reports and listings: typed entry readers
// that follow references and give "none" instead of an error, number-array
// readers for both object models, a text reader cut at 256 characters, and
// the lookup of an element's text by a path of element names in XML text
// (the XFA configuration). None of them reports an error.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/object.hpp"
#include "maldrin_syntax/dict.hpp"
#include "render/doc_source.hpp"

namespace sarnitex::render {

// The most characters read_text_prefix keeps.
inline constexpr std::size_t kTextPrefixCharacters = 256;

// A field dictionary that is also its own widget: it has /T and its
// /Subtype is the name Widget.
bool is_merged_field_widget(const DocSource& source, const corvane::CorvaneObject& object);

// The annotation's SXPictureImage entry when it is a boolean; else false.
bool annotation_picture_flag(const corvane::CorvaneDictionary& annotation, const DocSource& source);

// The entry as an array of numbers (elements resolved); none when absent,
// not an array, or when any element is not a number.
std::optional<std::vector<float>> read_number_array(const DocSource& source, const corvane::CorvaneDictionary& dict,
                                                    std::string_view key);

// The same over the renderer's syntax-layer dictionaries.
std::optional<std::vector<float>> read_syntax_number_array(const maldrin_syntax::SyntaxDict& dict,
                                                           std::string_view key);

// The entry as a finite 32-bit float (integers converted); none otherwise.
std::optional<float> read_finite_number(const corvane::CorvaneDictionary& dict, const DocSource& source,
                                        std::string_view key);

// The bytes decoded as a PDF text string, cut to their first 256 characters.
std::string read_text_prefix(std::string_view bytes);

// The text of the element reached by the path of element names (local
// names, each looked for at the top level of the previous one's content),
// trimmed of white space; none when an element is missing, self-closing,
// empty, or holds child markup. Entities are not decoded.
std::optional<std::string> xml_text_at_path(std::string_view xml, std::span<const std::string_view> path);

}  // namespace sarnitex::render
