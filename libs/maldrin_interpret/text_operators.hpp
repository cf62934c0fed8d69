#pragma once
// Text state and text positioning. Until fonts are loaded, shown strings
// draw nothing and advance half an em per byte, with character and word
// spacing, horizontal scaling and TJ adjustments applied.
#include "maldrin_interpret/interpreter_context.hpp"
#include "maldrin_interpret/operation.hpp"

namespace sarnitex::maldrin_interpret {

// Moves the text matrix past the string's bytes.
void advance_text(GraphicsState& s, std::string_view bytes);

// Applies a text operator other than ET; false for any other operation.
bool apply_text_operator(InterpreterContext& context, const TypedOperation& op);

}  // namespace sarnitex::maldrin_interpret
