#include "maldrin_interpret/icc.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "maldrin_interpret/color_convert.hpp"
#include "maldrin_interpret/test_profiles.hpp"
#include "maldrin_interpret/test_util.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

using testing::Objects;
using testing::stream_text;

support::ByteView bytes_of(const std::string& s) { return support::as_bytes(s); }

TEST(IccProfiles, ParseAcceptsOnlyMatchingCounts) {
  struct Case {
    std::string name;
    std::string data;
    std::uint64_t n;
    bool parses;
  } cases[] = {
      {"gray", testing::gray_profile(), 1, true},
      {"gray as 3", testing::gray_profile(), 3, false},
      {"rgb", testing::rgb_profile(), 3, true},
      {"rgb as 4", testing::rgb_profile(), 4, false},
      {"rgb as 2", testing::rgb_profile(), 2, false},
      {"lab", testing::lab_profile(), 3, true},
      {"cmyk", std::string(support::as_chars(builtin_cmyk_profile_data())), 4, true},
      {"empty", "", 3, false},
      {"garbage", std::string(200, 'x'), 3, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IccProfile::parse(bytes_of(c.data), c.n) != nullptr, c.parses) << c.name;
}

TEST(IccProfiles, TruncatedAndOversizedProfilesAreRefused) {
  const std::string rgb = testing::rgb_profile();
  // Cut anywhere after the header, the declared size no longer fits.
  for (std::size_t cut : {std::size_t{128}, rgb.size() / 2, rgb.size() - 1})
    EXPECT_FALSE(IccProfile::parse(bytes_of(rgb.substr(0, cut)), 3)) << cut;
  // A profile padded to the size limit is refused before it is read.
  std::string padded = rgb;
  padded.resize(kMaxIccProfileBytes, '\0');
  EXPECT_FALSE(IccProfile::parse(bytes_of(padded), 3));
  padded.resize(kMaxIccProfileBytes - 1);
  EXPECT_TRUE(IccProfile::parse(bytes_of(padded), 3));
}

TEST(IccProfiles, HeaderFlags) {
  const auto srgb = IccProfile::parse(bytes_of(testing::srgb_model_profile()), 3);
  ASSERT_TRUE(srgb);
  EXPECT_TRUE(srgb->declares_srgb());
  const auto rgb = IccProfile::parse(bytes_of(testing::rgb_profile()), 3);
  EXPECT_FALSE(rgb->declares_srgb());
  EXPECT_FALSE(rgb->lab_data());
  EXPECT_TRUE(IccProfile::parse(bytes_of(testing::lab_profile()), 3)->lab_data());
}

TEST(IccProfiles, Conversions) {
  const auto gray = IccProfile::parse(bytes_of(testing::gray_profile()), 1);
  std::uint8_t out[6] = {};
  const std::uint8_t in[2] = {0, 255};
  ASSERT_TRUE(gray->convert_bytes(support::ByteView(in, 2), out));
  EXPECT_EQ(std::vector<int>(out, out + 6), (std::vector<int>{0, 0, 0, 255, 255, 255}));
  // The pixel count is what both buffers hold; none is a failure.
  EXPECT_FALSE(gray->convert_bytes(support::ByteView(in, 2), std::span<std::uint8_t>(out, 2)));
  EXPECT_FALSE(gray->convert_bytes(support::ByteView(in, 0), out));
  const float half[1] = {1.0f};
  std::uint8_t f[3] = {};
  ASSERT_TRUE(gray->convert_floats(half, f));
  EXPECT_EQ(std::vector<int>(f, f + 3), (std::vector<int>{255, 255, 255}));

  // Lab data: (100, 0, 0) is white, (0, 0, 0) black; a trailing partial
  // triple is dropped.
  const auto lab = IccProfile::parse(bytes_of(testing::lab_profile()), 3);
  const float white_black[7] = {100, 0, 0, 0, 0, 0, 50};
  std::uint8_t lab_out[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  ASSERT_TRUE(lab->convert_floats(white_black, lab_out));
  EXPECT_EQ(std::vector<int>(lab_out, lab_out + 9), (std::vector<int>{255, 255, 255, 0, 0, 0, 0, 0, 0}));
}

TEST(IccProfiles, BuiltinCmykProfileHasTheCornersItWasMadeFrom) {
  struct Case {
    std::array<std::uint8_t, 4> cmyk;
    std::array<int, 3> rgb;
  } cases[] = {
      {{0, 0, 0, 0}, {0xFF, 0xFF, 0xFF}}, {{255, 0, 0, 0}, {0x00, 0xAD, 0xEF}}, {{0, 255, 0, 0}, {0xEC, 0x00, 0x8C}},
      {{0, 0, 255, 0}, {0xFF, 0xF2, 0x00}}, {{0, 0, 0, 255}, {0x23, 0x1F, 0x20}}, {{255, 255, 255, 255}, {0, 0, 0}},
      {{255, 0, 255, 0}, {0x00, 0xA6, 0x50}},
  };
  for (const auto& c : cases) {
    std::uint8_t out[3];
    ASSERT_TRUE(builtin_cmyk_profile().convert_bytes(c.cmyk, out));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c.rgb[i], 3) << int(c.cmyk[0]) << int(c.cmyk[1]) << int(c.cmyk[2]) << int(c.cmyk[3]);
  }
}

std::string load_kind(const IccLoad& load) {
  if (const auto* l = std::get_if<IccLoad::Loaded>(&load.value)) return std::string(color_space_family(*l->space));
  return std::holds_alternative<IccLoad::Unusable>(load.value) ? "unusable" : "failed";
}

TEST(IccLoader, CachesByObjectAndByContent) {
  const std::string rgb = testing::rgb_profile();
  Objects o;
  o.add(1, stream_text("/N 3", rgb));
  o.add(2, stream_text("/N 3", rgb));  // the same dictionary text and data
  o.add(3, "[[/ICCBased 1 0 R] [/ICCBased 1 0 R] [/ICCBased 2 0 R]]");
  const InterpreterCache cache = new_interpreter_cache();
  const std::uint64_t before = icc_parses_for_testing();
  ms::SyntaxArrayIter it = o.get(3).get_if<ms::SyntaxArray>()->iter();
  while (auto space = it.next<ms::SyntaxObject>()) {
    auto s = ColorSpace::parse(*space, cache, 0);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->get_if<IccBased>());
  }
  EXPECT_EQ(icc_parses_for_testing() - before, 1u);
  // A second cache parses again.
  ASSERT_TRUE(ColorSpace::parse(o.parse("[/ICCBased 2 0 R]"), new_interpreter_cache(), 0));
  EXPECT_EQ(icc_parses_for_testing() - before, 2u);
}

