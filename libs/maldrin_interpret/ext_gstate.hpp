#pragma once
// ExtGState dictionaries applied to the current graphics state by `gs`:
// line style, dash, alphas, blend mode, transfer function and font size.
// Each entry stands alone: an unusable value leaves its field unchanged.
#include <optional>
#include <span>
#include <string_view>

#include "maldrin_interpret/interpreter_context.hpp"
#include "maldrin_syntax/dict.hpp"
#include "maldrin_syntax/resources.hpp"

namespace sarnitex::maldrin_interpret {

std::optional<BlendMode> blend_mode_from_name(std::string_view name);

// Negative or non-finite values, or all zeros, give a solid line; other
// zeros become 0.01.
DashArray normalize_dash_array(std::span<const float> values);

// `resources` are those in force for `gs`: a soft mask keeps them for
// running its group later.
void apply_ext_gstate(const maldrin_syntax::SyntaxDict& dict, InterpreterContext& context,
                      const maldrin_syntax::SharedResources& resources = nullptr);

// The "SMask" value: /None removes the soft mask, another name keeps it, a
// usable soft-mask dictionary replaces it, anything else removes it. A
// mask whose identity was seen before on this thread is reused while it
// lives.
void apply_soft_mask_entry(const maldrin_syntax::SyntaxObject& value, InterpreterContext& context,
                           const maldrin_syntax::SharedResources& resources);

}  // namespace sarnitex::maldrin_interpret
