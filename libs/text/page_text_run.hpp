#pragma once
// One page of a parsed document turned into its text: the page's content,
// read in chunks, and its annotation appearances run on the text device;
// replacement spans closed, their text given to later re-drawings of the
// same glyphs, and the glyphs put into reading order.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "maldrin/render_page.hpp"
#include "maldrin_interpret/cache.hpp"
#include "maldrin_interpret/text_device.hpp"
#include "maldrin_syntax/document.hpp"
#include "maldrin_syntax/pages.hpp"
#include "text/glyph_recorder.hpp"
#include "text/page_text.hpp"

namespace sarnitex::text {

using TextExclusions = maldrin_interpret::TextExclusions;

// Unfinished content held past this many bytes ends the page's content.
inline constexpr std::uint64_t kMaxContentTail = (std::uint64_t{1} << 28) - 1;

// The page's text, or the error sentence. `settings` are the document's
// (warnings go to its sink: kind 2 when content was cut, 3 when a colour
// fell back); `cache` is the interpreter cache the run loads fonts and
// resources through. Runs on the caller's thread; the thread's interpreter
// state is as it was when it returns or throws.
std::expected<PageText, std::string> extract_page_text(const maldrin_syntax::SyntaxDocument& document,
                                                       std::span<const maldrin_syntax::SyntaxPage> pages,
                                                       std::uint64_t page_index,
                                                       const maldrin::PageInterpreterSettings& settings,
                                                       const maldrin_interpret::InterpreterCache& cache,
                                                       TextExclusions exclusions);

// Gives the replacement text of each span to later drawings of the same
// glyphs at the same place (a shadow, a fake bold, an appearance repeating
// the content).
void apply_repeated_replacements(std::vector<GlyphRecord>& glyphs, const std::vector<ReplacementSpan>& spans);

}  // namespace sarnitex::text
