#include "maldrin_interpret/paint.hpp"

#include <algorithm>
#include <cmath>

#include "maldrin_interpret/color_convert.hpp"
#include "maldrin_interpret/pattern.hpp"

namespace sarnitex::maldrin_interpret {

namespace {

float clamped_ink(const ColorComponents& components, std::size_t i) {
  if (i >= components.size()) return 0;
  const float v = components[i];
  if (!std::isfinite(v)) return 0;
  return std::clamp(v, 0.0f, 1.0f);
}

ColorComponents one_component(float v) { return ColorComponents(&v, 1); }

}  // namespace

Paint current_paint(const InterpreterContext& context, bool for_stroke) {
  const GraphicsState& s = context.state();
  const SharedPattern& pattern = for_stroke ? s.stroke_pattern : s.fill_pattern;
  if (pattern) return pattern_paint(context, *pattern, for_stroke);

  const SharedColorSpace& space = for_stroke ? s.stroke_color_space : s.fill_color_space;
  const float alpha = for_stroke ? s.stroke_alpha : s.fill_alpha;
  Color color{space, for_stroke ? s.stroke_color : s.fill_color, alpha};
  if (!space || space->get_if<PatternSpace>()) return Color{ColorSpace::device_gray(), one_component(0), 0};

  if (context.cmyk_paint_flag && space->get_if<DeviceCmyk>()) {
    const float c = clamped_ink(color.components, 0), m = clamped_ink(color.components, 1);
    const float y = clamped_ink(color.components, 2), k = clamped_ink(color.components, 3);
    color = Color{ColorSpace::device_gray(), one_component(1 - std::min(1.0f, 0.3f * c + 0.59f * m + 0.11f * y + k)),
                  alpha};
  }
  if (s.transfer_function) {
    const RgbaColor rgba = convert_to_rgba(color);
    const std::array<float, 4> mapped = s.transfer_function->apply({rgba.r, rgba.g, rgba.b, rgba.a});
    color = Color{ColorSpace::device_rgb(), ColorComponents(mapped.data(), 3), alpha};
  }
  return color;
}

}  // namespace sarnitex::maldrin_interpret
