#pragma once
// The paint of the next fill or stroke, from the current graphics state.
#include "maldrin_interpret/device.hpp"
#include "maldrin_interpret/interpreter_context.hpp"

namespace sarnitex::maldrin_interpret {

// Solid colours: a Pattern space without a pattern paints nothing visible;
// DeviceCMYK becomes its luminosity in gray inside a CMYK luminosity mask
// group; a transfer function gives a DeviceRGB colour.
Paint current_paint(const InterpreterContext& context, bool for_stroke);
inline Paint state_paint(const InterpreterContext& context, bool for_stroke) {
  return current_paint(context, for_stroke);
}

}  // namespace sarnitex::maldrin_interpret
