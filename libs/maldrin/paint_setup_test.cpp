#include "maldrin/paint_setup.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "maldrin/device_test_util.hpp"
#include "maldrin/path_draw.hpp"
#include "maldrin_interpret/shading_test_util.hpp"
#include "maldrin_interpret/thread_state.hpp"

namespace sarnitex::maldrin {
namespace {

using namespace testing;
using mi::testing::BitWriter;
using mi::testing::Objects;
using mi::testing::stream_text;
namespace fc = sarnitex::fennic_common;

constexpr const char* kAxial =
    "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] "
    "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>";

// A free-form mesh triangle in DeviceGray, 8-bit everything.
std::string gray_triangle(int x0, int y0, int x1, int y1, int x2, int y2, int gray) {
  BitWriter w;
  for (const auto& v : {std::array{x0, y0}, std::array{x1, y1}, std::array{x2, y2}})
    w.put(0, 8).put(v[0], 8).put(v[1], 8).put(gray, 8);
  return stream_text("/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                     "/BitsPerFlag 8 /Decode [0 255 0 255 0 1]",
                     w.bytes);
}

mi::Paint shading_paint(Objects& o, std::uint32_t number, const bezier::Affine& matrix = bezier::Affine::identity(),
                        float opacity = 1) {
  std::optional<mi::Shading> shading = mi::testing::shading_of(o, number);
  EXPECT_TRUE(shading.has_value());
  mi::ShadingPattern pattern;
  pattern.shading = std::make_shared<const mi::Shading>(std::move(*shading));
  pattern.matrix = matrix;
  pattern.opacity = opacity;
  return std::make_shared<const mi::Pattern>(mi::Pattern{std::move(pattern)});
}

const fc::Pixmap* sampled_pixmap(const RasterDevice& device) {
  const auto* image = std::get_if<fc::ImageSpec>(&device.canvas.paint());
  if (!image) return nullptr;
  return std::get<std::shared_ptr<const fc::Pixmap>>(image->source).get();
}

TEST(PaintSetup, ColoursAreQuantisedToEightBits) {
  EXPECT_EQ(quantize_channel(0.5f), 128.0f / 255);
  EXPECT_EQ(quantize_channel(0.0f), 0.0f);
  EXPECT_EQ(quantize_channel(1.5f), 1.0f);
  EXPECT_EQ(quantize_channel(-1.0f), 0.0f);
  EXPECT_EQ(quantize_channel(std::nanf("")), 0.0f);
}

TEST(PaintSetup, AxialShadingsBecomeGradientsUnlessExactPixelsAreNeeded) {
  mi::interpreter_thread_state() = mi::InterpreterThreadState();
  Objects o;
  o.add(1, kAxial);
  const mi::Paint paint = shading_paint(o, 1);
  const std::vector<bezier::PathEl> area = rect_path(0, 0, 100, 4);
  std::array<Pixels, 2> drawn;
  for (int flagged = 0; flagged < 2; ++flagged) {
    RasterDevice device = make_device(100, 4);
    if (flagged) device.group_flags.push_back(1);
    device.canvas.set_transform(bezier::Affine::identity());
    const PaintSetup setup = setup_paint(device, paint, area, false);
    ASSERT_TRUE(std::holds_alternative<PaintSetup::Direct>(setup.value));
    if (flagged) {
      ASSERT_NE(sampled_pixmap(device), nullptr);
      EXPECT_EQ(sampled_pixmap(device)->width, 100);
      EXPECT_EQ(sampled_pixmap(device)->height, 4);
    } else {
      EXPECT_TRUE(std::holds_alternative<fc::GradientSpec>(device.canvas.paint()));
    }
    device.fill_path(area, bezier::Affine::identity(), paint, mi::FillRule::NonZero, false);
    drawn[flagged] = render(device);
  }
  for (int x = 0; x < 100; ++x) {
    const double expected = (x + 0.5) / 100 * 255;
    EXPECT_NEAR(drawn[0].at(x, 2)[0], expected, 2) << x;
    EXPECT_NEAR(drawn[1].at(x, 2)[0], expected, 1) << x;
    EXPECT_EQ(drawn[1].alpha(x, 2), 255);
  }
}

// Where the shading module hands out a gradient, the canvas paints what
// sampling the shading gives.
TEST(PaintSetup, GradientsPaintWhatSamplingGives) {
  const char* shadings[] = {
      "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [20 10 60 30] /Extend [true true] "
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>",
      "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [30 30 2 40 35 25] /Extend [true true] "
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0.5 0] /N 1 >> >>",
      "<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [32 32 4 32 32 30] /Extend [true true] "
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>",
  };
  for (const char* text : shadings) {
    mi::interpreter_thread_state() = mi::InterpreterThreadState();
    Objects o;
    o.add(1, text);
    const mi::Paint paint = shading_paint(o, 1, {1, 0, 0, 1, 0, 0});
    std::array<Pixels, 2> drawn;
    bool gradient = false;
    for (int flagged = 0; flagged < 2; ++flagged) {
      RasterDevice device = make_device(64, 64);
      if (flagged) device.group_flags.push_back(1);
      device.fill_path(rect_path(0, 0, 64, 64), bezier::Affine::identity(), paint, mi::FillRule::NonZero, false);
      if (!flagged) gradient = std::holds_alternative<fc::GradientSpec>(device.canvas.paint());
      drawn[flagged] = render(device);
    }
    int off = 0;
    for (std::size_t i = 0; i < drawn[0].data.size(); ++i) off += std::abs(drawn[0].data[i] - drawn[1].data[i]) > 8;
    EXPECT_LE(off, 16) << text << (gradient ? " (gradient)" : " (sampled)");
    // Axial and concentric shadings that fill the area become gradients.
    EXPECT_EQ(gradient, text != shadings[1]) << text;
  }
}

TEST(PaintSetup, SampledAreaFollowsTheVisibleShape) {
  mi::interpreter_thread_state() = mi::InterpreterThreadState();
  Objects o;
  o.add(1, kAxial);
  const mi::Paint paint = shading_paint(o, 1);
  struct Case {
    std::vector<bezier::PathEl> path;
    bool stroke;
    double stroke_width;
    std::uint16_t w, h;
  };
  const Case cases[] = {
      // A fill of a line has no area: one pixel.
      {{bezier::PathEl::move_to({10, 10}), bezier::PathEl::line_to({20, 10})}, false, 1, 10, 1},
      // A stroke grows by the full stroke width on every side.
      {{bezier::PathEl::move_to({10, 10}), bezier::PathEl::line_to({20, 10})}, true, 4, 18, 8},
      // Only the part on the canvas.
      {rect_path(-50, -50, 30, 30), false, 1, 30, 30},
      // Beyond the edge (within the cull slack): 1 × 1 at the corner.
      {rect_path(-3, 5, -1, 8), false, 1, 1, 3},
  };
  for (const Case& c : cases) {
    RasterDevice device = make_device(50, 50);
    device.group_flags.push_back(1);
    bezier::Stroke stroke;
    stroke.width = c.stroke_width;
    device.canvas.set_stroke(stroke);
    const PaintSetup setup = setup_paint(device, paint, c.path, c.stroke);
    ASSERT_FALSE(setup.is_nothing());
    const fc::Pixmap* pixmap = sampled_pixmap(device);
    ASSERT_NE(pixmap, nullptr);
    EXPECT_EQ(pixmap->width, c.w);
    EXPECT_EQ(pixmap->height, c.h);
  }
}

TEST(PaintSetup, MeshBoundsLimitTheArea) {
  mi::interpreter_thread_state() = mi::InterpreterThreadState();
  Objects o;
  o.add(1, gray_triangle(0, 0, 10, 0, 0, 10, 128));     // top-left corner
  o.add(2, gray_triangle(40, 40, 40, 40, 40, 40, 128));  // a point: no area
  RasterDevice device = make_device(50, 50);
  // A shape far from the triangle: nothing is drawn.
  EXPECT_TRUE(setup_paint(device, shading_paint(o, 1), rect_path(30, 30, 50, 50), false).is_nothing());
  EXPECT_TRUE(setup_paint(device, shading_paint(o, 2), rect_path(0, 0, 50, 50), false).is_nothing());
  // Over the triangle: the pixmap covers its bounds and a pixel of slack.
  const PaintSetup setup = setup_paint(device, shading_paint(o, 1), rect_path(0, 0, 50, 50), false);
  ASSERT_FALSE(setup.is_nothing());
  const fc::Pixmap* pixmap = sampled_pixmap(device);
  ASSERT_NE(pixmap, nullptr);
  EXPECT_LE(pixmap->width, 12);
  EXPECT_LE(pixmap->height, 12);
  EXPECT_TRUE(pixmap->transparency_hint);
  device.fill_path(rect_path(0, 0, 50, 50), bezier::Affine::identity(), shading_paint(o, 1), mi::FillRule::NonZero,
                   false);
  const Pixels p = render(device);
  EXPECT_EQ(p.at(2, 2), (std::array<std::uint8_t, 4>{128, 128, 128, 255}));
  EXPECT_EQ(p.alpha(30, 30), 0);
}

TEST(PaintSetup, ShadingOpacityAndClip) {
  mi::interpreter_thread_state() = mi::InterpreterThreadState();
  Objects o;
  o.add(1, "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] /BBox [0 0 10 10] "
           "/Function << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [1] /N 1 >> >>");
  std::optional<mi::Shading> shading = mi::testing::shading_of(o, 1);
  ASSERT_TRUE(shading && shading->clip_path);
  mi::ShadingPattern pattern;
  pattern.shading = std::make_shared<const mi::Shading>(std::move(*shading));
  pattern.opacity = 0.5f;
  const mi::Paint paint = std::make_shared<const mi::Pattern>(mi::Pattern{pattern});
  for (const bool flagged : {false, true}) {
    RasterDevice device = make_device(20, 20);
    if (flagged) device.group_flags.push_back(1);
    device.fill_path(rect_path(0, 0, 20, 20), bezier::Affine::identity(), paint, mi::FillRule::NonZero, false);
    const Pixels p = render(device);
    EXPECT_NEAR(p.alpha(5, 5), 128, 1) << flagged;
    EXPECT_NEAR(p.at(5, 5)[0], 128, 1) << flagged;
    EXPECT_EQ(p.alpha(15, 15), 0) << flagged;
  }
}

TEST(PaintSetup, SingularTransformsDrawNoShading) {
  mi::interpreter_thread_state() = mi::InterpreterThreadState();
  Objects o;
  o.add(1, kAxial);
  RasterDevice device = make_device(20, 20);
  device.canvas.set_transform({1, 0, 2, 0, 0, 0});
  EXPECT_TRUE(setup_paint(device, shading_paint(o, 1), rect_path(0, 0, 10, 10), false).is_nothing());
  // A shading in a knockout layer removes the backdrop under it, then paints.
  RasterDevice knockout = make_device(20, 20);
  knockout.fill_path(rect_path(0, 0, 20, 20), bezier::Affine::identity(), rgb(1, 0, 0), mi::FillRule::NonZero, false);
  knockout.layer_kinds.push_back(1);
  knockout.knockout_records.push_back({{}, 1, 0, 0});
  knockout.fill_path(rect_path(0, 0, 10, 20), bezier::Affine::identity(), shading_paint(o, 1, {1, 0, 0, 1, 0, 0}, 0.5f),
                     mi::FillRule::NonZero, false);
  EXPECT_EQ(knockout.canvas.blend_mode(), (fc::BlendMode{fc::MixMode::Normal, fc::ComposeMode::Copy}));
  const Pixels p = render(knockout);
  // Half-opaque dark gray over nothing: the red is gone.
  EXPECT_EQ(p.at(0, 5)[0], p.at(0, 5)[1]);
  EXPECT_NEAR(p.alpha(0, 5), 128, 1);
  EXPECT_EQ(p.at(15, 5), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
}

}  // namespace
}  // namespace sarnitex::maldrin
