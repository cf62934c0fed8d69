#include "maldrin_interpret/pattern.hpp"

#include <gtest/gtest.h>

#include <string>

#include "maldrin_interpret/paint.hpp"
#include "maldrin_interpret/shading_test_util.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

using testing::Objects;
using testing::stream_text;

InterpreterContext context(const bezier::Affine& initial = bezier::Affine::identity()) {
  return InterpreterContext::create(initial, {0, 0, 10, 10}, new_interpreter_cache(), nullptr, {});
}

std::optional<Pattern> pattern_of(Objects& o, std::uint32_t number, const InterpreterContext& ctx,
                                  std::optional<ms::SyntaxObjRef> ref = std::nullopt) {
  DefaultColorSpaces defaults;
  ColorSpaceContext colors{nullptr, &defaults, ctx.cache()};
  return parse_pattern(o.get(number), ctx, nullptr, colors, ref);
}

std::string tiling_entries(std::string_view step, std::string_view bbox = "[0 0 10 10]",
                           std::string_view paint = "/PaintType 1") {
  return "/PatternType 1 " + std::string(paint) + " /TilingType 1 /BBox " + std::string(bbox) + " /XStep " +
         std::string(step) + " /YStep 10";
}

TEST(ParsePattern, TilingPatternEntries) {
  struct Case {
    std::string entries;
    std::optional<bool> colored;  // none: no pattern
  } cases[] = {
      {tiling_entries("0.001"), std::nullopt},
      {tiling_entries("-0.003"), std::nullopt},
      {tiling_entries("0.005"), true},
      {tiling_entries("10", "[0 0 0 10]"), std::nullopt},
      {tiling_entries("10", "[10 10 0 0]"), true},
      {tiling_entries("10", "[0 0 10]"), std::nullopt},
      {tiling_entries("10", "[0 0 10 10]", ""), std::nullopt},
      {tiling_entries("10", "[0 0 10 10]", "/PaintType 3"), false},
      {tiling_entries("10", "[0 0 10 10]", "/PaintType 2"), false},
      {tiling_entries("/X"), std::nullopt},
      {tiling_entries("2 0 R"), true},   // an indirect step
      {tiling_entries("3 0 R"), std::nullopt},  // through 34 references
      {"/PatternType 2 /PaintType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1", true},
  };
  for (const Case& c : cases) {
    Objects o;
    o.add(1, stream_text(c.entries, "0 0 1 1 re f"));
    o.add(2, "4.5");
    for (std::uint32_t n = 3; n < 3 + 34; ++n) o.add(n, std::to_string(n + 1) + " 0 R");
    o.add(37, "7");
    InterpreterContext ctx = context();
    const std::optional<Pattern> p = pattern_of(o, 1, ctx);
    if (!c.colored) {
      EXPECT_FALSE(p) << c.entries;
      continue;
    }
    ASSERT_TRUE(p) << c.entries;
    const TilingPattern* t = std::get_if<TilingPattern>(&p->value);
    ASSERT_TRUE(t) << c.entries;
    EXPECT_EQ(t->colored, *c.colored) << c.entries;
  }
}

TEST(ParsePattern, TilingCapture) {
  Objects o;
  const std::string entries = tiling_entries("10", "[0 0 10 10]", "/PaintType 2") + " /Matrix [1 0 0 1 5 5]";
  o.add(1, stream_text(entries, "0 0 1 1 re f"));
  o.add(2, stream_text(entries, "0 0 1 1 re f"));
  o.add(3, stream_text(entries, "0 0 2 2 re f"));
  InterpreterContext ctx = context();
  ctx.state().fill_color_space = std::make_shared<const ColorSpace>(ColorSpace{PatternSpace{ColorSpace::device_rgb()}});
  ctx.state().fill_color = ColorComponents(std::array<float, 3>{1, 0, 0}.data(), 3);
  ctx.state().fill_alpha = 0.25f;
  const std::optional<Pattern> a = pattern_of(o, 1, ctx, ms::SyntaxObjRef{1, 0});
  const std::optional<Pattern> b = pattern_of(o, 1, ctx, ms::SyntaxObjRef{1, 0});
  const std::optional<Pattern> other_object = pattern_of(o, 2, ctx, ms::SyntaxObjRef{2, 0});
  const std::optional<Pattern> other_data = pattern_of(o, 3, ctx, ms::SyntaxObjRef{1, 0});
  ASSERT_TRUE(a && b && other_object && other_data);
  const auto& ta = std::get<TilingPattern>(a->value);
  const auto& tb = std::get<TilingPattern>(b->value);
  EXPECT_EQ(ta.key, tb.key);
  EXPECT_NE(ta.id, tb.id);
  EXPECT_NE(ta.key, std::get<TilingPattern>(other_object->value).key);
  EXPECT_NE(ta.key, std::get<TilingPattern>(other_data->value).key);
  EXPECT_EQ(ta.matrix, (bezier::Affine{1, 0, 0, 1, 5, 5}));
  EXPECT_EQ(ta.x_step, 10.0f);
  EXPECT_EQ(ta.depth, 1u);
  EXPECT_EQ(color_space_family(*ta.fill_color.color_space), "DeviceRGB");
  EXPECT_EQ(ta.fill_color.components.size(), 3u);
  EXPECT_EQ(ta.fill_color.alpha, 0.25f);
  EXPECT_EQ(color_space_family(*ta.stroke_color.color_space), "DeviceGray");

  // An uncoloured cell drawn in another colour is another cell.
  TilingPattern green = ta;
  green.fill_color.components = ColorComponents(std::array<float, 3>{0, 1, 0}.data(), 3);
  EXPECT_NE(tiling_cell_key(ta, false), tiling_cell_key(green, false));
  EXPECT_EQ(tiling_cell_key(ta, true), tiling_cell_key(green, true));
}

