// Groups blending in CMYK: the two passes, their recombination, the bands,
// the ordinary road for what has no CMYK form, and pages against mutool.
#include "maldrin/cmyk_group.hpp"

#include <gtest/gtest.h>

#include <string>

#include "maldrin/device_test_util.hpp"
#include "maldrin_interpret/form_xobject.hpp"
#include "maldrin_interpret/test_util.hpp"

namespace sarnitex::maldrin {
namespace {

using namespace testing;
namespace ms = sarnitex::maldrin_syntax;

struct Group {
  mi::testing::Objects objects;
  mi::FormXObject form;
  mi::GroupSnapshot snapshot;
};

// A 10 x 10 group of `content` at the device origin.
std::unique_ptr<Group> group_of(const std::string& content) {
  auto g = std::make_unique<Group>();
  g->objects.add(10, mi::testing::stream_text("/BBox [0 0 10 10]", content));
  g->form = *mi::load_form_xobject(*g->objects.get(10).get_if<ms::SyntaxStream>());
  g->snapshot = mi::GroupSnapshot{mi::GraphicsState::initial(bezier::Affine::identity()),
                                  bezier::Affine::identity(),
                                  {0, 0, 10, 10},
                                  mi::new_interpreter_cache(),
                                  std::make_shared<const mi::InterpreterSettings>(),
                                  nullptr,
                                  {},
                                  0,
                                  &g->form,
                                  nullptr};
  return g;
}

TEST(CmykGroup, PassesCarryInvertedChannels) {
  RasterDevice device = make_device(10, 10);
  const auto g = group_of("0.2 0.4 0.6 0.1 k 0 0 10 10 re f");
  const auto cmy = render_cmyk_group_pass(device, g->snapshot, 0, 10, 10, 0, 0);
  const auto k = render_cmyk_group_pass(device, g->snapshot, 1, 10, 10, 0, 0);
  ASSERT_TRUE(cmy && k);
  const fennic_common::PremulRgba8 a = cmy->pixels[55], b = k->pixels[55];
  EXPECT_NEAR(a.r, 204, 1);
  EXPECT_NEAR(a.g, 153, 1);
  EXPECT_NEAR(a.b, 102, 1);
  EXPECT_NEAR(b.r, 230, 1);
  EXPECT_EQ(b.r, b.g);
  EXPECT_EQ(b.g, b.b);
  EXPECT_EQ(a.a, 255);
}

TEST(CmykGroup, WhatHasNoCmykFormTakesTheOrdinaryRoad) {
  for (const char* content : {"1 0 0 rg 0 0 10 10 re f",
                              "q 10 0 0 10 0 0 cm BI /W 1 /H 1 /CS /DeviceGray /BPC 8 /F /AHx ID 80> EI Q",
                              "q 10 0 0 10 0 0 cm BI /W 1 /H 1 /IM true /BPC 1 /F /AHx ID 00> EI Q"}) {
    RasterDevice device = make_device(10, 10);
    const auto g = group_of(content);
    EXPECT_FALSE(render_cmyk_group_pass(device, g->snapshot, 0, 10, 10, 0, 0)) << content;
    device.push_group_layer(nullptr, 0, 1.0f);
    EXPECT_FALSE(draw_cmyk_group(device, g->snapshot)) << content;
    device.pop_transparency_group();
  }
}

TEST(CmykGroup, RecombinationBandsAndRefusals) {
  EXPECT_EQ(cmyk_band_rows(10000, 5000), 1677u);
  EXPECT_EQ(cmyk_band_rows(100, 50), 50u);
  const std::array<std::uint8_t, 4> c = cmyk_from_passes({0, 0, 0, 255}, {255, 255, 255, 255});
  EXPECT_EQ(c, (std::array<std::uint8_t, 4>{255, 255, 255, 0}));
  EXPECT_EQ(cmyk_from_passes({0, 0, 0, 0}, {0, 0, 0, 0}), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));

  const auto g = group_of("0 0 0 1 k 0 0 10 10 re f");
  RasterDevice device = make_device(10, 10);
  device.reading_colors = ReadingColorMap{};
  EXPECT_FALSE(draw_cmyk_group(device, g->snapshot));
  device.reading_colors.reset();
  device.erase_mode = true;
  EXPECT_FALSE(draw_cmyk_group(device, g->snapshot));
  device.erase_mode = false;
  device.cmyk_pass = 1;
  EXPECT_FALSE(draw_cmyk_group(device, g->snapshot));
  device.cmyk_pass.reset();
  // Wholly outside the canvas: handled, nothing drawn.
  g->snapshot.state.ctm = bezier::Affine::translate(50, 0);
  g->snapshot.clip_bounds = {0, 0, 100, 100};
  device.push_group_layer(nullptr, 0, 1.0f);
  EXPECT_TRUE(draw_cmyk_group(device, g->snapshot));
  // Drawn: black.
  g->snapshot.state.ctm = bezier::Affine::identity();
  EXPECT_TRUE(draw_cmyk_group(device, g->snapshot));
  device.pop_transparency_group();
  const Pixels p = render(device);
  EXPECT_EQ(p.alpha(5, 5), 255);
  EXPECT_LT(p.at(5, 5)[0], 60);
}

}  // namespace
}  // namespace sarnitex::maldrin
