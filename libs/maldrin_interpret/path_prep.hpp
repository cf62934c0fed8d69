#pragma once
// What a path becomes before a device paints or clips it: zero-area fills
// turned into one-device-unit hairlines, zero-length stroked subpaths
// turned into dots (round caps) or dropped, and closed axis-aligned
// rectangles recognised.
#include <optional>
#include <span>
#include <vector>

#include "bezier/path.hpp"
#include "maldrin_interpret/graphics_state.hpp"

namespace sarnitex::maldrin_interpret {

using PathElement = bezier::PathEl;

// The box of every point of every element, control points included; NaN
// coordinates are skipped; (0, 0, 0, 0) when no point was seen.
bezier::Rect control_box(std::span<const PathElement> path);

// The tight box of the path's curves (their extrema, not their control
// points); NaN coordinates are skipped; (0, 0, 0, 0) without points.
bezier::Rect tight_box(std::span<const PathElement> path);

// A device-space replacement for a fill whose box is zero in exactly one
// direction; nothing otherwise or when no subpath gives a quadrilateral.
std::optional<std::vector<PathElement>> hairline_fill_path(std::span<const PathElement> path,
                                                           const bezier::Affine& transform);
inline std::optional<std::vector<PathElement>> degenerate_fill_path(std::span<const PathElement> path,
                                                                    const bezier::Affine& transform) {
  return hairline_fill_path(path, transform);
}

// Zero-length subpaths become tiny horizontal segments under round caps and
// are dropped otherwise; nothing when the path has none.
std::optional<std::vector<PathElement>> expand_zero_length_subpaths(std::span<const PathElement> path, LineCap cap,
                                                                    float line_width);
inline std::optional<std::vector<PathElement>> prepare_stroke_path(std::span<const PathElement> path, LineCap cap,
                                                                   float line_width) {
  return expand_zero_length_subpaths(path, cap, line_width);
}

// The rectangle a five-element closed path of four axis-parallel edges is.
std::optional<bezier::Rect> path_as_rect(std::span<const PathElement> path);

}  // namespace sarnitex::maldrin_interpret
