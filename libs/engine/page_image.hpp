#pragma once
// Encoding a rendered page (RGBA8 pixels, premultiplied alpha, rows from
// the top) into an image file: PNG, JPEG or TIFF in memory.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "support/bytes.hpp"

namespace sarnitex::engine {

enum class PageImageFormat : std::uint8_t { Png = 0, Jpeg = 1, Tiff = 2 };

// The pixels are un-premultiplied first. A page whose pixels are all opaque
// is written as RGB, any other as RGBA with unassociated alpha; JPEG has no
// alpha and is composited over white. PNG ignores the resolution and is
// written without pHYs at a fast zlib level; JPEG carries `dots_per_inch` as
// its JFIF density and uses `jpeg_quality` (1..100); TIFF carries it as its
// X/YResolution and is Deflate-compressed with the horizontal predictor.
// The error is a sentence naming the format.
std::expected<support::Bytes, std::string> encode_page_image(std::uint32_t width, std::uint32_t height,
                                                              const std::uint8_t* rgba, std::size_t byte_length,
                                                              PageImageFormat format, float dots_per_inch,
                                                              int jpeg_quality);

// Premultiplied RGBA8 to unassociated RGBA8, in place.
void unpremultiply_rgba(std::uint8_t* rgba, std::size_t pixel_count);

}  // namespace sarnitex::engine

namespace sarnitex::engine {

// The bytes to draw for a document: its form-field, signature-status and
// stamp appearances refreshed. Appearance refresh is not part of this build,
// so the bytes are drawn as they are.
support::SharedBytes prepare_render_bytes(const support::SharedBytes& bytes,
                                          const std::optional<std::string>& password);

}  // namespace sarnitex::engine
