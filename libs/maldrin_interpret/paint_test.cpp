#include "maldrin_interpret/paint.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "maldrin_interpret/test_util.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

InterpreterContext context() {
  return InterpreterContext::create(bezier::Affine::identity(), {0, 0, 10, 10}, new_interpreter_cache(), nullptr, {});
}

ColorComponents comps(std::vector<float> v) { return ColorComponents(v.data(), v.size()); }

const Color& solid(const Paint& paint) {
  static const Color none;
  const Color* c = std::get_if<Color>(&paint);
  EXPECT_TRUE(c);
  return c ? *c : none;
}

TEST(CurrentPaint, SolidColours) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    SharedColorSpace space;
    std::vector<float> components;
    bool cmyk_mask;
    std::string_view family;
    std::vector<float> expected;
    float alpha;
  };
  const auto pattern_space = std::make_shared<const ColorSpace>(ColorSpace{PatternSpace{ColorSpace::device_rgb()}});
  const std::vector<Case> cases = {
      {"rgb as set", ColorSpace::device_rgb(), {0.1f, 0.2f, 0.3f}, false, "DeviceRGB", {0.1f, 0.2f, 0.3f}, 0.5f},
      {"cmyk outside a mask group", ColorSpace::device_cmyk(), {1, 0, 0, 0}, false, "DeviceCMYK", {1, 0, 0, 0}, 0.5f},
      {"cmyk luminosity", ColorSpace::device_cmyk(), {0.5f, 0.5f, 0.5f, 0}, true, "DeviceGray", {0.5f}, 0.5f},
      {"cmyk inks clamped", ColorSpace::device_cmyk(), {2, -1, 0, 0}, true, "DeviceGray", {0.7f}, 0.5f},
      {"cmyk non-finite and missing inks", ColorSpace::device_cmyk(), {nan, 0.5f}, true, "DeviceGray", {0.705f}, 0.5f},
      {"cmyk black saturates", ColorSpace::device_cmyk(), {0, 0, 1, 1}, true, "DeviceGray", {0}, 0.5f},
      {"rgb in a mask group", ColorSpace::device_rgb(), {1, 1, 1}, true, "DeviceRGB", {1, 1, 1}, 0.5f},
      {"pattern space without a pattern", pattern_space, {0.4f}, false, "DeviceGray", {0}, 0},
  };
  for (const Case& c : cases) {
    InterpreterContext ctx = context();
    ctx.cmyk_paint_flag = c.cmyk_mask;
    ctx.state().fill_color_space = c.space;
    ctx.state().fill_color = comps(c.components);
    ctx.state().fill_alpha = 0.5f;
    const Paint paint = current_paint(ctx, false);
    const Color& color = solid(paint);
    EXPECT_EQ(color_space_family(*color.color_space), c.family) << c.what;
    ASSERT_EQ(color.components.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_NEAR(color.components[i], c.expected[i], 1e-6) << c.what;
    EXPECT_EQ(color.alpha, c.alpha) << c.what;
    // The stroke side is untouched: black gray, opaque.
    const Paint stroke_paint = current_paint(ctx, true);
    const Color& stroke = solid(stroke_paint);
    EXPECT_EQ(stroke.components[0], 0) << c.what;
    EXPECT_EQ(stroke.alpha, 1) << c.what;
  }
}

TEST(CurrentPaint, TransferFunctionGivesRgb) {
  testing::Objects o;
  o.add(1, "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>");
  InterpreterContext ctx = context();
  ctx.state().transfer_function = TransferFunction{TransferFunction::Single{*Function::create(o.get(1))}};
  ctx.state().stroke_alpha = 0.25f;
  // Black gray through an inverting transfer is white, with the alpha kept.
  const Paint stroke_paint = current_paint(ctx, true);
  const Color& stroke = solid(stroke_paint);
  EXPECT_EQ(color_space_family(*stroke.color_space), "DeviceRGB");
  ASSERT_EQ(stroke.components.size(), 3u);
  EXPECT_EQ(stroke.components[0], 1);
  EXPECT_EQ(stroke.components[2], 1);
  EXPECT_EQ(stroke.alpha, 0.25f);
  // In a CMYK luminosity group the gray luminosity goes through it too.
  ctx.cmyk_paint_flag = true;
  ctx.state().fill_color_space = ColorSpace::device_cmyk();
  ctx.state().fill_color = comps({0, 0, 0, 0.25f});
  const Paint fill_paint = current_paint(ctx, false);
  const Color& fill = solid(fill_paint);
  EXPECT_NEAR(fill.components[1], 0.25f, 1.0f / 255);  // the conversion works in 8-bit steps
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
