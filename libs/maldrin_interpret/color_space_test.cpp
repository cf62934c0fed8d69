#include "maldrin_interpret/color_space.hpp"

#include <gtest/gtest.h>

#include <string>

#include "maldrin_interpret/icc.hpp"
#include "maldrin_interpret/test_profiles.hpp"
#include "maldrin_interpret/test_util.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

using testing::Objects;
using testing::stream_text;

// The family name and component count of what `text` parses to, or "none".
std::string parsed(Objects& o, std::string_view text, bool shared = false) {
  const InterpreterCache cache = new_interpreter_cache();
  const ms::SyntaxObject object = o.parse(text);
  std::optional<SharedColorSpace> s;
  if (shared) {
    s = ColorSpace::parse_shared(object, cache);
  } else if (auto v = ColorSpace::parse(object, cache, 0)) {
    s = std::make_shared<const ColorSpace>(std::move(*v));
  }
  if (!s) return "none";
  std::string out = std::string(color_space_family(**s)) + "/" + std::to_string((*s)->num_components());
  if (const auto* p = (*s)->get_if<PatternSpace>()) out += "(" + std::string(color_space_family(*p->underlying)) + ")";
  if (const auto* a = (*s)->get_if<Separation>()) out += "(" + std::string(color_space_family(*a->alternate)) + ")";
  if (const auto* d = (*s)->get_if<DeviceN>()) out += "(" + std::string(color_space_family(*d->alternate)) + ")";
  return out;
}

ColorSpace parse_one(Objects& o, std::string_view text) {
  auto s = ColorSpace::parse(o.parse(text), new_interpreter_cache(), 0);
  EXPECT_TRUE(s) << text;
  return s ? *s : ColorSpace{DeviceGray{}};
}

