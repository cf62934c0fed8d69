#include "maldrin_interpret/font/glyph_names.hpp"

#include <gtest/gtest.h>

#include <map>

#include "maldrin_interpret/font/tables.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

std::string cps(const std::optional<std::u32string_view>& t) {
  if (!t) return "none";
  std::string s;
  for (char32_t c : *t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%sU+%04X", s.empty() ? "" : " ", static_cast<unsigned>(c));
    s += buf;
  }
  return s;
}

std::string text_str(const GlyphNameText& t) {
  if (std::holds_alternative<std::monostate>(t)) return "nothing";
  if (auto* c = std::get_if<char32_t>(&t)) return "char " + cps(std::u32string_view(c, 1));
  return "text " + cps(std::u32string_view(std::get<std::u32string>(t)));
}

std::string cp_str(std::optional<char32_t> c) { return c ? cps(std::u32string_view(&*c, 1)) : "none"; }

TEST(GlyphList, LookupByExactName) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"A", "U+0041"}, {"a", "U+0061"}, {"Aacute", "U+00C1"}, {"fi", "U+FB01"},
      {"summationdisplay", "U+2211"}, {"controlNULL", "U+0000"}, {"hamzasukunarabic", "U+0621 U+0652"},
      {"A.sc", "none"}, {"uni0041", "none"}, {"a ", "none"}, {"", "none"}, {"Fi", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(cps(glyph_list_lookup(c.name)), c.want) << c.name;
}

TEST(GlyphList, EveryEntryIsFoundAndCountsHold) {
  std::map<int, int> by_length;
  for (std::size_t i = 0; i < font_tables::kGlyphListSize; ++i) {
    const auto& e = font_tables::kGlyphList[i];
    auto found = glyph_list_lookup(e.name());
    ASSERT_TRUE(found) << e.name();
    EXPECT_EQ(found->size(), e.count);
    ++by_length[e.count];
  }
  EXPECT_EQ(font_tables::kGlyphListSize, 4408u);
  EXPECT_EQ(by_length, (std::map<int, int>{{1, 4327}, {2, 76}, {3, 4}, {4, 1}}));
}

TEST(GlyphList, ReverseList) {
  struct Case {
    char32_t cp;
    const char* want;
  } cases[] = {
      {0x41, "A"}, {0x0100, "Amacron"}, {0x010A, "Cdot"}, {0x010B, "cdot"}, {0x0116, "Edot"}, {0x0117, "edot"},
      {0x0120, "Gdot"}, {0x0121, "gdot"}, {0x0130, "Idot"}, {0x0150, "Odblacute"}, {0x0151, "odblacute"},
      {0x0162, "Tcedilla"}, {0x0163, "tcedilla"}, {0x0170, "Udblacute"}, {0x0171, "udblacute"},
      {0x017B, "Zdot"}, {0x017C, "zdot"}, {0x20AC, "Euro"},
  };
  for (const auto& c : cases) EXPECT_EQ(glyph_name_for_code_point(c.cp).value_or("none"), c.want) << std::hex << static_cast<unsigned>(c.cp);
  EXPECT_FALSE(glyph_name_for_code_point(0x10FFFF));
  EXPECT_FALSE(glyph_name_for_code_point(0x4E00));
  std::size_t found = 0;
  for (char32_t cp = 0; cp < 0x110000; ++cp) found += glyph_name_for_code_point(cp).has_value();
  EXPECT_EQ(found, 3696u);
}

TEST(GlyphNameUnicode, UniNames) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"uni0041", "U+0041"}, {"uni41", "U+0041"}, {"uni00e9", "U+00E9"}, {"u1F600", "U+1F600"}, {"uni+0041", "U+0041"},
      {"uniD800", "none"}, {"unicorn", "none"}, {"uni", "none"}, {"uni+", "none"}, {"uni-", "none"},
      {"uni\xC3\xA9", "none"}, {"u", "none"}, {"u110000", "none"}, {"uni100000000", "none"}, {"x0041", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(cp_str(unicode_from_uni_name(c.name)), c.want) << c.name;
}

TEST(GlyphNameUnicode, FullMapping) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"f_f_i", "text U+0066 U+0066 U+0069"}, {"uni00410042", "text U+0041 U+0042"}, {"uni0041.sc", "char U+0041"},
      {"uni00e9", "nothing"}, {"u1F600", "char U+1F600"}, {".", "nothing"}, {"...", "nothing"},
      {"A_uniD800", "char U+0041"}, {"uni004", "nothing"}, {"Lcommaaccent", "char U+013B"},
      {"hamzasukunarabic", "text U+0621 U+0652"}, {"u10FFFF", "char U+10FFFF"}, {"u110000", "nothing"},
      {"uD800", "nothing"}, {"foo_A", "char U+0041"}, {"", "nothing"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_str(unicode_from_glyph_name(c.name)), c.want) << c.name;
}

TEST(GlyphNameUnicode, SingleCodePoint) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"uni00E9", "U+00E9"}, {"uni00E9A", "none"}, {"uniD835", "none"}, {"uni00e9", "none"}, {"u1F600", "U+1F600"},
      {"u0041", "U+0041"}, {"u041", "none"}, {"hamzasukunarabic", "U+0621"}, {"A", "U+0041"},
  };
  for (const auto& c : cases) EXPECT_EQ(cp_str(code_point_from_glyph_name(c.name)), c.want) << c.name;
}

