#include "maldrin_interpret/page_services.hpp"

#include <cmath>
#include <string_view>

#include "maldrin_interpret/icc.hpp"
#include "maldrin_syntax/resolve.hpp"

namespace sarnitex::maldrin_interpret {

namespace {

float clamp01(float v) { return std::isnan(v) ? 0.0f : std::fmin(std::fmax(v, 0.0f), 1.0f); }

}  // namespace

bool is_known_annotation_subtype(support::ByteView name) {
  static constexpr std::string_view kNames[] = {
      "3D",        "Ink",       "Line",      "Link",      "Text",      "Caret",      "Movie",
      "Popup",     "Sound",     "Stamp",     "Circle",    "Redact",    "Screen",     "Square",
      "Widget",    "TrapNet",   "Polygon",   "Squiggly",  "PolyLine",  "FreeText",   "Highlight",
      "RichMedia", "StrikeOut", "Underline", "Watermark", "Projection", "PrinterMark", "FileAttachment"};
  const std::string_view n = support::as_chars(name);
  for (std::string_view k : kNames)
    if (k == n) return true;
  return false;
}

bool annotation_is_not_link_or_widget(const ms::SyntaxDict& annotation) {
  std::optional<ms::SyntaxName> subtype = annotation.get<ms::SyntaxName>("Subtype");
  if (!subtype) return true;
  return !(subtype->str() == "Link" || subtype->str() == "Widget");
}

std::optional<std::array<float, 5>> color_as_cmyk(const Color& color) {
  std::array<float, 5> out{0, 0, 0, 0, 0};
  const ColorSpace& space = *color.color_space;
  if (space.get_if<DeviceGray>()) {
    const float g = color.components.empty() ? 0.0f : clamp01(color.components[0]);
    out[3] = 1.0f - g;
  } else if (space.get_if<DeviceCmyk>()) {
    for (std::size_t i = 0; i < 4; ++i) out[i] = i < color.components.size() ? clamp01(color.components[i]) : 0.0f;
  } else {
    return std::nullopt;
  }
  out[4] = clamp01(color.alpha);
  return out;
}

bool cmyk8_to_rgb8(support::ByteView src, std::span<std::uint8_t> dst) {
  if (src.size() % 4 != 0 || dst.size() != src.size() / 4 * 3) return false;
  if (src.empty()) return true;
  return builtin_cmyk_profile().convert_bytes(src, dst);
}

}  // namespace sarnitex::maldrin_interpret
