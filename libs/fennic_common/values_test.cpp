// Value types, masks and pixmaps, paint encoding and the filter model.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fennic_common/filter.hpp"
#include "fennic_common/paint.hpp"
#include "fennic_common/pixmap.hpp"
#include "fennic_common/types.hpp"

namespace sarnitex::fennic_common {
namespace {

const float kNan = std::numeric_limits<float>::quiet_NaN();

TEST(Values, PremultipliedColours) {
  struct Case {
    StraightColor in;
    PremulRgba8 want;
  };
  const Case cases[] = {
      {{1, 0.5f, 0, 0.5f}, {128, 64, 0, 128}},  {{0, 0, 0, 1}, {0, 0, 0, 255}},
      {{0.3f, 0.7f, 0.9f, 0}, {0, 0, 0, 0}},    {{0.999f, 0.998f, 0.002f, 1}, {255, 254, 1, 255}},
      {{0.001f, -0.5f, 1.5f, 1}, {0, 0, 255, 255}}, {{kNan, 1, 1, 1}, {0, 255, 255, 255}},
  };
  for (const auto& c : cases) EXPECT_EQ(PremulColor::from_straight(c.in).premul_u8, c.want);
  const PremulColor p = PremulColor::from_straight({1, 0.5f, 0, 0.5f});
  EXPECT_EQ(p.premul_f32.r, 0.5f);
  EXPECT_EQ(p.premul_f32.g, 0.25f);
  EXPECT_EQ(PremulColor::from_straight({1.5f, 0, 0, 1}).premul_f32.r, 1.5f);  // not clamped
  EXPECT_TRUE(std::isnan(PremulColor::from_straight({kNan, 0, 0, 1}).premul_f32.r));
  EXPECT_EQ((PremulRgba8{1, 2, 3, 4}.to_u32()), 0x04030201u);
}

TEST(Values, RectanglesTransformsAndTheRegistry) {
  EXPECT_TRUE((RectU16{3, 0, 3, 5}.is_empty()));
  EXPECT_TRUE((RectU16{}.is_empty()));
  EXPECT_FALSE((RectU16{0, 0, 1, 1}.is_empty()));
  EXPECT_EQ(WideTilesBbox::canvas(256, 4), (WideTilesBbox{{0, 0, 1, 1}}));
  const bezier::Affine s{2, 0, 0, 2, 10, 20};
  EXPECT_EQ(s.apply({1, 1}), (bezier::Point{12, 22}));
  EXPECT_EQ((bezier::Affine{0, 1, -1, 0, 0, 0}.apply({1, 0})), (bezier::Point{0, 1}));

  ImageRegistry reg;
  EXPECT_EQ(reg.get(7), nullptr);
  reg.insert(7, std::make_shared<Pixmap>(2, 2));
  EXPECT_EQ(reg.get(7), reg.get(7));
  EXPECT_NE(reg.get(7), nullptr);
  EXPECT_TRUE(Level::supported(Level::detect()));
}

TEST(Masks, LuminanceAndAlpha) {
  struct Case {
    PremulRgba8 px;
    std::uint8_t lum;
  };
  const Case cases[] = {{{255, 255, 255, 255}, 255}, {{255, 0, 0, 255}, 54},  {{0, 255, 0, 255}, 182},
                        {{0, 0, 255, 255}, 18},      {{128, 128, 128, 255}, 128}, {{100, 150, 200, 255}, 143},
                        {{0, 0, 0, 0}, 0}};
  std::vector<PremulRgba8> px;
  std::vector<std::uint8_t> want;
  for (const auto& c : cases) {
    px.push_back(c.px);
    want.push_back(c.lum);
  }
  const Pixmap p = Pixmap::from_parts(px, static_cast<std::uint16_t>(px.size()), 1, true);
  EXPECT_EQ(Mask::from_pixmap(p, false).data(), want);
  const Pixmap one = Pixmap::from_parts({{10, 20, 30, 40}}, 1, 1, true);
  EXPECT_EQ(Mask::from_pixmap(one, true).data(), std::vector<std::uint8_t>{40});
  const Mask empty = Mask::from_pixmap(Pixmap(0, 5), true);
  EXPECT_TRUE(empty.data().empty());
  EXPECT_EQ(empty.height(), 5);
  EXPECT_EQ(Pixmap(3, 2).data, std::vector<PremulRgba8>(6));
}

TEST(Masks, WrongLengthsAreProgrammingErrors) {
  try {
    Mask(std::vector<std::uint8_t>(5), 2, 3);
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("`data` should have `width * height` length"));
  }
  try {
    Pixmap::from_parts(std::vector<PremulRgba8>(7), 2, 4, true);
    FAIL();
  } catch (const InternalError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Expected `data` to have length of exactly `width * height`"));
  }
}

GradientStop stop(float off, float r, float g, float b, float a) { return {off, {{r, g, b, a}, 0, 0}}; }

GradientSpec linear(std::vector<GradientStop> stops, bezier::Point p1 = {100, 0}) {
  GradientSpec s;
  s.shape = LinearShape{{0, 0}, p1};
  s.stops = std::move(stops);
  return s;
}

TEST(Paints, DegenerateGradientsBecomeSolid) {
  const auto red = stop(0, 1, 0, 0, 1), blue = stop(1, 0, 0, 1, 1);
  struct Case {
    const char* name;
    GradientSpec spec;
    PremulRgba8 solid;
  };
  GradientSpec radial_neg;
  radial_neg.shape = RadialShape{{0, 0}, -1, {5, 5}, 10};
  radial_neg.stops = {red, blue};
  GradientSpec radial_same;
  radial_same.shape = RadialShape{{5, 5}, 10, {5, 5}, 10};
  radial_same.stops = {red, blue};
  GradientSpec sweep_back;
  sweep_back.shape = SweepShape{{0, 0}, 2, 1};
  sweep_back.stops = {red, blue};
  const Case cases[] = {
      {"no stops", linear({}), {0, 0, 0, 255}},
      {"one stop", linear({stop(0.3f, 0, 1, 0, 0.5f)}), {0, 128, 0, 128}},
      {"decreasing offsets", linear({stop(0.5f, 1, 0, 0, 1), stop(0.2f, 0, 0, 1, 1)}), {255, 0, 0, 255}},
      {"offset beyond 1", linear({red, stop(1.5f, 0, 0, 1, 1)}), {255, 0, 0, 255}},
      {"NaN offset", linear({red, stop(kNan, 0, 0, 1, 1)}), {255, 0, 0, 255}},
      {"points 1e-7 apart", linear({red, blue}, {1e-7, 1e-7}), {255, 0, 0, 255}},
      {"negative radius", radial_neg, {255, 0, 0, 255}},
      {"identical circles", radial_same, {255, 0, 0, 255}},
      {"sweep backwards", sweep_back, {255, 0, 0, 255}},
  };
  for (const auto& c : cases) {
    PaintTable table;
    const Paint p = encode_gradient(c.spec, bezier::Affine::identity(), table);
    ASSERT_TRUE(std::holds_alternative<PremulColor>(p)) << c.name;
    EXPECT_EQ(std::get<PremulColor>(p).premul_u8, c.solid) << c.name;
    EXPECT_TRUE(table.empty()) << c.name;
  }
  PaintTable table;
  EXPECT_TRUE(std::holds_alternative<IndexedPaint>(
      encode_gradient(linear({red, blue}, {1e-5, 0}), bezier::Affine::identity(), table)));
}

TEST(Paints, GradientSegmentsAndShapes) {
  PaintTable table;
  const Paint p =
      encode_gradient(linear({stop(0.25f, 1, 0, 0, 1), stop(0.75f, 0, 0, 1, 1)}), bezier::Affine::scale(2, 2), table);
  ASSERT_EQ(std::get<IndexedPaint>(p).index, 0u);
  const auto& g = std::get<GradientEntry>(table[0]);
  ASSERT_EQ(g.segments.size(), 3u);
  EXPECT_EQ(g.segments[0].slope, (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(g.segments[2].slope, (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_FLOAT_EQ(g.segments[1].slope[0], -2.0f);
  // Device (200, 0) is paint (100, 0): the gradient's end.
  EXPECT_NEAR(g.transform.apply({200, 0}).x, 1.0, 1e-12);
  EXPECT_EQ(g.x_step[0], g.transform.a);

  // Two stops at one offset: a zero-width segment without division by zero.
  const Paint hard = encode_gradient(linear({stop(0, 1, 0, 0, 1), stop(0.5f, 1, 0, 0, 1), stop(0.5f, 0, 0, 1, 1),
                                             stop(1, 0, 0, 1, 1)}),
                                     bezier::Affine::identity(), table);
  const auto& h = std::get<GradientEntry>(table[std::get<IndexedPaint>(hard).index]);
  EXPECT_TRUE(std::isfinite(h.segments[1].slope[2]));
  EXPECT_FLOAT_EQ(h.segments[1].slope[2], 1e7f);

  // Alpha spaces.
  GradientSpec fade = linear({stop(0, 1, 0, 0, 1), stop(1, 0, 0, 1, 0)});
  encode_gradient(fade, bezier::Affine::identity(), table);
  const auto& pre = std::get<GradientEntry>(table.back());
  EXPECT_EQ(pre.segments[0].bias, (std::array<float, 4>{1, 0, 0, 1}));
  EXPECT_FLOAT_EQ(pre.segments[0].slope[2], 0.0f);
  EXPECT_FALSE(pre.segments[0].premultiply_after);
  EXPECT_TRUE(pre.may_have_transparency);
  fade.alpha_space = AlphaSpace::Unpremultiplied;
  encode_gradient(fade, bezier::Affine::identity(), table);
  const auto& un = std::get<GradientEntry>(table.back());
  EXPECT_FLOAT_EQ(un.segments[0].slope[2], 1.0f);
  EXPECT_TRUE(un.segments[0].premultiply_after);

  // Radial kinds.
  GradientSpec r;
  r.stops = {stop(0, 1, 0, 0, 1), stop(1, 0, 0, 1, 1)};
  r.shape = RadialShape{{5, 5}, 2, {5, 5}, 10};
  encode_gradient(r, bezier::Affine::identity(), table);
  EXPECT_TRUE(std::holds_alternative<ShapeConcentric>(std::get<GradientEntry>(table.back()).shape));
  r.shape = RadialShape{{0, 0}, 5, {20, 0}, 5};
  encode_gradient(r, bezier::Affine::identity(), table);
  EXPECT_TRUE(std::holds_alternative<ShapeBand>(std::get<GradientEntry>(table.back()).shape));
  EXPECT_TRUE(std::get<GradientEntry>(table.back()).may_have_transparency);
  r.shape = RadialShape{{0, 0}, 1, {20, 0}, 30};
  encode_gradient(r, bezier::Affine::identity(), table);
  EXPECT_TRUE(std::holds_alternative<ShapeFocal>(std::get<GradientEntry>(table.back()).shape));
}

TEST(Paints, ImagesLowerBilinearOnWholePixelTranslations) {
  auto opaque = std::make_shared<Pixmap>(Pixmap::from_parts(std::vector<PremulRgba8>(4, {9, 9, 9, 255}), 2, 2, false));
  struct Case {
    bezier::Affine t;
    SamplingQuality q, want;
  };
  const Case cases[] = {
      {bezier::Affine::translate(10, 20), SamplingQuality::Bilinear, SamplingQuality::Nearest},
      {bezier::Affine::translate(10.5, 20), SamplingQuality::Bilinear, SamplingQuality::Bilinear},
      {bezier::Affine::translate(2.9999, 0), SamplingQuality::Bilinear, SamplingQuality::Bilinear},
      {bezier::Affine::translate(3, 4), SamplingQuality::Bicubic, SamplingQuality::Bicubic},
  };
  for (const auto& c : cases) {
    PaintTable table;
    ImageSpec spec{opaque, {ExtendMode::Pad, ExtendMode::Pad, c.q, 1.0f}};
    encode_image(spec, c.t, table, std::nullopt);
    EXPECT_EQ(std::get<ImageEntry>(table[0]).quality, c.want);
  }
  PaintTable table;
  const Paint plain = encode_image({opaque, {}}, bezier::Affine::identity(), table, std::nullopt);
  EXPECT_FALSE(std::get<ImageEntry>(table[0]).may_have_transparency);
  EXPECT_TRUE(paint_is_opaque(plain, table));
  const Paint tinted = encode_image({opaque, {}}, bezier::Affine::identity(), table, Tint{{1, 1, 1, 0.5f}, {}});
  EXPECT_TRUE(std::get<ImageEntry>(table[1]).may_have_transparency);
  EXPECT_FALSE(paint_is_opaque(tinted, table));
  ImageSpec faded{opaque, {}};
  faded.sampling.alpha = 0.5f;
  EXPECT_THROW(encode_image(faded, bezier::Affine::identity(), table, std::nullopt), InternalError);
}

Filter one(FilterPrimitive p) {
  auto g = std::make_shared<FilterGraph>();
  g->primitives.push_back(std::move(p));
  return {g};
}

TEST(Filters, BlurKernelsUnderTransforms) {
  struct Case {
    const char* name;
    bezier::Affine t;
    float sd;
    std::uint64_t decimations;
    std::uint8_t size;
  };
  const Case cases[] = {
      {"identity", bezier::Affine::identity(), 1, 0, 7},
      {"one decimation", bezier::Affine::identity(), 2.5f, 1, 7},
      {"three decimations", bezier::Affine::identity(), 10, 3, 7},
      {"scale 2 at the cap", bezier::Affine::scale(2, 2), 1, 0, 13},
      {"rotation", {0, 1, -1, 0, 0, 0}, 1, 0, 7},
      {"flattened axis", {1, 0, 0, 0, 0, 0}, 1, 0, 5},
      {"zero", bezier::Affine::identity(), 0, 0, 1},
      {"negative", bezier::Affine::identity(), -3, 0, 1},
  };
  for (const auto& c : cases) {
    const auto r = instantiate_filter(one(primitive::GaussianBlur{c.sd, EdgeMode::None}), c.t);
    ASSERT_TRUE(r.has_value()) << c.name;
    const auto& b = std::get<instantiated::GaussianBlur>(*r).blur;
    EXPECT_EQ(b.n_decimations, c.decimations) << c.name;
    EXPECT_EQ(b.kernel_size, c.size) << c.name;
    float sum = 0;
    for (float k : b.kernel) sum += k;
    EXPECT_NEAR(sum, 1.0f, 1e-5f) << c.name;
  }
  const auto r = instantiate_filter(one(primitive::GaussianBlur{1, EdgeMode::None}), bezier::Affine::identity());
  const auto& k = std::get<instantiated::GaussianBlur>(*r).blur.kernel;
  EXPECT_NEAR(k[3], 0.3991f, 1e-4f);
  EXPECT_NEAR(k[0], 0.0044f, 1e-4f);
}

TEST(Filters, OffsetsAndRefusals) {
  const auto o = instantiate_filter(one(primitive::Offset{3, 4}), bezier::Affine::scale(2, 2));
  EXPECT_EQ(std::get<instantiated::Offset>(*o).dx, 6);
  EXPECT_EQ(std::get<instantiated::Offset>(*o).dy, 8);
  const auto moved = instantiate_filter(one(primitive::Offset{3, 4}), bezier::Affine::translate(50, 50));
  EXPECT_EQ(std::get<instantiated::Offset>(*moved).dx, 3);

  auto two = std::make_shared<FilterGraph>();
  two->primitives = {primitive::Flood{}, primitive::Flood{}};
  EXPECT_EQ(instantiate_filter({two}, {}).error().message(),
            "not implemented: Multi-primitive filter graphs are not yet supported");
  EXPECT_EQ(instantiate_filter(one(primitive::Turbulence{}), {}).error().message(),
            "not implemented: Other filter primitives not yet implemented");
}

TEST(Filters, RenderGraphResetAndNesting) {
  RenderGraph g;
  g.reset(1000, 10);
  ASSERT_EQ(g.nodes.size(), 1u);
  EXPECT_EQ(std::get<RootLayerNode>(g.nodes[0].kind).wtile_bbox, (WideTilesBbox{{0, 0, 4, 3}}));
  g.reset(0, 0);
  EXPECT_EQ(std::get<RootLayerNode>(g.nodes[0].kind).wtile_bbox, (WideTilesBbox{{0, 0, 0, 0}}));
  const Filter f = one(primitive::Flood{});
  const auto outer = g.add_filter_layer(1, f, {}, 0);
  const auto inner = g.add_filter_layer(2, f, {}, outer);
  g.record_execution(inner);
  g.record_execution(outer);
  EXPECT_TRUE(g.has_filters);
  EXPECT_EQ(g.edges[1].to, outer);
  EXPECT_EQ(g.node_execution_order, (std::vector<std::uint64_t>{inner, outer}));
}

}  // namespace
}  // namespace sarnitex::fennic_common
