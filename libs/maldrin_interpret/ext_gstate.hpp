#pragma once
// ExtGState dictionaries applied to the current graphics state by `gs`:
// line style, dash, alphas, blend mode, transfer function and font size.
// Each entry stands alone: an unusable value leaves its field unchanged.
#include <optional>
#include <span>
#include <string_view>

#include "maldrin_interpret/interpreter_context.hpp"
#include "maldrin_syntax/dict.hpp"

namespace sarnitex::maldrin_interpret {

std::optional<BlendMode> blend_mode_from_name(std::string_view name);

// Negative or non-finite values, or all zeros, give a solid line; other
// zeros become 0.01.
DashArray normalize_dash_array(std::span<const float> values);

void apply_ext_gstate(const maldrin_syntax::SyntaxDict& dict, InterpreterContext& context);

}  // namespace sarnitex::maldrin_interpret
