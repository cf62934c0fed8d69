#include "maldrin_interpret/shading_encode.hpp"

#include <gtest/gtest.h>

#include <string>

#include "maldrin_interpret/gradient.hpp"
#include "maldrin_interpret/shading_test_util.hpp"
#include "maldrin_interpret/thread_state.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

using testing::BitWriter;
using testing::Objects;
using testing::shading_of;
using testing::stream_text;

constexpr const char* kGrayRamp = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";

ShadingPattern pattern(const Shading& s, const bezier::Affine& m = bezier::Affine::identity()) {
  ShadingPattern p;
  p.shading = std::make_shared<const Shading>(s);
  p.matrix = m;
  return p;
}

EncodedShading encoded(Objects& o, std::uint32_t n, const bezier::Affine& m = bezier::Affine::identity(),
                       std::optional<bezier::Rect> bounds = bezier::Rect{0, 0, 100, 100}) {
  const std::optional<Shading> s = shading_of(o, n);
  EXPECT_TRUE(s);
  return s ? encode_shading(pattern(*s, m), bounds) : EncodedShading{};
}

// The sample at a device point, mapped through the encoded transform.
std::optional<RgbaColor> at(const EncodedShading& e, double x, double y) {
  const bezier::Point p = e.transform.apply({x, y});
  return e.sample(p.x, p.y);
}

float gray(const std::optional<RgbaColor>& c) { return c ? c->r : -1; }

TEST(EncodeShading, FormulaShadings) {
  Objects o;
  o.add(1, kGrayRamp);
  o.add(2, "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] /Length 10 >>\nstream\n{ add 2 div }\nendstream");
  o.add(3, "<< /ShadingType 1 /ColorSpace /DeviceGray /Function 2 0 R /Background [0.2] >>");
  o.add(4, "<< /ShadingType 2 /ColorSpace /DeviceGray /Function 1 0 R /Coords [0 0 100 0] >>");
  o.add(5, "<< /ShadingType 2 /ColorSpace /DeviceGray /Function 1 0 R /Coords [0 0 100 0] /Extend [true true] >>");
  o.add(6, "<< /ShadingType 3 /ColorSpace /DeviceGray /Function 1 0 R /Coords [0 0 0 0 0 10] >>");
  o.add(7, "<< /ShadingType 3 /ColorSpace /DeviceGray /Function 1 0 R /Coords [0 0 0 10 0 10] >>");
  o.add(8, "<< /ShadingType 2 /ColorSpace /DeviceGray /Function 1 0 R /Coords [0 0 0.001 0] /Background [1] >>");

  const EncodedShading f = encoded(o, 3);
  EXPECT_NEAR(gray(f.sample(0.5, 0.5)), 0.5f, 1.0f / 255);
  EXPECT_NEAR(gray(f.sample(1, 0.5)), 0.2f, 1.0f / 255);  // outside the domain: the background
  EXPECT_EQ(f.sample(1, 0.5)->a, 1.0f);
  const EncodedShading scaled = encoded(o, 3, {100, 0, 0, 100, 0, 0});
  EXPECT_NEAR(gray(at(scaled, 30, 90)), 0.6f, 1.0f / 255);

  const EncodedShading axial = encoded(o, 4);
  EXPECT_EQ(at(axial, -1, 0)->a, 0.0f);  // t = −0.01 without extend
  EXPECT_NEAR(gray(at(axial, 25, 40)), 0.25f, 1.0f / 255);
  const EncodedShading extended = encoded(o, 5);
  EXPECT_EQ(gray(at(extended, -1, 0)), 0.0f);
  EXPECT_EQ(at(extended, -1, 0)->a, 1.0f);
  EXPECT_EQ(gray(at(extended, 130, 0)), 1.0f);
  const EncodedShading moved = encoded(o, 4, {1, 0, 0, 1, 50, 0});  // pattern matrix moves the axis
  EXPECT_NEAR(gray(at(moved, 75, 3)), 0.25f, 1.0f / 255);

  const EncodedShading concentric = encoded(o, 6);
  EXPECT_NEAR(gray(at(concentric, 3, 4)), 0.5f, 1.0f / 255);
  EXPECT_EQ(at(concentric, 30, 40)->a, 0.0f);
  // |cd| = |dr|: the linear solution: t = x / 20 on the axis.
  const EncodedShading linear = encoded(o, 7);
  EXPECT_NEAR(gray(at(linear, 5, 0)), 0.25f, 1.0f / 255);

  const EncodedShading empty = encoded(o, 8);
  EXPECT_EQ(*at(empty, 0, 0), (RgbaColor{0, 0, 0, 0}));
}