TEST(IccLoader, OutcomesAreRemembered) {
  Objects o;
  o.add(1, stream_text("/N 3 /Filter /ASCIIHexDecode", "zz"));
  o.add(2, stream_text("/N 3", "garbage"));
  o.add(3, stream_text("/N 3", testing::srgb_model_profile()));
  const InterpreterCache cache = new_interpreter_cache();
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(load_kind(load_icc_color_space(*o.get(1).get_if<ms::SyntaxStream>(), cache, 3)), "failed");
    EXPECT_EQ(load_kind(load_icc_color_space_by_ref({1, 0}, *o.get(1).get_if<ms::SyntaxStream>(), cache, 3)), "failed");
    EXPECT_EQ(load_kind(load_icc_color_space(*o.get(2).get_if<ms::SyntaxStream>(), cache, 3)), "unusable");
    EXPECT_EQ(load_kind(load_icc_color_space(*o.get(3).get_if<ms::SyntaxStream>(), cache, 3)), "DeviceRGB");
  }
  // An entry of another kind under the key makes the load fail.
  const InterpreterCache other = new_interpreter_cache();
  SipHasher13 h;
  h.write_counted(support::as_bytes("icc-object"));
  h.write_u64((std::uint64_t{3} << 32) | 0);
  other.insert<int>(h.finish(), 5);
  EXPECT_EQ(load_kind(load_icc_color_space_by_ref({3, 0}, *o.get(3).get_if<ms::SyntaxStream>(), other, 3)), "failed");
}

TEST(IccLoader, FlateBombStopsAtTheCap) {
  Objects o;
  o.add(1, stream_text("/N 3 /Filter /FlateDecode /Alternate /DeviceGray", testing::flate_bomb(std::size_t{1} << 30)));
  const InterpreterCache cache = new_interpreter_cache();
  EXPECT_EQ(load_kind(load_icc_color_space(*o.get(1).get_if<ms::SyntaxStream>(), cache, 3)), "unusable");
  auto s = ColorSpace::parse(o.parse("[/ICCBased 1 0 R]"), cache, 0);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->get_if<DeviceGray>());
}

TEST(IccProfiles, SharedBetweenThreads) {
  // Eight threads convert through one cache's profile and the built-in one.
  Objects o;
  o.add(1, stream_text("/N 3", testing::rgb_profile()));
  const InterpreterCache cache = new_interpreter_cache();
  std::vector<std::thread> threads;
  std::vector<std::array<std::uint8_t, 6>> results(8);
  const ms::SyntaxObject array = o.parse("[/ICCBased 1 0 R]");
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      auto s = ColorSpace::parse(array, cache, 0);
      if (!s) return;
      const float rgb[3] = {0.25f, 0.5f, 0.75f};
      convert_to_rgb8(*s, rgb, std::span<std::uint8_t>(results[t].data(), 3), false);
      const std::uint8_t cmyk[4] = {10, 20, 30, 40};
      builtin_cmyk_profile().convert_bytes(cmyk, std::span<std::uint8_t>(results[t].data() + 3, 3));
    });
  for (auto& th : threads) th.join();
  for (int t = 1; t < 8; ++t) EXPECT_EQ(results[t], results[0]);
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