TEST(ParsePattern, ShadingPatterns) {
  Objects o;
  o.add(1, "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>");
  o.add(2, "<< /ShadingType 2 /ColorSpace /DeviceGray /Function 1 0 R /Coords [0 0 100 0] /BBox [0 0 50 50] >>");
  o.add(3, "<< /PatternType 2 /Shading 7 >>");
  o.add(4, "<< /PatternType 1 /Shading 2 0 R /Matrix [1 0 0 1 10 0] /ExtGState << /CA 0.1 >> >>");
  o.add(5, "<< /Shading << /ShadingType 2 /ColorSpace /DeviceGray /Function 1 0 R >> >>");
  o.add(6, "(a string)");
  InterpreterContext ctx = context({2, 0, 0, 2, 0, 0});
  EXPECT_FALSE(pattern_of(o, 3, ctx));
  EXPECT_FALSE(pattern_of(o, 5, ctx));
  EXPECT_FALSE(pattern_of(o, 6, ctx));
  const std::optional<Pattern> p = pattern_of(o, 4, ctx);
  ASSERT_TRUE(p);
  const ShadingPattern& sp = std::get<ShadingPattern>(p->value);
  EXPECT_EQ(sp.matrix, (bezier::Affine{1, 0, 0, 1, 10, 0}));
  EXPECT_EQ(sp.opacity, 1.0f);
  EXPECT_FALSE(sp.transfer);

  // The paint: fill alpha, the base transform before the pattern matrix,
  // the BBox path moved with it in a copy of the shading.
  ctx.state().fill_alpha = 0.5f;
  const Paint paint = pattern_paint(ctx, *p, false);
  const SharedPattern* painted = std::get_if<SharedPattern>(&paint);
  ASSERT_TRUE(painted && *painted);
  const ShadingPattern& out = std::get<ShadingPattern>((*painted)->value);
  EXPECT_EQ(out.opacity, 0.5f);
  EXPECT_EQ(out.matrix, (bezier::Affine{2, 0, 0, 2, 20, 0}));
  ASSERT_TRUE(out.shading->clip_path);
  EXPECT_EQ((*out.shading->clip_path)[2].p[0], (bezier::Point{120, 100}));
  EXPECT_EQ((*sp.shading->clip_path)[2].p[0], (bezier::Point{50, 50}));
  EXPECT_EQ(pattern_paint(ctx, *p, true).index(), 1u);
  // The fill of a state holding the pattern gets the same paint.
  ctx.state().fill_pattern = std::make_shared<const Pattern>(*p);
  const Paint current = current_paint(ctx, false);
  EXPECT_EQ(std::get<ShadingPattern>(std::get<SharedPattern>(current)->value).matrix, out.matrix);
  EXPECT_EQ(std::get<ShadingPattern>(std::get<SharedPattern>(current)->value).opacity, 0.5f);
  EXPECT_EQ(std::get<ShadingPattern>(std::get<SharedPattern>(pattern_paint(ctx, *p, true))->value).opacity, 1.0f);

  // A tiling pattern's matrix goes after the base transform as well.
  o.add(8, stream_text(tiling_entries("10") + " /Matrix [1 0 0 1 10 0]", ""));
  const std::optional<Pattern> tiling = pattern_of(o, 8, ctx);
  ASSERT_TRUE(tiling);
  const Paint tiled = pattern_paint(ctx, *tiling, false);
  EXPECT_EQ(std::get<TilingPattern>(std::get<SharedPattern>(tiled)->value).matrix,
            (bezier::Affine{2, 0, 0, 2, 20, 0}));
}

TEST(ParsePattern, NamedPatternsAndShShadings) {
  Objects o;
  o.add(1, "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>");
  o.add(2, "<< /ShadingType 2 /ColorSpace /DeviceGray /Function 1 0 R /Coords [0 0 100 0] /Background [0.5] >>");
  o.add(3, "<< /Pattern << /P0 << /Shading 2 0 R >> >> /Shading << /Sh0 2 0 R >> >>");
  const ms::SharedResources resources =
      ms::maldrin_page_resources(*o.get(3).get_if<ms::SyntaxDict>(), nullptr, o.document().context());
  InterpreterContext ctx = context();
  DefaultColorSpaces defaults;
  ColorSpaceContext colors{resources, &defaults, ctx.cache()};
  EXPECT_FALSE(pattern_for_name("Missing", ctx, colors));
  const SharedPattern p0 = pattern_for_name("P0", ctx, colors);
  ASSERT_TRUE(p0);
  const SharedShading& from_pattern = std::get<ShadingPattern>(p0->value).shading;
  EXPECT_TRUE(from_pattern->background);

  // `sh` paints without the Background; the parsed shading keeps it.
  const SharedPattern sh = sh_pattern("Sh0", colors);
  ASSERT_TRUE(sh);
  const ShadingPattern& shp = std::get<ShadingPattern>(sh->value);
  EXPECT_FALSE(shp.shading->background);
  EXPECT_EQ(shp.shading->kind, from_pattern->kind);
  EXPECT_EQ(shp.matrix, bezier::Affine::identity());
  EXPECT_TRUE(from_pattern->background);
  EXPECT_FALSE(sh_pattern("Missing", colors));
  EXPECT_TRUE(gray_pattern_space()->get_if<PatternSpace>());
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