// A free-form mesh in DeviceGray, 8-bit everything, Decode 0 255 0 255 0 1.
std::string gray_mesh(const std::vector<std::array<int, 3>>& vertices, std::string extra = {}) {
  BitWriter w;
  for (const auto& v : vertices) w.put(0, 8).put(v[0], 8).put(v[1], 8).put(v[2], 8);
  return stream_text("/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                     "/BitsPerFlag 8 /Decode [0 255 0 255 0 1]" +
                         extra,
                     w.bytes);
}

TEST(EncodeShading, MeshesAreRasterisedOnce) {
  interpreter_thread_state() = InterpreterThreadState();
  Objects o;
  // Two overlapping triangles: the later one wins where they overlap.
  o.add(1, gray_mesh({{0, 0, 51}, {40, 0, 51}, {0, 40, 51}, {10, 10, 204}, {60, 10, 204}, {10, 60, 204}}));
  o.add(2, gray_mesh({{0, 0, 51}, {40, 0, 51}, {0, 40, 51}}, " /Background [1]"));
  const EncodedShading e = encoded(o, 1);
  ASSERT_TRUE(std::holds_alternative<EncodedSampled>(e.kind));
  EXPECT_TRUE(e.bounded_by_samples);
  EXPECT_EQ(e.transform, bezier::Affine::identity());
  EXPECT_NEAR(gray(e.sample(5, 5)), 0.2f, 1e-6);
  EXPECT_NEAR(gray(e.sample(15.5, 15.5)), 0.8f, 1e-6);
  EXPECT_EQ(e.sample(80, 80)->a, 0.0f);
  EXPECT_EQ(e.sample_bounds.x0, 0);
  EXPECT_GE(e.sample_bounds.x1, 60);
  EXPECT_LE(e.sample_bounds.x1, 62);

  const EncodedShading bg = encoded(o, 2);
  EXPECT_FALSE(bg.bounded_by_samples);
  EXPECT_EQ(gray(bg.sample(80, 80)), 1.0f);
  EXPECT_EQ(bg.sample(80, 80)->a, 1.0f);
  EXPECT_FALSE(interpreter_thread_state().limit_reached);

  // Under a function the map holds t.
  o.add(3, kGrayRamp);
  o.add(4, gray_mesh({{0, 0, 255}, {40, 0, 255}, {0, 40, 255}}, " /Function 3 0 R"));
  const EncodedShading t = encoded(o, 4);
  EXPECT_EQ(gray(t.sample(5, 5)), 1.0f);
}

