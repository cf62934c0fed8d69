#pragma once
// Page geometry: the visible box, the rotation, the user unit, the size of
// the page as displayed and the matrix between displayed and user space.
#include <array>

#include "content/content.hpp"
#include "cos/document.hpp"

namespace sarnitex::measure {

// The default box when a page names none: US Letter at the origin.
inline constexpr std::array<double, 4> kDefaultPageBox = {0, 0, 612, 792};
// UserUnit is clamped to this range when it scales a page.
inline constexpr double kMinUserUnit = 1;
inline constexpr double kMaxUserUnit = 75000;

// The visible box (left, bottom, right, top): MediaBox clipped by CropBox,
// corners put in order. A CropBox that leaves nothing of the MediaBox is
// ignored; no usable MediaBox gives 612 by 792 at the origin. Rotate is not
// applied.
std::array<double, 4> page_box(const cos::Dictionary& page, const cos::Document& document);

// /Rotate as 0, 90, 180 or 270: an Integer or a Real without fraction
// (saturating), taken modulo 360; anything else, and angles that are no
// multiple of 90, give 0.
int page_rotation(const cos::Dictionary& page, const cos::Document& document);

// /UserUnit as stored (1 when absent or not a finite number).
double page_user_unit(const cos::Dictionary& page, const cos::Document& document);

// The displayed width and height in points: the box times the user unit
// (clamped to 1..75000), swapped for a quarter or three-quarter turn.
std::array<double, 2> page_display_size(const cos::Dictionary& page, const cos::Document& document);

// Maps displayed coordinates (points, origin at the displayed lower-left
// corner, rotation and user unit applied) to the page's user space.
content::Matrix page_transform(const cos::Dictionary& page, const cos::Document& document);

}  // namespace sarnitex::measure
