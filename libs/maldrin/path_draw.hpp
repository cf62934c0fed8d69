#pragma once
// Filling and stroking paths on the raster device: the cull test, the paint
// copy (reading colours), the drawing mode inside knockout layers and erase
// passes, dash and width rules of strokes.
#include <span>

#include "maldrin/paint_setup.hpp"
#include "maldrin/raster_device.hpp"

namespace sarnitex::maldrin {

// Whether a path of user space under `transform` cannot touch the canvas,
// with `margin` user units and some slack around its points.
bool cull_path(const RasterDevice& device, std::span<const bezier::PathEl> path, const bezier::Affine& transform,
               double margin);

// The paint that is drawn: mapped through the reading colours when they
// are on (never inside annotation appearances, never patterns).
mi::Paint convert_paint(const RasterDevice& device, const mi::Paint& paint, bool is_text);

// Decides how the shape is drawn in knockout layers and erase passes, and
// sets the paint up.
PaintSetup paint_for_draw(RasterDevice& device, const mi::Paint& paint, std::span<const bezier::PathEl> path,
                          bool is_stroke);

// Draws a shading-pattern shape in a knockout layer: the backdrop under it
// is removed by the shading's alpha, then (with `also_paint`) the shape is
// painted.
void knockout_draw(RasterDevice& device, const mi::Paint& paint, std::span<const bezier::PathEl> path,
                   bool is_stroke, bool also_paint);

// The canvas stroke for stroke properties under `transform`: dashes that
// would be too many stroke solid, and thin lines get a minimum width.
bezier::Stroke device_stroke(const RasterDevice& device, std::span<const bezier::PathEl> path,
                             const bezier::Affine& transform, const mi::StrokeProps& stroke, bool is_text);

}  // namespace sarnitex::maldrin
