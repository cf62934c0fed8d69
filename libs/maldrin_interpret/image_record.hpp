#pragma once
// The image records that `Do` and inline images hand the device: the
// image reader's record made with the interpretation's warning sink,
// caches, transfer function and default colour spaces.
#include "maldrin_interpret/color_lookup.hpp"
#include "maldrin_interpret/device.hpp"
#include "maldrin_interpret/image_xobject.hpp"
#include "maldrin_interpret/interpreter_context.hpp"
#include "maldrin_syntax/lexer.hpp"

namespace sarnitex::maldrin_interpret {

// The document's image cache with the variant the settings choose.
std::optional<ImageCacheRef> image_cache_of(const InterpreterContext& context);

// Nothing for an image the reader refuses (a zero or missing side; an
// Indexed space without its lookup, with warning 4).
SharedImageRecord image_record_for_xobject(const maldrin_syntax::SyntaxStream& stream, const InterpreterContext& context,
                                           ColorSpaceContext& colors);
SharedImageRecord image_record_for_inline(const maldrin_syntax::SyntaxInlineImage& image,
                                          const InterpreterContext& context, ColorSpaceContext& colors);

}  // namespace sarnitex::maldrin_interpret
