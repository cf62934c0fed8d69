#pragma once
// View coordinates (points from the top-left corner of the displayed,
// rotated page, y downwards: the space of PageText's boxes) carried back to
// page user space.
#include <array>
#include <optional>

#include "text/reading_order.hpp"

namespace sarnitex::text {

// What the mapping reads of a page: its visible box in user space
// (x0 <= x1, y0 <= y1), its displayed size in points (UserUnit applied,
// swapped for a quarter turn) and its rotation in degrees (0, 90, 180, 270).
struct PageView {
  Box box;
  float width = 612;
  float height = 792;
  int rotation = 0;
};

struct PagePoint {
  std::optional<float> x;
  std::optional<float> y;
};

// A view position to page space; a page coordinate whose view coordinate is
// absent or not finite is absent.
PagePoint view_point_to_page(const PageView& view, std::optional<float> left, std::optional<float> top);

// A view rectangle (left, top, right, bottom) to the page-space corners
// x1 y1 x2 y2 x3 y3 x4 y4 of (left, top), (right, top), (left, bottom),
// (right, bottom): a markup's QuadPoints.
std::array<double, 8> view_rect_to_quad(const PageView& view, const Box& rect);

}  // namespace sarnitex::text
