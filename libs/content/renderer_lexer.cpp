#include "content/renderer_lexer.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <variant>

#include "maldrin_syntax/lexer.hpp"

namespace sarnitex::content {

std::optional<LexedInlineImage> lex_inline_image(support::ByteView from_bi) try {
  maldrin_syntax::ContentLexer lexer(from_bi, /*final=*/true);
  if (!maldrin_syntax::maldrin_content_lexer(lexer)) return std::nullopt;
  if (lexer.op_str() != "BI" || lexer.operands().empty()) return std::nullopt;
  const auto* image = std::get_if<maldrin_syntax::SyntaxInlineImage>(&lexer.operands().back());
  if (!image) return std::nullopt;
  // The data must be a slice of the bytes we gave, nothing copied.
  const auto base = reinterpret_cast<std::uintptr_t>(from_bi.data());
  const auto first = reinterpret_cast<std::uintptr_t>(image->data.data());
  if (image->data.data() == nullptr || from_bi.data() == nullptr) return std::nullopt;
  if (first < base || first - base > from_bi.size() || image->data.size() > from_bi.size() - (first - base))
    return std::nullopt;
  LexedInlineImage out;
  out.data_start = static_cast<std::size_t>(first - base);
  out.data_end = out.data_start + image->data.size();
  out.after = static_cast<std::size_t>(lexer.position());
  if (out.after > from_bi.size() || out.after < out.data_end) return std::nullopt;
  return out;
} catch (const std::exception&) {
  // A lexer that could not finish gives no confirmation; the fallback decides.
  return std::nullopt;
}

}  // namespace sarnitex::content
