#include "maldrin/raster_device.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "maldrin_syntax/reader.hpp"

namespace sarnitex::maldrin {

namespace ms = sarnitex::maldrin_syntax;

Rgba8 ReadingColorMap::apply(Rgba8 color, bool is_text) const {
  if (!is_text && !apply_to_graphics) return color;
  const float l = (0.2126f * color.r + 0.7152f * color.g + 0.0722f * color.b) / 255.0f;
  if (l > 0.1f && dark_only) return color;
  auto mix = [l](std::uint8_t a, std::uint8_t b) {
    const float v = std::round(static_cast<float>(a) * (1.0f - l) + static_cast<float>(b) * l);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
  };
  return {mix(color_a[0], color_b[0]), mix(color_a[1], color_b[1]), mix(color_a[2], color_b[2]), color.a};
}

RenderCache new_render_cache() {
  return RenderCache{std::make_shared<GlyphOutlineCache>(), mi::new_interpreter_cache()};
}

std::optional<std::vector<float>> number_array(const ms::SyntaxDict& dict, std::string_view key) {
  const std::optional<ms::SyntaxArray> array = dict.get<ms::SyntaxArray>(key);
  if (!array) return std::nullopt;
  std::vector<float> out;
  ms::SyntaxArrayIter it = array->iter();
  while (true) {
    it.reader().skip_whitespace_and_comments();
    if (it.reader().eof()) return out;
    const std::optional<ms::SyntaxObject> element = it.next<ms::SyntaxObject>();
    if (!element) return std::nullopt;
    const ms::SyntaxNumber* n = element->get_if<ms::SyntaxNumber>();
    if (!n) return std::nullopt;
    if (n->is_integer()) {
      out.push_back(static_cast<float>(n->as_integer()));
    } else {
      // Reals beyond the float range become infinities.
      const double v = n->as_real();
      constexpr double kMax = std::numeric_limits<float>::max();
      out.push_back(v > kMax ? std::numeric_limits<float>::infinity()
                             : v < -kMax ? -std::numeric_limits<float>::infinity() : static_cast<float>(v));
    }
  }
}

bezier::Affine affine_inverse(const bezier::Affine& m) {
  const double k = 1.0 / (m.a * m.d - m.b * m.c);
  return {m.d * k, -m.b * k, -m.c * k, m.a * k, (m.c * m.f - m.d * m.e) * k, (m.b * m.e - m.a * m.f) * k};
}

RasterDevice::RasterDevice(std::uint16_t width, std::uint16_t height, fennic_cpu::RenderSettings settings,
                           std::optional<ReadingColorMap> reading_colors_,
                           std::shared_ptr<GlyphOutlineCache> glyph_outlines_, bool small_image_skip_)
    : canvas(width, height, settings),
      reading_colors(reading_colors_),
      glyph_outlines(glyph_outlines_ ? std::move(glyph_outlines_) : std::make_shared<GlyphOutlineCache>()),
      small_image_skip(small_image_skip_) {}

void RasterDevice::begin_marked_content(std::span<const std::uint8_t>, std::optional<std::int32_t>) {}
void RasterDevice::set_actual_text(std::span<const std::uint8_t>) {}
void RasterDevice::end_marked_content() {}

}  // namespace sarnitex::maldrin
