#pragma once
// Inline images of content streams: the dictionary between BI and ID, the
// data after ID and the EI that ends them. The renderer's content lexer
// reads the image first; only when it cannot do the reader's own rules
// (declared size, declared length, ASCII end markers and a search for EI
// that looks at what follows each candidate) decide, and mark the image as
// repaired.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "content/renderer_lexer.hpp"
#include "cos/object.hpp"
#include "support/bytes.hpp"

namespace sarnitex::content {

using support::Bytes;
using support::ByteView;

// An inline image as it stood in the content: keys as written (abbreviated
// keys and names are not expanded) and a copy of its data.
struct InlineImage {
  cos::Dictionary dictionary;
  Bytes data;
};

struct InlineImageRead {
  // The image, or nothing when the bytes up to `end` are to be skipped.
  std::optional<InlineImage> image;
  // Just after the EI that ends the image, or the end of the content.
  std::size_t end = 0;
  // 1 when the renderer's lexer did not confirm the image or the
  // dictionary could not be read.
  std::uint8_t repaired = 0;
};

// Reads the inline image whose BI stands at `bi` (`after_bi` is just after
// it). Never fails: what it cannot read it skips.
InlineImageRead read_inline_image(ByteView content, std::size_t bi, std::size_t after_bi);

struct InlineImageEnd {
  std::size_t data_end = 0;  // where the image data end
  std::size_t end = 0;       // just after EI
};

// The first EI from `start` that may end image data: one that follows
// white space or, with an end marker (">" or "~>"), one that follows the
// marker directly; EI must end properly. Nothing when there is none.
std::optional<InlineImageEnd> find_inline_image_end(ByteView content, std::size_t start, std::string_view end_marker);

namespace detail {
// read_inline_image with another first reader in place of the renderer's
// lexer (tests use it to reach the reader's own rules).
using FirstReader = std::optional<LexedInlineImage> (*)(ByteView from_bi);
InlineImageRead read_inline_image_with(ByteView content, std::size_t bi, std::size_t after_bi, FirstReader first);
}  // namespace detail

}  // namespace sarnitex::content
