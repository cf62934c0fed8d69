#pragma once
// Helpers the edits call while carrying out a change: the order in which a
// selection is deleted, removing the program's private markers from an
// object, the identity of a new comment, random bytes, and text helpers.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/error.hpp"
#include "engine/edit_context.hpp"
#include "engine/error.hpp"
#include "support/bytes.hpp"
#include "support/secret.hpp"

namespace sarnitex::cos {
class Document;
}

namespace sarnitex::engine {

enum class SelectionKind : std::uint8_t { Content = 0, Paragraph = 1, Image = 2 };

// One selected page object.
struct SelectionItem {
  std::uint64_t index = 0;
  SelectionKind kind = SelectionKind::Content;
  bool operator==(const SelectionItem&) const = default;
};

// The order a selection is deleted in: paragraphs and images first, then
// content units, each by descending index, so every deletion leaves the
// indices of the items still to come valid; duplicates once.
std::vector<SelectionItem> delete_selection_order(std::span<const SelectionItem> items);

// Removes /SXAdded and /SXMark from the object's dictionary (a stream's
// included). An object that is missing, unreadable or no dictionary fails
// with the object layer's not-a-dictionary error for the id.
std::expected<void, cos::Error> strip_added_item_marks(cos::Document& document, cos::ObjectId id);

// The unique name (a version-4 UUID text) and date text of a new comment
// or measurement; advances the context's counter by 2.
struct MarkupIdentity {
  std::string name;
  std::optional<std::string> date;
};
MarkupIdentity new_markup_identity(EditContext& context);

// 32 bytes from the context's random source; a source error or 32 zero
// bytes is "no secure randomness available".
std::expected<support::SecretBytes, EngineError> random_bytes_32(const EditContext& context);

// Each byte as two lowercase hexadecimal digits.
std::string hex_lower(support::ByteView bytes);

// The first n characters of a UTF-8 text, never part of one; the whole text
// when it is shorter. A byte that starts no well-formed sequence counts as
// one character.
std::string take_chars(std::string_view text, std::size_t n);

// The canonical name of the first (canonical, alias) pair that has the name
// on either side, else the name itself.
std::string canonical_alias(std::span<const std::pair<std::string_view, std::string_view>> pairs,
                            std::string_view name);

}  // namespace sarnitex::engine