TEST(NumberedGlyphNames, Candidates) {
  auto list = [](const char* name) {
    std::string s;
    for (auto v : numeric_glyph_name_values(name)) s += (s.empty() ? "" : " ") + std::to_string(v);
    return s;
  };
  EXPECT_EQ(list("g65"), "65 101");
  EXPECT_EQ(list("G41"), "41 65");
  EXPECT_EQ(list("cid12345"), std::to_string(0xD12345) + " 12345 " + std::to_string(0x12345));
  EXPECT_EQ(list("ab"), "11");
  EXPECT_EQ(list("glyph12"), "");
  EXPECT_EQ(list("cid0123456"), "");
  EXPECT_EQ(list("a65.sc"), "65 101");
  EXPECT_EQ(list("a65_sc"), "");
  EXPECT_EQ(list(".g65"), "");

  auto values = [](const char* digits) {
    std::string s;
    for (auto v : glyph_name_number_values(digits)) s += (s.empty() ? "" : " ") + std::to_string(v);
    return s;
  };
  EXPECT_EQ(values("41"), "41 65");
  EXPECT_EQ(values("1F"), "31");
  EXPECT_EQ(values("+10"), "10 16");
  EXPECT_EQ(values("-1"), "");
  EXPECT_EQ(values("4294967295"), "4294967295");
  EXPECT_EQ(values("4294967296"), "");
  EXPECT_EQ(values(""), "");
}

TEST(NumberedGlyphNames, ConflictsAndTheFontFlag) {
  struct Case {
    const char* name;
    std::uint32_t code;
    bool conflicts;
  } cases[] = {
      {"g65", 65, false}, {"g41", 65, false}, {"g42", 65, true}, {"c10", 10, true}, {"a65.sc", 65, false},
      {"a65_sc", 65, false}, {"ab", 98, true}, {"glyph12", 5, false}, {"cid0123456", 5, false}, {"A", 3, false},
      {"uni0041", 3, false}, {"f_f", 3, false},
  };
  for (const auto& c : cases) EXPECT_EQ(numeric_glyph_name_conflicts(c.name, c.code), c.conflicts) << c.name;
  EXPECT_FALSE(numeric_glyph_name_conflicts(std::nullopt, 65));

  auto flag = [](std::map<int, std::string> names) {
    return glyph_names_carry_codes([&](std::uint8_t code) -> std::optional<std::string_view> {
      auto it = names.find(code);
      if (it == names.end()) return std::nullopt;
      return std::string_view(it->second);
    });
  };
  EXPECT_TRUE(flag({{65, "g65"}, {66, "g66"}}));
  EXPECT_TRUE(flag({{65, "g41"}, {66, "g66"}}));
  EXPECT_FALSE(flag({{65, "g42"}, {66, "g66"}}));
  EXPECT_FALSE(flag({{10, "c10"}}));
  EXPECT_TRUE(flag({}));
}

TEST(NumberedGlyphNames, UnicodeOfCodes) {
  EXPECT_EQ(cp_str(code_from_numbered_glyph_name("g41", 65)), "U+0041");
  EXPECT_EQ(cp_str(code_from_numbered_glyph_name("cid65", 65)), "U+0041");
  EXPECT_EQ(cp_str(code_from_numbered_glyph_name("G3", 3)), "none");
  EXPECT_EQ(cp_str(code_from_numbered_glyph_name("a7", 8)), "none");
  EXPECT_EQ(cp_str(code_from_numbered_glyph_name("g90.alt", 0x90)), "none");  // 127-159 never
  EXPECT_EQ(cp_str(code_from_numbered_glyph_name("g200", 200)), "U+00C8");
  EXPECT_EQ(cp_str(numeric_glyph_name_unicode("g65", 65)), "U+0041");
  EXPECT_EQ(cp_str(numeric_glyph_name_unicode("g65", 10)), "none");
}

TEST(AccentComposition, Rows) {
  struct Case {
    const char* name;
    const char* want;  // base accent placement, or none
  } cases[] = {
      {"Amacron", "A macron 0"}, {"uni0100", "A macron 0"}, {"itilde", "dotlessi tilde 0"},
      {"iogonek", "i ogonek 2"}, {"Gcedilla", "G comma 3"}, {"uni0122", "G comma 3"}, {"Tcedilla", "T cedilla 1"},
      {"uni021A", "T comma 3"}, {"uni0162", "T cedilla 1"}, {"Cdotaccent", "C dotaccent 0"}, {"uni010A", "none"},
      {"Aacute", "none"}, {"Uring", "U ring 0"}, {"ohungarumlaut", "o hungarumlaut 0"}, {"x", "none"},
  };
  for (const auto& c : cases) {
    auto r = accent_composition_for(c.name);
    std::string got = r ? std::string(r->base) + " " + std::string(r->accent) + " " +
                              std::to_string(static_cast<int>(r->placement))
                        : "none";
    EXPECT_EQ(got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
