#pragma once
// Reading colours of a page view: off, one of four presets, or a custom
// pair of text and background colours. The value handed to the renderer is
// its colour map (colour A the text colour, colour B the background);
// "off" is no map at all.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "maldrin/raster_device.hpp"

namespace sarnitex::render {

// Off is std::nullopt.
using ReadingColors = std::optional<maldrin::ReadingColorMap>;

namespace reading_colors {

// The view setting from a mode name ("off", a preset, or "custom" with both
// colours as #rrggbb) and its optional arguments; the error is the message
// shown to the user. Presets ignore `text` and `background`; `only_black`
// defaults to false and `line_art` to true.
std::expected<ReadingColors, std::string> parse(std::string_view mode, std::optional<std::string_view> text,
                                                std::optional<std::string_view> background,
                                                std::optional<bool> only_black, std::optional<bool> line_art);

// "off", the preset whose colours and default flags the value has, or
// "custom".
std::string_view name(const ReadingColors& value);

// "#rrggbb" in lower case; none when off.
std::optional<std::string> text_hex(const ReadingColors& value);
std::optional<std::string> background_hex(const ReadingColors& value);

// A value written as a double-quoted string with backslash escapes, as the
// messages quote what the user gave.
std::string quoted(std::string_view value);

}  // namespace reading_colors

// "#rrggbb" (either case) as red, green, blue; the error names `field`.
std::expected<std::array<std::uint8_t, 3>, std::string> parse_hex_colour(std::string_view field,
                                                                          std::string_view value);

}  // namespace sarnitex::render
