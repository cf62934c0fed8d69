#pragma once
// The page render entry: one page's content, then its annotation
// appearances, drawn through the raster device on a fresh canvas and
// rasterised into a caller's premultiplied RGBA8 buffer.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "fennic_common/paint.hpp"
#include "maldrin/raster_device.hpp"
#include "maldrin_interpret/interpreter_context.hpp"
#include "maldrin_syntax/document.hpp"
#include "maldrin_syntax/pages.hpp"

namespace sarnitex::maldrin {

// What one render draws with; made by the page job, read only.
struct PageRasterSettings {
  // Handed to the canvas before drawing; none leaves it unlimited.
  std::optional<std::uint64_t> max_coverage;
  std::optional<ReadingColorMap> reading_colors;
  // Painted over the whole pixmap first (not premultiplied).
  fennic_common::StraightColor background{1, 1, 1, 1};
  // A fixed pixmap size; none computes it from the page and the scale.
  std::optional<std::uint16_t> width;
  std::optional<std::uint16_t> height;
  // Device pixels per unit of the page's base transform (a point times
  // UserUnit), and the device-pixel offset subtracted after scaling.
  float scale_x = 1;
  float scale_y = 1;
  float offset_x = 0;
  float offset_y = 0;
};

// The interpreter's settings with the switches a page render reads beside
// them.
struct PageInterpreterSettings {
  maldrin_interpret::InterpreterSettings interpreter;
  bool draw_annotations = true;
  // Only Link and Widget annotations are drawn.
  bool forms_only = false;
  // Images and masks smaller than 16 device pixels are not drawn.
  bool small_image_skip = false;
};

// The page's displayed extent in points: the crop box clipped to the media
// box (612 x 792 when degenerate), at least one unit, times UserUnit,
// width and height exchanged for a quarter or three-quarter turn.
struct PageExtent {
  float width = 0;
  float height = 0;
};
PageExtent page_extent(const maldrin_syntax::SyntaxPage& page);

// The pixmap size the settings give for the page: the fixed sizes when
// set, else floor(extent x scale) clamped to 0..65535 (0 for NaN).
std::pair<std::uint16_t, std::uint16_t> page_pixmap_size(const maldrin_syntax::SyntaxPage& page,
                                                         const PageRasterSettings& settings);

// Draws the page of `document` into `buffer`, which must hold exactly
// width x height x 4 bytes for the size page_pixmap_size gives (otherwise
// nothing is written). The render cache must not be used by another thread
// meanwhile. Warnings go to the interpreter settings' sink: kind 2 when
// content was dropped, kind 3 when a colour fell back. Unrecoverable
// failures (memory exhaustion included) leave as exceptions.
void render_page(const maldrin_syntax::SyntaxDocument& document, const maldrin_syntax::SyntaxPage& page,
                 const RenderCache& cache, const PageInterpreterSettings& settings,
                 const PageRasterSettings& raster, std::span<std::uint8_t> buffer);

}  // namespace sarnitex::maldrin
