#include "maldrin_interpret/color_convert.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "maldrin_interpret/icc.hpp"
#include "maldrin_interpret/test_profiles.hpp"
#include "maldrin_interpret/test_util.hpp"
#include "maldrin_interpret/thread_state.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

using testing::Objects;
using testing::stream_text;

SharedColorSpace space_of(Objects& o, std::string_view text) {
  auto s = ColorSpace::parse_shared(o.parse(text), new_interpreter_cache());
  EXPECT_TRUE(s) << text;
  return s ? *s : ColorSpace::device_gray();
}

std::vector<int> rgb8(const ColorSpace& s, std::vector<float> in, std::size_t colours = 1) {
  std::vector<std::uint8_t> out(3 * colours, 7);
  if (!convert_to_rgb8(s, in, out, false)) return {};
  return std::vector<int>(out.begin(), out.end());
}

std::vector<int> rgba(const ColorSpace& s, std::vector<float> in, float alpha = 1) {
  const RgbaColor c = convert_to_rgba(s, in, alpha);
  return {quantize(c.r), quantize(c.g), quantize(c.b), quantize(c.a)};
}

TEST(ColorConversion, QuantizerAndEncoder) {
  EXPECT_EQ(quantize(0.5f), 128);
  EXPECT_EQ(quantize(NAN), 0);
  EXPECT_EQ(quantize(-3), 0);
  EXPECT_EQ(quantize(7), 255);
  EXPECT_EQ(srgb_encode(0.996f), 1.0f);
  EXPECT_EQ(srgb_encode(-1.0f), 0.0f);
  EXPECT_NEAR(srgb_encode(0.5f), 0.7353569f, 1e-6);
}

TEST(ColorConversion, Families) {
  Objects o;
  o.add(5, "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0 0] /N 1 >>");
  o.add(6, "<< /FunctionType 4 /Domain [0 1 0 1 0 1] /Range [0 1 0 1 0 1] >>");  // no stream data: no function
  o.add(7, stream_text("/FunctionType 4 /Domain [0 1 0 1 0 1] /Range [0 1]", "{ add add 3 div }"));
  struct Case {
    std::string space;
    std::vector<float> in;
    std::size_t colours;
    std::vector<int> out;
  } cases[] = {
      {"/DeviceGray", {0.5f}, 1, {128, 128, 128}},
      {"/DeviceRGB", {1, 0, 0.5f}, 1, {255, 0, 128}},
      {"/DeviceRGB", {1}, 1, {255, 7, 7}},  // too few components leave bytes unwritten
      {"[/CalGray << /WhitePoint [0.9505 1 1.089] >>]", {0.5f}, 1, {194, 194, 194}},
      {"[/CalGray << /WhitePoint [0.9505 1 1.089] >>]", {0}, 1, {0, 0, 0}},
      {"[/CalGray << /WhitePoint [0.9505 1 1.089] >>]", {1}, 1, {255, 255, 255}},
      {"[/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 2.2 >>]", {-0.5f}, 1, {0, 0, 0}},
      {"[/CalRGB << /WhitePoint [0.9505 1 1.089] /Matrix [0.4124 0.2126 0.0193 0.3576 0.7152 0.1192 0.1805 0.0722 "
       "0.9505] >>]",
       {1, 1, 1},
       1,
       {255, 255, 255}},
      {"[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 2.2] /Matrix [0.4124 0.2126 0.0193 0.3576 0.7152 "
       "0.1192 0.1805 0.0722 0.9505] >>]",
       {0.2f, 0.5f, 0.8f},
       1,
       {48, 128, 205}},
      {"[/CalRGB << >>]", {0, 0, 0}, 1, {0, 0, 0}},
      {"[/Lab << /WhitePoint [0.9505 1 1.089] >>]", {100, 0, 0}, 1, {255, 255, 255}},
      {"[/Lab << /WhitePoint [0.9505 1 1.089] >>]", {0, 0, 0}, 1, {0, 0, 0}},
      {"[/Indexed /DeviceRGB 1 <FF8000>]", {0, 1, 7.6f}, 3, {255, 128, 0, 0, 0, 0, 0, 0, 0}},
      {"[/Indexed /DeviceRGB 1 <FF8000 0000FF>]", {0.4f, 0.6f}, 2, {255, 128, 0, 0, 0, 255}},
      {"[/Separation /All /DeviceCMYK]", {0.25f}, 1, {191, 191, 191}},
      {"[/Separation /All /DeviceCMYK]", {-1}, 1, {255, 255, 255}},
      {"[/Separation /Spot /DeviceRGB 5 0 R]", {0.25f}, 1, {191, 191, 191}},
      {"[/Separation /Spot /DeviceRGB]", {0.25f}, 1, {0, 0, 0}},
      {"[/DeviceN [/A /B /C] /DeviceGray 7 0 R]", {0.3f, 0.3f, 0.3f, 0.6f, 0.6f, 0.6f, 1}, 3,
       {77, 77, 77, 153, 153, 153, 7, 7, 7}},
      {"[/Pattern /DeviceGray]", {0.5f}, 1, {128, 128, 128}},
  };
  for (const auto& c : cases) EXPECT_EQ(rgb8(*space_of(o, c.space), c.in, c.colours), c.out) << c.space;

  // Lab with a white point of (0, 1, 1) converts with 1, 1, 1; a beyond the
  // range converts as its bound.
  EXPECT_EQ(rgb8(*space_of(o, "[/Lab << /WhitePoint [0 1 1] >>]"), {50, 20, 0}),
            rgb8(*space_of(o, "[/Lab << /WhitePoint [1 1 1] >>]"), {50, 20, 0}));
  EXPECT_EQ(rgb8(*space_of(o, "[/Lab << >>]"), {50, 300, 0}), rgb8(*space_of(o, "[/Lab << >>]"), {50, 100, 0}));
}

