#pragma once
// A page of one document as a form XObject of another, the reading of a
// page's content streams into one byte string, and the pruning of XObject
// names that no content draws.
#include <array>
#include <cstdint>
#include <optional>

#include "cos/document.hpp"
#include "organize/pages.hpp"

namespace sarnitex::organize {

struct PageForm {
  cos::ObjectId id;
  double width = 0;
  double height = 0;
};

struct PageContent {
  support::Bytes bytes;
  bool damaged = false;
};

// Content is decoded with the object layer's page-content limits: this many
// bytes in all and this many streams per call.
inline constexpr std::uint64_t kContentDecodeBytes = 268'435'456;
inline constexpr std::uint64_t kContentDecodeCount = 50'000;

// The page-content decoding state of one operation.
struct ContentDecoder {
  cos::DecodeBudget budget = cos::DecodeBudget::of(kContentDecodeBytes);
  std::uint64_t decodes_left = kContentDecodeCount;
};

std::expected<PageContent, cos::Error> read_page_content(const cos::Document& document, const cos::Object& contents);
std::expected<PageContent, cos::Error> read_page_content(const cos::Document& document, const cos::Object& contents,
                                                         ContentDecoder& decoder);
// The four numbers of a box entry, normalised, nothing clipped or refused.
std::optional<std::array<double, 4>> read_dict_box(const cos::Document& document, const cos::Dictionary& dictionary,
                                                   std::string_view key);
Result<PageForm> page_as_form(cos::Document& target, const cos::Document& source, std::size_t index);

// Removes the XObject names that no content draws; gives how many went.
// Changes nothing where it cannot know what content uses.
Result<std::uint64_t> prune_xobject_names(cos::Document& document);

}  // namespace sarnitex::organize
