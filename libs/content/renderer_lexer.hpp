#pragma once
// The one question the inline-image reader asks the renderer's content
// lexer: how does it read the instruction at the start of these bytes?
#include <cstddef>
#include <optional>

#include "support/bytes.hpp"

namespace sarnitex::content {

// An inline image as the renderer's lexer read it, in offsets of the bytes
// given: where its data start and end, and where the lexer stopped after
// the instruction (white space after EI may be included).
struct LexedInlineImage {
  std::size_t data_start = 0;
  std::size_t data_end = 0;
  std::size_t after = 0;
};

// The first instruction of `from_bi` when it is an inline image whose data
// are a slice of these same bytes; nothing otherwise.
std::optional<LexedInlineImage> lex_inline_image(support::ByteView from_bi);

}  // namespace sarnitex::content