TEST(ColorConversion, FallbackFlag) {
  Objects o;
  o.add(5, "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0 0] /N 1 >>");
  o.add(6, "<< /FunctionType 2 /Domain [0 1] /N 1 >>");
  o.add(7, stream_text("/FunctionType 4 /Domain [0 1]", "{ 1 0 idiv }"));
  struct Case {
    std::string space;
    bool fallback;
    std::vector<int> out;
  } cases[] = {
      {"[/Separation /Spot /DeviceRGB 5 0 R]", false, {191, 191, 191}},
      {"[/Separation /Spot /DeviceGray]", true, {0, 0, 0}},  // the alternate's initial colour
      {"[/Separation /Spot /DeviceCMYK]", true, {0x23, 0x1F, 0x20}},
      {"[/Separation /Spot /DeviceRGB 7 0 R]", true, {0, 0, 0}},
      {"[/DeviceN [/A] /DeviceRGB 7 0 R]", true, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    interpreter_thread_state().fallback_color = false;
    const std::vector<int> out = rgb8(*space_of(o, c.space), {0.25f});
    EXPECT_EQ(interpreter_thread_state().fallback_color, c.fallback) << c.space;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out.at(i), c.out[i], 3) << c.space;
  }
  interpreter_thread_state().fallback_color = false;
}

TEST(ColorConversion, ToRgba) {
  Objects o;
  o.add(5, "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>");
  EXPECT_EQ(rgba(*ColorSpace::device_rgb(), {1, 0, 0.5f}, 0.3f), (std::vector<int>{255, 0, 128, 77}));
  EXPECT_EQ(rgba(*space_of(o, "[/Separation /None /DeviceGray 5 0 R]"), {0.25f}), (std::vector<int>{191, 191, 191, 0}));
  EXPECT_EQ(rgba(*space_of(o, "[/DeviceN [/None /None] /DeviceGray 5 0 R]"), {0.25f, 0.5f}, 1)[3], 0);
  // DeviceCMYK with too few components cannot be converted: opaque black.
  EXPECT_EQ(rgba(*ColorSpace::device_cmyk(), {0.5f}, 0.5f), (std::vector<int>{0, 0, 0, 255}));
  EXPECT_EQ(rgba(*ColorSpace::device_cmyk(), {0, 0, 0, 0}), (std::vector<int>{255, 255, 255, 255}));
  // A Pattern space converts through its underlying space.
  EXPECT_EQ(rgba(*space_of(o, "[/Pattern /DeviceGray]"), {0.5f}), (std::vector<int>{128, 128, 128, 255}));
}

