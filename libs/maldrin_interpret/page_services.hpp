#pragma once
// Small services for the page renderer and the text device: annotation
// subtype tests, a device colour as CMYK, and CMYK pixels to RGB through
// the built-in profile.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "maldrin_interpret/color_space.hpp"
#include "maldrin_syntax/dict.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_interpret {

bool is_known_annotation_subtype(support::ByteView name);
bool annotation_is_not_link_or_widget(const ms::SyntaxDict& annotation);
// (c, m, y, k, alpha) of a DeviceGray or DeviceCMYK colour.
std::optional<std::array<float, 5>> color_as_cmyk(const Color& color);
bool cmyk8_to_rgb8(support::ByteView src, std::span<std::uint8_t> dst);

}  // namespace sarnitex::maldrin_interpret
