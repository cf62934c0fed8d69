#include "fennic_common/pixmap.hpp"

#include <fmt/format.h>

namespace sarnitex::fennic_common {

Pixmap::Pixmap(std::uint16_t w, std::uint16_t h)
    : data(static_cast<std::size_t>(static_cast<std::uint32_t>(w) * h)), width(w), height(h), transparency_hint(true) {}

Pixmap Pixmap::from_parts(std::vector<PremulRgba8> data, std::uint16_t w, std::uint16_t h, bool hint) {
  const std::uint32_t expected = static_cast<std::uint32_t>(w) * h;
  if (data.size() != expected)
    internal_error(fmt::format("Expected `data` to have length of exactly `width * height` ({} != {})", data.size(),
                               expected));
  Pixmap p;
  p.data = std::move(data);
  p.width = w;
  p.height = h;
  p.transparency_hint = hint;
  return p;
}

Mask::Mask(std::vector<std::uint8_t> data, std::uint16_t w, std::uint16_t h) {
  const std::uint32_t expected = static_cast<std::uint32_t>(w) * h;
  if (data.size() != expected)
    internal_error(fmt::format("`data` should have `width * height` length ({} != {})", data.size(), expected));
  auto r = std::make_shared<MaskRepr>();
  r->data = std::move(data);
  r->width = w;
  r->height = h;
  repr_ = std::move(r);
}

Mask Mask::from_pixmap(const Pixmap& p, bool alpha) {
  std::vector<std::uint8_t> out(p.data.size());
  for (std::size_t i = 0; i < p.data.size(); ++i) {
    const PremulRgba8 px = p.data[i];
    if (alpha) {
      out[i] = px.a;
      continue;
    }
    const float r = px.r / 255.0f, g = px.g / 255.0f, b = px.b / 255.0f;
    const float l = (b * 0.0722f + (g * 0.7152f + r * 0.2126f)) * 255.0f + 0.5f;
    out[i] = l >= 255.0f ? 255 : (l > 0.0f ? static_cast<std::uint8_t>(l) : 0);
  }
  return Mask(std::move(out), p.width, p.height);
}

}  // namespace sarnitex::fennic_common