TEST(ColorSpaces, Families) {
  Objects o;
  o.add(5, "<< /FunctionType 2 /Domain [0 1] /N 1 >>");
  const std::string f = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>";
  struct Case {
    std::string text;
    std::string out;
  } cases[] = {
      {"/DeviceGray", "DeviceGray/1"},
      {"/G", "DeviceGray/1"},
      {"/RGB", "DeviceRGB/3"},
      {"/CalCMYK", "DeviceCMYK/4"},
      {"[/CalCMYK << /Ignored true >>]", "DeviceCMYK/4"},
      {"[/CMYK]", "DeviceCMYK/4"},
      {"/Pattern", "Pattern/3(DeviceRGB)"},
      {"[/Pattern]", "Pattern/3(DeviceRGB)"},
      {"[/Pattern /DeviceCMYK]", "Pattern/4(DeviceCMYK)"},
      {"[/Pattern /Nonsense]", "Pattern/3(DeviceRGB)"},
      {"/Indexed", "none"},
      {"/Foo", "none"},
      {"[/Foo]", "none"},
      {"[]", "none"},
      {"[1 2]", "none"},
      {"12", "none"},
      {"[/CalGray << /Gamma 2.2 >>]", "CalGray/1"},
      {"[/CalGray]", "none"},
      {"[/CalRGB << >>]", "CalRGB/3"},
      {"[/Lab << >>]", "Lab/3"},
      {"[/Lab 5 0 R]", "Lab/3"},  // a function dictionary is still a dictionary
      {"[/Separation /All /DeviceCMYK]", "Separation/1(DeviceCMYK)"},
      {"[/Separation (Spot) /DeviceCMYK " + f + "]", "none"},
      {"[/Separation /Spot /Nonsense " + f + "]", "none"},
      {"[/DeviceN [] /DeviceGray 5 0 R]", "none"},
      {"[/DeviceN [/None /None] /DeviceGray 5 0 R]", "DeviceN/2(DeviceGray)"},
      {"[/DeviceN [/C /M /Y /K] /DeviceCMYK 5 0 R]", "DeviceN/4(DeviceCMYK)"},
      {"[/DeviceN /C /DeviceCMYK 5 0 R]", "none"},
      {"[/Indexed /DeviceRGB 1 <FF000000FF00>]", "Indexed/1"},
      {"[/Indexed /DeviceRGB 0]", "none"},
      {"[/Indexed /DeviceRGB -1 <FF0000>]", "none"},
      {"[/Indexed /Nonsense 0 <FF0000>]", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(o, c.text), c.out) << c.text;

  std::string names;
  for (int i = 0; i < 255; ++i) names += "/C" + std::to_string(i) + " ";
  EXPECT_EQ(parsed(o, "[/DeviceN [" + names + "] /DeviceGray 5 0 R]"), "DeviceN/255(DeviceGray)");
  EXPECT_EQ(parsed(o, "[/DeviceN [" + names + "/X] /DeviceGray 5 0 R]"), "none");
  // Only parse_shared accepts an Indexed space without its lookup.
  EXPECT_EQ(parsed(o, "[/Indexed /DeviceRGB 0]", true), "Indexed/1");
}

TEST(ColorSpaces, CieDefaultsAndFixedLengths) {
  Objects o;
  const ColorSpace rgb = parse_one(o, "[/CalRGB << /Gamma [2.2 2.2] /WhitePoint [0.9505 1 1.089] >>]");
  EXPECT_EQ(rgb.get_if<CalRgb>()->gamma, (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(rgb.get_if<CalRgb>()->white_point, (std::array<float, 3>{0.9505f, 1, 1.089f}));
  const ColorSpace lab = parse_one(o, "[/Lab << >>]");
  EXPECT_EQ(lab.get_if<Lab>()->range, (std::array<float, 4>{-100, 100, -100, 100}));
  EXPECT_EQ(lab.get_if<Lab>()->white_point, (std::array<float, 3>{1, 1, 1}));
  const ColorSpace lab5 = parse_one(o, "[/Lab << /Range [0 1 2 3 4] /WhitePoint [0 0 0] >>]");
  EXPECT_EQ(lab5.get_if<Lab>()->range, (std::array<float, 4>{-100, 100, -100, 100}));
  EXPECT_EQ(lab5.get_if<Lab>()->white_point, (std::array<float, 3>{0, 0, 0}));  // stored as read
  const ColorSpace gray = parse_one(o, "[/CalGray << /Gamma 2 /BlackPoint [1 2] >>]");
  EXPECT_EQ(gray.get_if<CalGray>()->gamma, 2.0f);
  EXPECT_EQ(gray.get_if<CalGray>()->black_point, (std::array<float, 3>{0, 0, 0}));
}

TEST(ColorSpaces, InitialColors) {
  Objects o;
  struct Case {
    std::string text;
    std::vector<float> initial;
  } cases[] = {
      {"/DeviceCMYK", {0, 0, 0, 1}},
      {"[/Pattern /DeviceCMYK]", {0, 0, 0, 1}},
      {"/DeviceRGB", {0, 0, 0}},
      {"[/Lab << >>]", {0, 0, 0}},
      {"[/Separation /S /DeviceGray]", {1}},
      {"[/DeviceN [/A /B /C] /DeviceRGB]", {1, 1, 1}},
      {"[/Indexed /DeviceRGB 0 <000000>]", {0}},
      {"[/CalGray << >>]", {0}},
  };
  for (const auto& c : cases) {
    const ColorComponents initial = parse_one(o, c.text).initial_color();
    EXPECT_EQ(std::vector<float>(initial.begin(), initial.end()), c.initial) << c.text;
  }
}

TEST(ColorSpaces, IndexedHivalAndLookup) {
  Objects o;
  o.add(7, stream_text("", "\x10\x20\x30\x40\x50\x60"));
  o.add(8, stream_text("/Filter /ASCIIHexDecode", "zz"));
  struct Case {
    std::string text;
    int hival;
    std::uint32_t complete;
    bool out_of_range;
  } cases[] = {
      {"[/Indexed /DeviceRGB 300 <FF0000>]", 255, 1, true},
      {"[/Indexed /DeviceRGB -0.5 <FF0000>]", 0, 1, true},
      {"[/Indexed /DeviceRGB 2.9 <FF0000 00FF00 0000FF>]", 2, 3, true},
      {"[/Indexed /DeviceRGB 2 <FF0000 00FF00 0000FF>]", 2, 3, false},
      {"[/Indexed /DeviceRGB 2 <FF0000 00FF00 0000FF FFFFFF>]", 2, 3, false},
      {"[/Indexed /DeviceRGB 1 <FF0000>]", 1, 1, true},
      {"[/Indexed /DeviceRGB 1 <FF0000 00FF>]", 1, 1, true},
      {"[/Indexed /DeviceRGB 1 7 0 R]", 1, 2, false},
      {"[/Indexed [/Pattern /DeviceGray] 3 <00 40 80 FF>]", 3, 4, false},
  };
  for (const auto& c : cases) {
    const ColorSpace s = parse_one(o, c.text);
    const Indexed* i = s.get_if<Indexed>();
    ASSERT_TRUE(i) << c.text;
    EXPECT_EQ(i->hival, c.hival) << c.text;
    EXPECT_EQ(i->complete_entries, c.complete) << c.text;
    EXPECT_EQ(i->out_of_range, c.out_of_range) << c.text;
    EXPECT_EQ(i->table.size(), static_cast<std::size_t>(c.hival) + 1) << c.text;
  }
  const Indexed one = *parse_one(o, "[/Indexed /DeviceRGB 1 <FF0000>]").get_if<Indexed>();
  EXPECT_EQ(std::vector<float>(one.table[0].begin(), one.table[0].end()), (std::vector<float>{1, 0, 0}));
  EXPECT_EQ(std::vector<float>(one.table[1].begin(), one.table[1].end()), (std::vector<float>{0, 0, 0}));
  // A lookup stream that cannot be decoded counts as missing.
  EXPECT_EQ(parsed(o, "[/Indexed /DeviceRGB 1 8 0 R]"), "none");
  const auto shared = ColorSpace::parse_shared(o.parse("[/Indexed /DeviceRGB 1 8 0 R]"), new_interpreter_cache());
  ASSERT_TRUE(shared);
  EXPECT_TRUE((*shared)->get_if<Indexed>()->lookup_missing);
}

TEST(ColorSpaces, IndexedLookupIsDecodedOnlyAsFarAsTheTable) {
  Objects o;
  o.add(7, stream_text("/Filter /FlateDecode", testing::flate_bomb(std::size_t{1} << 30)));
  const ColorSpace s = parse_one(o, "[/Indexed /DeviceCMYK 255 7 0 R]");
  EXPECT_EQ(s.get_if<Indexed>()->complete_entries, 256u);
  EXPECT_FALSE(s.get_if<Indexed>()->out_of_range);
}

// Indexed spaces nested `levels` deep over DeviceGray.
std::string indexed_chain(int levels) {
  std::string s = "/DeviceGray";
  for (int i = 0; i < levels; ++i) s = "[/Indexed " + s + " 0 <00>]";
  return s;
}

TEST(ColorSpaces, NestingLimit) {
  Objects o;
  // 32 spaces: the Indexed chain's 31 levels and its DeviceGray base.
  EXPECT_EQ(parsed(o, indexed_chain(31)), "Indexed/1");
  EXPECT_EQ(parsed(o, indexed_chain(32)), "none");
}

TEST(ColorSpaces, SeparationAndDeviceNFlags) {
  Objects o;
  o.add(5, "<< /FunctionType 2 /Domain [0 1] /N 1 >>");
  const ColorSpace all = parse_one(o, "[/Separation /All /DeviceCMYK]");
  EXPECT_TRUE(all.get_if<Separation>()->is_all);
  EXPECT_FALSE(all.get_if<Separation>()->tint_transform);
  const ColorSpace none = parse_one(o, "[/Separation /None /DeviceGray 5 0 R]");
  EXPECT_TRUE(none.get_if<Separation>()->is_none);
  EXPECT_TRUE(none.get_if<Separation>()->tint_transform);
  // A tint transform that does not parse leaves none; the space stays.
  const ColorSpace broken = parse_one(o, "[/Separation /S /DeviceGray << /FunctionType 7 >>]");
  EXPECT_FALSE(broken.get_if<Separation>()->tint_transform);
  EXPECT_TRUE(parse_one(o, "[/DeviceN [/None /None] /DeviceGray 5 0 R]").get_if<DeviceN>()->all_none);
  EXPECT_FALSE(parse_one(o, "[/DeviceN [/None /Cyan] /DeviceGray 5 0 R]").get_if<DeviceN>()->all_none);
}

// The ASCIIHexDecode form of the bytes, ">" at the end.
std::string hex_string(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out + ">";
}

TEST(ColorSpaces, IccBasedAndItsFallbacks) {
  const std::string rgb = testing::rgb_profile();
  const std::string truncated = rgb.substr(0, rgb.size() / 2);
  Objects o;
  o.add(10, stream_text("/N 3", rgb));
  o.add(11, stream_text("/N 3 /Alternate /DeviceGray", truncated));
  o.add(12, stream_text("/N 4", truncated));
  o.add(13, stream_text("/N 2", truncated));
  o.add(14, stream_text("/Alternate /DeviceRGB", rgb));
  o.add(15, stream_text("/N 4 /Alternate /DeviceRGB", rgb));  // three channels, N 4: fallback
  o.add(16, stream_text("/N 3 /Filter /ASCIIHexDecode /Alternate /DeviceGray", "zz"));
  o.add(17, stream_text("/N 3", testing::srgb_model_profile()));
  o.add(18, stream_text("/N 1 /Alternate [/Indexed /DeviceRGB 0 <000000>]", "not a profile"));
  o.add(19, stream_text("/N 3 /Filter /ASCIIHexDecode", hex_string(rgb)));
  struct Case {
    std::string text;
    std::string out;
  } cases[] = {
      {"[/ICCBased 10 0 R]", "ICCBased/3"},
      {"[/ICCBased 11 0 R]", "DeviceGray/1"},
      {"[/ICCBased 12 0 R]", "DeviceCMYK/4"},
      {"[/ICCBased 13 0 R]", "none"},
      {"[/ICCBased 14 0 R]", "none"},
      {"[/ICCBased 15 0 R]", "DeviceRGB/3"},
      {"[/ICCBased 16 0 R]", "none"},  // the stream cannot be decoded: no fallback
      {"[/ICCBased 17 0 R]", "DeviceRGB/3"},
      {"[/ICCBased 18 0 R]", "Indexed/1"},
      {"[/ICCBased 19 0 R]", "ICCBased/3"},
      {"[/ICCBased /DeviceRGB]", "none"},
      {"[/ICCBased]", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(o, c.text), c.out) << c.text;
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