TEST(ColorConversion, LabIccProfileTakesTheFloatPath) {
  Objects o;
  o.add(1, stream_text("/N 3", testing::lab_profile()));
  const SharedColorSpace s = space_of(o, "[/ICCBased 1 0 R]");
  ASSERT_TRUE(s->get_if<IccBased>());
  // On the byte path, 100 would quantise to 255 and -50 to 0.
  EXPECT_EQ(rgba(*s, {100, 0, 0}), (std::vector<int>{255, 255, 255, 255}));
  const std::vector<int> dark = rgba(*s, {25, 0, 0});
  EXPECT_NEAR(dark[0], 61, 2);
  EXPECT_EQ(dark[0], dark[1]);
}

TEST(ColorConversion, BytePath) {
  Objects o;
  const std::uint8_t gray[2] = {0, 200};
  std::uint8_t out[6] = {};
  EXPECT_TRUE(convert_bytes_to_rgb8(*ColorSpace::device_gray(), gray, out));
  EXPECT_EQ(std::vector<int>(out, out + 6), (std::vector<int>{0, 0, 0, 200, 200, 200}));
  const std::uint8_t cmyk[4] = {0, 0, 0, 0};
  EXPECT_TRUE(convert_bytes_to_rgb8(*space_of(o, "[/Pattern /DeviceCMYK]"), cmyk, std::span<std::uint8_t>(out, 3)));
  EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{255, 255, 255}));
  EXPECT_FALSE(convert_bytes_to_rgb8(*space_of(o, "[/CalRGB << >>]"), cmyk, out));
}

// ---- Four colours at a time --------------------------------------------

// Every float from 2^-9 up to 1 (where the table is read), and the ends and
// specials around it, give the encoder's own byte.
TEST(ColorConversion, EncodedByteTableEqualsEncoder) {
  const four_wide::EncodeTable& t = four_wide::encode_table();
  auto check = [&](float c) {
    const std::uint8_t want = quantize(srgb_encode(c));
    const std::uint8_t got = four_wide::encoded_byte(t, c);
    if (got == want) return true;
    ADD_FAILURE() << "c = " << c << " (bits " << std::hex << std::bit_cast<std::uint32_t>(c) << std::dec
                  << "): table " << int(got) << ", encoder " << int(want);
    return false;
  };
  for (std::uint32_t bits = four_wide::EncodeTable::kFirst; bits < 0x3F800000u; ++bits)
    if (!check(std::bit_cast<float>(bits))) break;
  for (float c : {0.0f, -0.0f, 1e-30f, 0.0001f, 0.0019531f, 0.0031308f, 0.00313081f, 0.99554527f, 0.9955452f,
                  1.0f, 1.5f, -0.5f, -1e30f, 1e30f, INFINITY, -INFINITY, NAN})
    check(c);
}

