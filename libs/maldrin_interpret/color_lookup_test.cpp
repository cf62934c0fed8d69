#include "maldrin_interpret/color_lookup.hpp"

#include <gtest/gtest.h>

#include <string>

#include "maldrin_interpret/icc.hpp"
#include "maldrin_interpret/test_profiles.hpp"
#include "maldrin_interpret/test_util.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

using testing::Objects;
using testing::stream_text;

// Resources of object `number` (a Resources dictionary), chained to an
// optional parent record.
ms::SharedResources resources(Objects& o, std::uint32_t number, ms::SharedResources parent = nullptr) {
  const ms::SyntaxObject dict = o.get(number);
  return ms::maldrin_page_resources(*dict.get_if<ms::SyntaxDict>(), std::move(parent), o.document().context());
}

std::string family(const std::optional<SharedColorSpace>& s) {
  if (!s) return "none";
  return std::string(color_space_family(**s)) + "/" + std::to_string((*s)->num_components());
}

TEST(ColorSpaceLookup, DeviceFamilies) {
  Objects o;
  struct Case {
    std::string text;
    std::optional<DeviceFamily> family;
  } cases[] = {
      {"/G", DeviceFamily::Gray},        {"/DeviceRGB", DeviceFamily::Rgb}, {"/CMYK", DeviceFamily::Cmyk},
      {"/CalCMYK", std::nullopt},        {"[/DeviceRGB]", DeviceFamily::Rgb}, {"[/CalRGB << >>]", std::nullopt},
      {"(DeviceRGB)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(device_family_of(o.parse(c.text)), c.family) << c.text;
}

TEST(ColorSpaceLookup, DefaultSpacesReplaceDeviceSpaces) {
  const std::string rgb = testing::rgb_profile();
  Objects o;
  o.add(1, stream_text("/N 3", rgb));
  o.add(2, stream_text("/N 4", std::string(support::as_chars(builtin_cmyk_profile_data()))));
  o.add(3, "<< /FunctionType 2 /Domain [0 1] /N 1 >>");
  o.add(10, "<< /ColorSpace << /DefaultRGB [/ICCBased 1 0 R] /CS0 /DeviceRGB /CS1 [/DeviceRGB] >> >>");
  o.add(11, "<< /ColorSpace << /DefaultRGB [/ICCBased 2 0 R] >> >>");
  o.add(12, "<< /ColorSpace << /DefaultGray /DeviceGray /DefaultRGB [/Indexed /DeviceRGB 0 <000000>] "
            "/DefaultCMYK [/Lab << >>] >> >>");
  o.add(13, "<< /ColorSpace << /DefaultGray [/Separation /Black /DeviceCMYK 3 0 R] "
            "/DefaultCMYK [/DeviceN [/C /M /Y /K] /DeviceCMYK 3 0 R] /DefaultRGB /Pattern >> >>");
  o.add(14, "<< /ColorSpace << /Other /DeviceGray >> >>");
  o.add(15, "<< /ColorSpace << /DefaultRGB [/CalRGB << >>] >> >>");
  struct Case {
    std::uint32_t resources;
    std::string name;
    std::string out;
  } cases[] = {
      {10, "DeviceRGB", "ICCBased/3"},
      {10, "RGB", "ICCBased/3"},
      {10, "CS0", "ICCBased/3"},
      {10, "CS1", "ICCBased/3"},
      {10, "CalCMYK", "DeviceCMYK/4"},
      {10, "Pattern", "Pattern/3"},
      {10, "DeviceGray", "DeviceGray/1"},
      {10, "Missing", "none"},
      {11, "DeviceRGB", "DeviceRGB/3"},  // four components for RGB: refused
      {12, "DeviceGray", "DeviceGray/1"},
      {12, "DeviceRGB", "DeviceRGB/3"},
      {12, "DeviceCMYK", "DeviceCMYK/4"},
      {13, "DeviceGray", "Separation/1"},
      {13, "DeviceCMYK", "DeviceN/4"},
      {13, "DeviceRGB", "DeviceRGB/3"},
      {15, "DeviceRGB", "CalRGB/3"},
  };
  for (const auto& c : cases) {
    DefaultColorSpaces defaults;
    ColorSpaceContext context{resources(o, c.resources), &defaults, new_interpreter_cache()};
    EXPECT_EQ(family(lookup_color_space(c.name, context)), c.out) << c.resources << " " << c.name;
  }
  // A DefaultRGB found only in a parent record is used.
  DefaultColorSpaces defaults;
  ColorSpaceContext nested{resources(o, 14, resources(o, 15)), &defaults, new_interpreter_cache()};
  EXPECT_EQ(family(lookup_color_space("DeviceRGB", nested)), "CalRGB/3");
  // A resource that names a device space with no default is that space.
  EXPECT_EQ(family(lookup_color_space("Other", nested)), "DeviceGray/1");
}

TEST(ColorSpaceLookup, ParsesOncePerCache) {
  Objects o;
  o.add(1, stream_text("/N 3 /Filter /ASCIIHexDecode", "zz"));  // fails to decode: no fallback
  o.add(2, stream_text("/N 3", testing::rgb_profile()));
  o.add(10, "<< /ColorSpace << /Bad [/ICCBased 1 0 R] /Good [/ICCBased 2 0 R] /Same [/ICCBased 2 0 R] "
            "/DefaultGray [/Foo] >> >>");
  o.add(11, "<< /ColorSpace << /Other [/ICCBased 2 0 R] >> >>");
  const InterpreterCache cache = new_interpreter_cache();
  const std::uint64_t before = icc_parses_for_testing();
  for (int round = 0; round < 2; ++round) {
    DefaultColorSpaces defaults;
    ColorSpaceContext context{resources(o, 10), &defaults, cache};
    EXPECT_EQ(family(lookup_color_space("Bad", context)), "none");
    EXPECT_EQ(family(lookup_color_space("DeviceGray", context)), "DeviceGray/1");
    const auto good = lookup_color_space("Good", context);
    const auto same = lookup_color_space("Same", context);
    ASSERT_TRUE(good && same);
    EXPECT_EQ(good->get(), same->get());  // one entry for identical bytes
    DefaultColorSpaces other_defaults;
    ColorSpaceContext other{resources(o, 11), &other_defaults, cache};
    EXPECT_EQ(lookup_color_space("Other", other)->get(), good->get());
  }
  EXPECT_EQ(icc_parses_for_testing() - before, 1u);
  // Entries: the three arrays' keys (Bad and the shared one), DefaultGray's,
  // and the ICC loader's content and object keys for both streams.
  EXPECT_EQ(cache.object_count(), 7u);
}

TEST(InterpreterCache, KeysAndKinds) {
  Objects o;
  o.add(1, "<< /A 1 >>");
  EXPECT_EQ(cache_key(ms::SyntaxObject()), cache_key(o.parse("null")));
  EXPECT_EQ(cache_key(o.parse("[/ICCBased 5 0 R]")), cache_key(o.parse("[/ICCBased 5 0 R]")));
  EXPECT_NE(cache_key(o.parse("[/ICCBased 5 0 R]")), cache_key(o.parse("[/ICCBased 6 0 R]")));
  EXPECT_NE(cache_key(o.parse("1")), cache_key(o.parse("2")));
  EXPECT_EQ(cache_key(o.parse("1")), cache_key(o.parse("1.0")));  // numbers hash as 64-bit floats
  EXPECT_EQ(cache_key(o.get(1)), cache_key(o.parse("<< /A 1 >>")));
  EXPECT_NE(cache_key(o.parse("/A")), cache_key(o.parse("/B")));

  const InterpreterCache cache = new_interpreter_cache();
  const CacheKey k = cache_key(o.parse("/X"));
  EXPECT_FALSE(cache.get<int>(k).has_value());
  cache.insert<int>(k, 5);
  EXPECT_EQ(cache.get<int>(k), std::optional<std::optional<int>>(std::optional<int>(5)));
  EXPECT_EQ(cache.get<double>(k), std::optional<std::optional<double>>(std::optional<double>()));
  cache.insert<int>(k, std::nullopt);
  EXPECT_EQ(cache.get<int>(k), std::optional<std::optional<int>>(std::optional<int>()));
  // Copies of the handle share the table.
  InterpreterCache copy = cache;
  EXPECT_EQ(copy.object_count(), 1u);
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