TEST(EncodeShading, BudgetsStopMeshesAndAreRecorded) {
  // A 10 × 10 fill: 800 pixel tests and 4 a triangle. Twenty triangles
  // covering it: the later (white) ones are never reached.
  std::vector<std::array<int, 3>> many;
  for (int i = 0; i < 20; ++i) {
    const int c = i < 10 ? 0 : 255;
    many.insert(many.end(), {{{0, 0, c}}, {{30, 0, c}}, {{0, 30, c}}});
  }
  Objects o;
  o.add(1, gray_mesh(many));
  interpreter_thread_state() = InterpreterThreadState();
  const EncodedShading e = encoded(o, 1, bezier::Affine::identity(), bezier::Rect{0, 0, 10, 10});
  EXPECT_EQ(gray(e.sample(2, 2)), 0.0f);
  EXPECT_TRUE(interpreter_thread_state().limit_reached);

  // The thread's triangle budget: three patches' worth for five patches,
  // then a triangle mesh of the same page draws nothing.
  BitWriter w;
  for (int p = 0; p < 5; ++p) {
    w.put(0, 8);
    static const int pts[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                                   {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
    for (const auto& q : pts) w.put(q[0] * 10 + p * 40, 8).put(q[1] * 10, 8);
    for (int c = 0; c < 4; ++c) w.put(128, 8);
  }
  o.add(2, stream_text("/ShadingType 6 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                       "/BitsPerFlag 8 /Decode [0 255 0 255 0 1]",
                       w.bytes));
  o.add(3, gray_mesh({{0, 0, 51}, {40, 0, 51}, {0, 40, 51}}));
  interpreter_thread_state() = InterpreterThreadState();
  mesh_budget() = 3 * kTrianglesPerPatch + 5;
  const EncodedShading patches = encoded(o, 2, bezier::Affine::identity(), bezier::Rect{0, 0, 256, 64});
  EXPECT_NEAR(gray(patches.sample(95, 15)), 128.0f / 255, 1e-3);  // third patch
  EXPECT_EQ(patches.sample(135, 15)->a, 0.0f);                     // fourth: not drawn
  EXPECT_EQ(mesh_budget(), 0u);
  EXPECT_TRUE(interpreter_thread_state().limit_reached);
  const EncodedShading later = encoded(o, 3);
  EXPECT_EQ(later.sample(5, 5)->a, 0.0f);
  EXPECT_FALSE(later.bounded_by_samples && later.sample_bounds.x1 > 0);
  interpreter_thread_state() = InterpreterThreadState();
}

TEST(EncodeShading, WideWindowsAreDrawnInBands) {
  // A triangle over the whole 65536² unbounded window: far more than
  // 256 MiB of samples, so rows are held a band at a time and a band
  // asked for later is drawn again, with the same pixels.
  interpreter_thread_state() = InterpreterThreadState();
  BitWriter w;
  for (auto v : {std::array<int, 3>{0, 0, 0}, {65535, 0, 65535}, {0, 65535, 65535}})
    w.put(0, 8).put(v[0], 16).put(v[1], 16).put(v[2], 16).put(v[2], 16).put(v[2], 16).align();
  Objects o;
  o.add(1, stream_text("/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 16 "
                       "/BitsPerFlag 8 /Decode [0 65535 0 65535 0 1 0 1 0 1]",
                       w.bytes));
  const EncodedShading e = encoded(o, 1, bezier::Affine::identity(), std::nullopt);
  const auto& sampled = std::get<EncodedSampled>(e.kind);
  EXPECT_LT(sampled.map->band_rows(), 65535u);
  EXPECT_LE(sampled.map->held_bytes(), std::uint64_t{256} << 20);
  const std::optional<RgbaColor> first = e.sample(100, 10);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->a, 1.0f);
  const std::uint32_t rows = sampled.map->band_rows();
  // The pixel budget (16,777,216 tests) ends the triangle within the first
  // rows; a row past it is uncovered in every band.
  const std::optional<RgbaColor> below = e.sample(100, rows + 5);
  EXPECT_EQ(sampled.map->passes(), 2u);
  EXPECT_EQ(below->a, 0.0f);
  EXPECT_EQ(*e.sample(100, 10), *first);
  EXPECT_EQ(sampled.map->passes(), 3u);
  EXPECT_TRUE(interpreter_thread_state().limit_reached);
  interpreter_thread_state() = InterpreterThreadState();
}

TEST(EncodeShading, DeviceRectBounds) {
  const bezier::Rect r = device_rect_bounds({0, 0, 10, 20}, {2, 0, 0, -2, 5, 100}, {0, 0, 1000, 1000});
  EXPECT_EQ(r.x0, 5);
  EXPECT_EQ(r.y0, 60);
  EXPECT_EQ(r.x1, 25);
  EXPECT_EQ(r.y1, 100);
  const bezier::Rect none = device_rect_bounds({0, 0, 10, 10}, {}, {50, 50, 60, 60});
  EXPECT_EQ(none.x1, none.x0);
  EXPECT_EQ(none.y1, none.y0);
}

// ---- Gradients -----------------------------------------------------------

std::vector<float> offsets(const GradientPaint& g) {
  std::vector<float> out;
  for (const GradientStop& s : g.stops) out.push_back(s.offset);
  return out;
}

TEST(BuildGradient, FaithfulAreasAndStops) {
  Objects o;
  o.add(1, kGrayRamp);
  o.add(2, "<< /FunctionType 3 /Domain [0 1] /Functions [1 0 R 1 0 R 1 0 R] /Bounds [0.3 0.7] "
           "/Encode [0 1 1 0 0 1] >>");
  o.add(3, "<< /ShadingType 2 /ColorSpace /DeviceGray /Function 1 0 R /Coords [0 0 100 0] >>");
  o.add(4, "<< /ShadingType 2 /ColorSpace /DeviceGray /Function 2 0 R /Coords [0 0 100 0] >>");
  o.add(5, "<< /ShadingType 2 /ColorSpace /DeviceGray /Function 2 0 R /Coords [0 0 100 0] /Domain [1 0] >>");
  o.add(6, "<< /ShadingType 3 /ColorSpace /DeviceGray /Function 1 0 R /Coords [0 0 0 0 0 100] >>");
  o.add(7, "<< /ShadingType 3 /ColorSpace /DeviceGray /Function 1 0 R /Coords [0 0 0 0 0 100] /Background [1] >>");
  o.add(8, "<< /FunctionType 4 /Domain [0 1] /Range [0 1] /Length 11 >>\nstream\n{ pop exch }\nendstream");
  o.add(9, "<< /ShadingType 2 /ColorSpace /DeviceGray /Function 8 0 R /Coords [0 0 100 0] >>");

  const EncodedShading axial = encoded(o, 3);
  EXPECT_FALSE(build_gradient(axial, {0, 0, 120, 10}, 0.01f));
  const std::optional<GradientPaint> ramp = build_gradient(axial, {0, 0, 100, 10}, 0.01f);
  ASSERT_TRUE(ramp);
  EXPECT_EQ(offsets(*ramp), (std::vector<float>{0, 1}));
  EXPECT_EQ(ramp->stops[1].rgba, (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(ramp->radial, 0u);
  EXPECT_EQ(ramp->transform.apply({1, 0}).x, 100);

  const std::optional<GradientPaint> stitched = build_gradient(encoded(o, 4), {0, 0, 100, 10}, 0.01f);
  ASSERT_TRUE(stitched);
  EXPECT_EQ(offsets(*stitched), (std::vector<float>{0, 0.3f, 0.3f, 0.7f, 0.7f, 1}));
  const std::optional<GradientPaint> reversed = build_gradient(encoded(o, 5), {0, 0, 100, 10}, 0.01f);
  ASSERT_TRUE(reversed);
  ASSERT_EQ(offsets(*reversed).size(), 6u);
  EXPECT_NEAR(reversed->stops[1].offset, 0.3f, 1e-6);
  EXPECT_NEAR(reversed->stops[3].offset, 0.7f, 1e-6);
  // Offset 0.3 takes f(0.7) = 0, offset 0.7 takes f(0.3) = 1.
  EXPECT_NEAR(reversed->stops[1].rgba[0], 0.0f, 1.0f / 255);
  EXPECT_NEAR(reversed->stops[3].rgba[0], 1.0f, 1.0f / 255);

  const EncodedShading radial = encoded(o, 6);
  const std::optional<GradientPaint> inside = build_gradient(radial, {-50, -50, 50, 50}, 0.01f);
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->radial, 1u);
  EXPECT_EQ(inside->r1, 100.0f);
  EXPECT_EQ(inside->stops.size(), 2u);  // linear in t
  EXPECT_FALSE(build_gradient(radial, {-80, -80, 80, 80}, 0.01f));
  EXPECT_FALSE(build_gradient(encoded(o, 7), {-10, -10, 10, 10}, 0.01f));

  const std::optional<GradientPaint> failing = build_gradient(encoded(o, 9), {0, 0, 100, 10}, 0.01f);
  ASSERT_TRUE(failing);
  for (const GradientStop& s : failing->stops) EXPECT_EQ(s.rgba, (std::array<float, 4>{0, 0, 0, 0}));

  // A stitching function with more pieces than a gradient may have stops.
  std::string bounds, functions, encode;
  for (int i = 1; i < 5000; ++i) bounds += std::to_string(i / 5000.0) + " ";
  for (int i = 0; i < 5000; ++i) {
    functions += "1 0 R ";
    encode += "0 1 ";
  }
  o.add(10, "<< /FunctionType 3 /Domain [0 1] /Functions [" + functions + "] /Bounds [" + bounds + "] /Encode [" +
                encode + "] >>");
  o.add(11, "<< /ShadingType 2 /ColorSpace /DeviceGray /Function 10 0 R /Coords [0 0 100 0] >>");
  const EncodedShading hostile = encoded(o, 11);
  EXPECT_TRUE(std::holds_alternative<EncodedGradient>(hostile.kind));
  EXPECT_FALSE(build_gradient(hostile, {0, 0, 100, 10}, 0.01f));
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
