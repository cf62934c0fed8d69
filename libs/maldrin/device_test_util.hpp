#pragma once
// Test helpers for the raster device: small devices, their pixels read
// back, and content streams run on them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "maldrin/interpret_raster_device.hpp"
#include "maldrin/raster_device.hpp"
#include "maldrin_interpret/interpret.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin::testing {

inline fennic_cpu::RenderSettings test_settings() { return {fennic_common::Level::Fallback}; }

inline RasterDevice make_device(std::uint16_t w, std::uint16_t h) {
  return RasterDevice(w, h, test_settings(), std::nullopt, std::make_shared<GlyphOutlineCache>(), false);
}

// The canvas rasterised: premultiplied RGBA, rows top to bottom.
struct Pixels {
  std::vector<std::uint8_t> data;
  std::uint16_t width = 0, height = 0;
  std::array<std::uint8_t, 4> at(int x, int y) const {
    const std::size_t i = (std::size_t(y) * width + x) * 4;
    return {data[i], data[i + 1], data[i + 2], data[i + 3]};
  }
  std::uint8_t alpha(int x, int y) const { return at(x, y)[3]; }
  // Pixels of a row (or column) whose alpha is at least `min`.
  int count_row(int y, std::uint8_t min = 128) const {
    int n = 0;
    for (int x = 0; x < width; ++x) n += alpha(x, y) >= min;
    return n;
  }
  int count_column(int x, std::uint8_t min = 128) const {
    int n = 0;
    for (int y = 0; y < height; ++y) n += alpha(x, y) >= min;
    return n;
  }
};

inline Pixels render(RasterDevice& device) {
  Pixels p;
  p.width = device.canvas.width();
  p.height = device.canvas.height();
  p.data.assign(std::size_t{p.width} * p.height * 4, 0);
  device.canvas.render_to_pixmap(fennic_common::ImageRegistry{}, p.data, p.width, p.height);
  return p;
}

// Runs content (no resources) on the device with `ctm` as the initial
// transform, inside a root layer as a page render has.
inline void run_content(RasterDevice& device, std::string_view content,
                        const bezier::Affine& ctm = bezier::Affine::identity()) {
  namespace mi = sarnitex::maldrin_interpret;
  mi::InterpreterContext context = mi::InterpreterContext::create(
      ctm, {0, 0, double(device.canvas.width()), double(device.canvas.height())}, mi::new_interpreter_cache(),
      nullptr, mi::InterpreterSettings{});
  maldrin_syntax::ContentLexer lexer(support::as_bytes(content), true);
  device.push_group_layer(nullptr, 0, 1.0f);
  mi::interpret(lexer, nullptr, context, device);
  while (context.levels() > 1) context.restore_state(device);
  device.pop_transparency_group();
}

inline maldrin_interpret::Color gray(float g, float alpha = 1) {
  return {maldrin_interpret::ColorSpace::device_gray(), maldrin_interpret::ColorComponents(&g, 1), alpha};
}
inline maldrin_interpret::Color rgb(float r, float g, float b, float alpha = 1) {
  const float c[3] = {r, g, b};
  return {maldrin_interpret::ColorSpace::device_rgb(), maldrin_interpret::ColorComponents(c, 3), alpha};
}

inline std::vector<bezier::PathEl> rect_path(double x0, double y0, double x1, double y1) {
  return bezier::BezPath::rect(x0, y0, x1, y1).elements();
}

}  // namespace sarnitex::maldrin::testing