// Colours converted together (four at a time) give the bytes of the same
// colours converted one at a time, over dense grids, random colours and
// non-finite components, for CalRGB and Lab spaces of several kinds.
TEST(ColorConversion, FourAtATimeEqualsOneAtATime) {
  Objects o;
  struct Case {
    std::string space;
    float lo, hi;  // the grid's span, the same on every component
    float l_lo, l_hi;  // the first component's span for Lab
  } cases[] = {
      {"[/CalRGB << >>]", -0.05f, 1.05f, 0, 0},
      {"[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 2.2] /Matrix [0.4124 0.2126 0.0193 0.3576 0.7152 "
       "0.1192 0.1805 0.0722 0.9505] >>]",
       -0.05f, 1.05f, 0, 0},
      {"[/CalRGB << /WhitePoint [0.9642 1 0.8249] /BlackPoint [1.5 2 9.5] /Gamma [1.8 1 0.45] /Matrix [0.4361 "
       "0.2225 0.0139 0.3851 0.7169 0.0971 0.1431 0.0606 0.7141] >>]",
       -0.05f, 1.05f, 0, 0},
      {"[/CalRGB << /WhitePoint [1 1 1] /BlackPoint [-3 0 12] /Gamma [2.6 3.1 1.2] /Matrix [1 0.2 -0.1 0 0.9 0.3 "
       "0.5 -0.2 1.4] >>]",
       -0.05f, 1.05f, 0, 0},
      {"[/Lab << /WhitePoint [0.9505 1 1.089] >>]", -140, 140, -5, 105},
      {"[/Lab << /WhitePoint [0.9642 1 0.8249] /Range [-128 127 -128 127] >>]", -140, 140, -5, 105},
      {"[/Lab << /WhitePoint [0 1 1] /Range [-20 60 -90 10] >>]", -140, 140, -5, 105},
      {"[/Lab << /WhitePoint [0.9642 1 0.8249] >>]", -0.05f, 1.05f, -0.05f, 1.05f},  // normalised
  };
  std::uint32_t seed = 2463534242u;
  auto random = [&](float lo, float hi) {
    seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
    return lo + (hi - lo) * static_cast<float>(seed >> 8) * 0x1p-24f;
  };
  for (const Case& c : cases) {
    const SharedColorSpace space = space_of(o, c.space);
    const bool lab = space->get_if<Lab>() != nullptr;
    const bool normalized = lab && c.l_hi < 2;
    const float l_lo = lab ? c.l_lo : c.lo, l_hi = lab ? c.l_hi : c.hi;
    std::vector<float> src;
    constexpr int kSteps = 48;
    for (int i = 0; i <= kSteps; ++i)
      for (int j = 0; j <= kSteps; ++j)
        for (int k = 0; k <= kSteps; ++k)
          src.insert(src.end(), {l_lo + (l_hi - l_lo) * i / kSteps, c.lo + (c.hi - c.lo) * j / kSteps,
                                 c.lo + (c.hi - c.lo) * k / kSteps});
    for (int i = 0; i < 150000; ++i) src.insert(src.end(), {random(l_lo, l_hi), random(c.lo, c.hi), random(c.lo, c.hi)});
    for (int v = 0; v < 256; ++v) {  // 8-bit samples, as images give them
      const float f = v / 255.0f;
      src.insert(src.end(), {lab ? l_lo + (l_hi - l_lo) * f : f, c.lo + (c.hi - c.lo) * f, f});
    }
    for (float special : {NAN, INFINITY, -INFINITY, -0.0f, 1e30f, -1e30f, 1e-30f})
      for (int at = 0; at < 3; ++at) {
        std::vector<float> colour = {0.5f * l_hi, 0.25f * c.hi, 0.5f * c.lo};
        colour[at] = special;
        src.insert(src.end(), colour.begin(), colour.end());
      }
    src.insert(src.end(), {0.3f, 0.3f, 0.3f, 0.6f});  // a partial colour at the end, dropped by both
    const std::size_t colours = src.size() / 3;
    ASSERT_NE(colours % 4, 0u) << "the sweep should leave colours for the one-colour steps";

    std::vector<std::uint8_t> together(3 * colours, 7), single(3 * colours, 7);
    ASSERT_TRUE(convert_to_rgb8(*space, src, together, normalized));
    ASSERT_TRUE(four_wide::convert_one_at_a_time(*space, src, single, normalized));
    std::size_t mismatches = 0, first = 0;
    for (std::size_t i = 0; i < together.size(); ++i)
      if (together[i] != single[i] && mismatches++ == 0) first = i;
    EXPECT_EQ(mismatches, 0u) << c.space << ": first at colour " << first / 3 << " (" << src[first / 3 * 3] << ", "
                              << src[first / 3 * 3 + 1] << ", " << src[first / 3 * 3 + 2] << "): "
                              << int(together[first]) << " against " << int(single[first]);
    // The one-at-a-time conversion is what a single colour gets.
    for (std::size_t i : {std::size_t{0}, colours / 2, colours - 1}) {
      std::vector<std::uint8_t> one(3);
      ASSERT_TRUE(convert_to_rgb8(*space, std::span<const float>(&src[3 * i], 3), one, normalized));
      EXPECT_EQ(one, std::vector<std::uint8_t>(&single[3 * i], &single[3 * i + 3])) << c.space << " colour " << i;
    }

    // A destination shorter than the source: seven colours written, the
    // rest untouched.
    std::vector<std::uint8_t> short_dst(3 * 7 + 2, 7);
    ASSERT_TRUE(convert_to_rgb8(*space, src, short_dst, normalized));
    EXPECT_EQ(std::vector<std::uint8_t>(short_dst.begin(), short_dst.begin() + 21),
              std::vector<std::uint8_t>(single.begin(), single.begin() + 21))
        << c.space;
    EXPECT_EQ(short_dst[21], 7);
    EXPECT_EQ(short_dst[22], 7);
  }
}
// ---- end of four colours at a time -------------------------------------

}  // namespace
}  // namespace sarnitex::maldrin_interpret
