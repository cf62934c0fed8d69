#include "maldrin/raster_device.hpp"

#include <gtest/gtest.h>

#include "maldrin/device_test_util.hpp"
#include "maldrin_interpret/test_util.hpp"
#include "maldrin_syntax/reader.hpp"

namespace sarnitex::maldrin {
namespace {

using namespace testing;
using mi::testing::Objects;

TEST(RasterDevice, NumberArrays) {
  Objects o;
  const maldrin_syntax::SyntaxObject object =
      o.parse("<< /A [1 2.5 3] /B [1 /A 3] /C [] /D 5 /E [ -2 % note\n 0.5 ] /F [1 (x)] /G [100000000000000000000000000000000000000000000000000.0 -100000000000000000000000000000000000000000000000000.0] >>");
  const auto* dict = object.get_if<maldrin_syntax::SyntaxDict>();
  ASSERT_NE(dict, nullptr);
  EXPECT_EQ(number_array(*dict, "A"), (std::vector<float>{1.0f, 2.5f, 3.0f}));
  EXPECT_EQ(number_array(*dict, "B"), std::nullopt);
  EXPECT_EQ(number_array(*dict, "C"), std::vector<float>{});
  EXPECT_EQ(number_array(*dict, "D"), std::nullopt);
  EXPECT_EQ(number_array(*dict, "E"), (std::vector<float>{-2.0f, 0.5f}));
  EXPECT_EQ(number_array(*dict, "F"), std::nullopt);
  const std::optional<std::vector<float>> huge = number_array(*dict, "G");
  ASSERT_TRUE(huge && huge->size() == 2);
  EXPECT_TRUE(std::isinf((*huge)[0]) && (*huge)[0] > 0 && std::isinf((*huge)[1]) && (*huge)[1] < 0);
  EXPECT_EQ(number_array(*dict, "Missing"), std::nullopt);
}

TEST(RasterDevice, AffineInverse) {
  EXPECT_EQ(affine_inverse({2, 0, 0, 4, 10, 20}), (bezier::Affine{0.5, 0, 0, 0.25, -5, -5}));
  const bezier::Affine m{1, 2, 3, 4, 5, 6};
  const bezier::Affine round_trip = m * affine_inverse(m);
  EXPECT_NEAR(round_trip.a, 1, 1e-12);
  EXPECT_NEAR(round_trip.b, 0, 1e-12);
  EXPECT_NEAR(round_trip.e, 0, 1e-12);
  EXPECT_FALSE(std::isfinite(affine_inverse({1, 2, 2, 4, 0, 0}).a));
}

TEST(RasterDevice, ReadingColourMap) {
  ReadingColorMap map;
  map.dark_only = true;
  map.apply_to_graphics = false;
  map.color_a = {250, 240, 230};  // black becomes this
  map.color_b = {10, 20, 30};     // white becomes this
  struct Case {
    Rgba8 in;
    bool text, dark_only, graphics;
    Rgba8 out;
  };
  const Case cases[] = {
      {{0, 0, 0, 200}, true, true, false, {250, 240, 230, 200}},
      {{0, 0, 0, 255}, false, true, false, {0, 0, 0, 255}},       // graphics left alone
      {{0, 0, 0, 255}, false, true, true, {250, 240, 230, 255}},  // unless asked for
      {{128, 128, 128, 255}, true, true, false, {128, 128, 128, 255}},  // not dark
      // l = 0.50196: 250·(1 − l) + 10·l = 129.53 → 130, 240 − 220·l = 129.57 → 130, 230 − 200·l = 129.6 → 130.
      {{128, 128, 128, 255}, true, false, false, {130, 130, 130, 255}},
      {{255, 255, 255, 255}, true, false, false, {10, 20, 30, 255}},
  };
  for (const Case& c : cases) {
    map.dark_only = c.dark_only;
    map.apply_to_graphics = c.graphics;
    EXPECT_EQ(map.apply(c.in, c.text), c.out) << int(c.in.r) << " " << c.text;
  }
}

TEST(RasterDevice, RenderCachesAndNewDevices) {
  const RenderCache a = new_render_cache(), b = new_render_cache();
  ASSERT_NE(a.glyph_outlines, nullptr);
  EXPECT_NE(a.glyph_outlines, b.glyph_outlines);
  RasterDevice device(30, 20, test_settings(), std::nullopt, a.glyph_outlines, true);
  EXPECT_EQ(device.glyph_outlines, a.glyph_outlines);
  EXPECT_EQ(device.canvas.width(), 30);
  EXPECT_TRUE(device.small_image_skip);
  EXPECT_TRUE(device.layer_kinds.empty() && device.group_flags.empty() && device.knockout_records.empty());
  EXPECT_FALSE(device.cmyk_pass || device.erase_mode || device.in_annotations || device.soft_mask);
  // A fresh canvas is transparent.
  const Pixels p = render(device);
  EXPECT_TRUE(std::all_of(p.data.begin(), p.data.end(), [](std::uint8_t v) { return v == 0; }));
}

// The renderer's object resolver probes a cross-reference offset with the
// syntax layer's indirect-object skip.
TEST(RasterDevice, IndirectObjectProbe) {
  struct Case {
    std::string_view text;
    bool found;
    std::size_t end;
  };
  const Case cases[] = {
      {"12 0 obj << /A 1 >> endobj", true, 26},
      {"12 0 obj << /A 1 >>", true, 19},
      {"12 0 obj % c\n [1 2] \n endobj tail", true, 28},
      {"12 << /A 1 >> endobj", false, 0},
      {"xref", false, 0},
      {"12 0 obj", false, 0},
  };
  for (const Case& c : cases) {
    maldrin_syntax::SyntaxReader reader(support::as_bytes(c.text));
    const auto skipped = reader.skip_indirect_object();
    EXPECT_EQ(skipped.has_value(), c.found) << c.text;
    EXPECT_EQ(reader.pos, c.end) << c.text;
  }
}

}  // namespace
}  // namespace sarnitex::maldrin
