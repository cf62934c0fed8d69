#include "text/view_mapping.hpp"

#include <cmath>

namespace sarnitex::text {

namespace {

// Page space of a view position given as fractions u, v of the displayed
// width and height.
std::array<float, 2> map(const PageView& view, float left, float top) {
  const float dw = view.box.x1 - view.box.x0, dh = view.box.y1 - view.box.y0;
  const float u = left / std::fmax(view.width, 0.001f);
  const float v = top / std::fmax(view.height, 0.001f);
  const float x0 = view.box.x0, y1 = view.box.y1;
  switch (view.rotation) {
    case 90: return {x0 + dw * v, y1 - dh * (1 - u)};
    case 180: return {x0 + dw * (1 - u), y1 - dh * (1 - v)};
    case 270: return {x0 + dw * (1 - v), y1 - dh * u};
    default: return {x0 + dw * u, y1 - dh * v};
  }
}

}  // namespace

PagePoint view_point_to_page(const PageView& view, std::optional<float> left, std::optional<float> top) {
  const bool left_ok = left && std::isfinite(*left);
  const bool top_ok = top && std::isfinite(*top);
  const auto [x, y] = map(view, left_ok ? *left : 0.0f, top_ok ? *top : 0.0f);
  // Under a quarter turn the page's x comes from the view's top.
  const bool turned = view.rotation == 90 || view.rotation == 270;
  PagePoint out;
  if (turned ? top_ok : left_ok) out.x = x;
  if (turned ? left_ok : top_ok) out.y = y;
  return out;
}

std::array<double, 8> view_rect_to_quad(const PageView& view, const Box& rect) {
  const std::array<std::array<float, 2>, 4> corners = {
      map(view, rect.x0, rect.y0), map(view, rect.x1, rect.y0), map(view, rect.x0, rect.y1), map(view, rect.x1, rect.y1)};
  std::array<double, 8> out{};
  for (int k = 0; k < 4; ++k) {
    out[2 * k] = corners[k][0];
    out[2 * k + 1] = corners[k][1];
  }
  return out;
}

}  // namespace sarnitex::text
