#include "maldrin_interpret/font/font_dict.hpp"

#include <gtest/gtest.h>

#include "maldrin_cmap/parse.hpp"
#include "maldrin_cmap/predefined.hpp"
#include "maldrin_interpret/test_util.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

using testing::Objects;
using testing::stream_text;
namespace ms = maldrin_syntax;

ms::SyntaxDict dict_of(Objects& o, std::uint32_t n) {
  auto obj = o.get(n);
  if (auto* d = obj.get_if<ms::SyntaxDict>()) return *d;
  if (auto* s = obj.get_if<ms::SyntaxStream>()) return s->dict();
  return {};
}

std::string widths_str(const SimpleWidths& w) {
  if (w.widths.empty()) return "empty";
  std::string s;
  int first = -1, last = -1;
  for (int c = 0; c < 256; ++c)
    if (w.widths[c]) {
      if (first < 0) first = c;
      last = c;
    }
  if (first < 0) return "256 empty";
  s = std::to_string(first) + ".." + std::to_string(last);
  int holes = 0;
  for (int c = first; c <= last; ++c) holes += !w.widths[c];
  return s + " holes " + std::to_string(holes);
}

TEST(SimpleFontWidths, Table) {
  std::string ninety;
  for (int i = 0; i < 90; ++i) ninety += " 500";
  struct Case {
    std::string font;
    const char* want;
  } cases[] = {
      {"<< /FirstChar 32 /LastChar 126 /Widths [" + ninety + "] >>", "32..121 holes 0"},
      {"<< /FirstChar 250 /LastChar 300 /Widths [1 2 3 4 5 6 7 8] >>", "250..255 holes 0"},
      {"<< /FirstChar 65 /LastChar 68 /Widths [1 /x null 4] >>", "65..68 holes 2"},
      {"<< /FirstChar -1 /LastChar 68 /Widths [1] >>", "empty"},
      {"<< /FirstChar 70 /LastChar 68 /Widths [1] >>", "256 empty"},
      {"<< /FirstChar 300 /LastChar 400 /Widths [1] >>", "256 empty"},
      {"<< /FirstChar 65.9 /LastChar 65 /Widths [7] >>", "65..65 holes 0"},
      {"<< /LastChar 68 /Widths [1] >>", "empty"},
  };
  for (const auto& c : cases) {
    Objects o;
    o.add(1, c.font);
    auto font = dict_of(o, 1);
    EXPECT_EQ(widths_str(read_simple_widths(font, nullptr)), c.want) << c.font;
  }
  Objects o;
  o.add(1, "<< /FirstChar 65 /LastChar 65 /Widths 2 0 R >>");
  o.add(2, "[ 3 0 R ]");
  o.add(3, "612.5");
  o.add(4, "<< /MissingWidth 250 >>");
  o.add(5, "<< /Flags 32 >>");
  auto font = dict_of(o, 1);
  auto with = dict_of(o, 4), without = dict_of(o, 5);
  auto w = read_simple_widths(font, &with);
  EXPECT_FLOAT_EQ(w.widths[65].value_or(0), 612.5f);
  EXPECT_FLOAT_EQ(w.missing_width, 250);
  EXPECT_FLOAT_EQ(read_simple_widths(font, &without).missing_width, 0);
}

TEST(SimpleFontEncodings, Differences) {
  struct Case {
    const char* font;
    const char* want;  // base, then code=name pairs
  } cases[] = {
      {"<< /Encoding << /Differences [ 65 /A /B 1000 /x 66.7 /C ] >> >>", "4 65=A 66=C"},
      {"<< /Encoding << /Differences [ /first 3 /three ] /BaseEncoding /WinAnsiEncoding >> >>", "2 0=first 3=three"},
      {"<< /Encoding << /Differences [ -2 /a /b /c ] >> >>", "4 0=c"},
      {"<< /Encoding << /BaseEncoding /MacRomanEncoding >> >>", "1"},
      {"<< /Encoding /Identity-H >>", "4"},
      {"<< /Encoding /StandardEncoding >>", "0"},
      {"<< /Encoding /MacExpertEncoding >>", "3"},
      {"<< /Encoding << /Differences [ 200 /caf#C3#A9 201 /bad#FF ] >> >>", "4 200=caf\xC3\xA9 201={non-ascii key}"},
      {"<< /Encoding << /Differences [ 65 (str) /A [1] /B ] >> >>", "4 65=A 66=B"},
      {"<< >>", "4"},
  };
  for (const auto& c : cases) {
    Objects o;
    o.add(1, c.font);
    auto enc = read_simple_encoding(dict_of(o, 1));
    std::string got = std::to_string(static_cast<int>(enc.base_encoding));
    for (const auto& [code, name] : enc.differences) got += " " + std::to_string(code) + "=" + name;
    EXPECT_EQ(got, c.want) << c.font;
  }
}

TEST(ToUnicodeMaps, StreamsNamesAndDamage) {
  const std::string cmap = "/CIDInit /ProcSet findresource begin begincmap 1 begincodespacerange <00> <FF> "
                           "endcodespacerange 1 beginbfchar <41> <0042> endbfchar endcmap";
  Objects o;
  o.add(1, "<< /ToUnicode 2 0 R >>");
  o.add(2, stream_text("", cmap));
  o.add(3, "<< /ToUnicode /Adobe-Japan1-UCS2 >>");
  o.add(4, "<< /ToUnicode /NotPredefined >>");
  o.add(5, "<< /ToUnicode 6 0 R >>");
  o.add(6, stream_text("/Filter /ASCIIHexDecode", "4G>"));
  o.add(7, "<< /ToUnicode 8 0 R >>");
  o.add(8, stream_text("", "garbage { ) ]"));
  o.add(9, "<< >>");
  auto resolver = maldrin_cmap::default_cmap_resolver();
  auto m = read_to_unicode(dict_of(o, 1), resolver);
  ASSERT_TRUE(m);
  auto u = maldrin_cmap::lookup_unicode(*m, 0x41, true);
  ASSERT_TRUE(u);
  EXPECT_EQ(std::get<char32_t>(*u), U'B');
  auto named = read_to_unicode(dict_of(o, 3), resolver);
  ASSERT_TRUE(named);
  EXPECT_EQ(std::get<char32_t>(*maldrin_cmap::lookup_unicode(*named, 34, true)), U'A');
  for (std::uint32_t n : {4u, 5u, 7u, 9u}) EXPECT_FALSE(read_to_unicode(dict_of(o, n), resolver)) << n;
}

TEST(ToUnicodeMaps, OversizedStreamIsUndecodable) {
  Objects o;
  const auto& bomb = testing::flate_bomb((std::size_t{64} << 20) + 1);
  o.add(1, "<< /ToUnicode 2 0 R >>");
  o.add(2, stream_text("/Filter /FlateDecode", bomb));
  EXPECT_FALSE(read_to_unicode(dict_of(o, 1), maldrin_cmap::default_cmap_resolver()));
}

std::string uni(const std::optional<maldrin_cmap::UnicodeMapping>& m) {
  if (!m) return "none";
  if (auto* c = std::get_if<char32_t>(&*m)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(*c));
    return buf;
  }
  return "text";
}

TEST(Type3Unicode, Rules) {
  SimpleEncoding win{BaseEncoding::WinAnsi, {}};
  SimpleEncoding mac{BaseEncoding::MacRoman, {}};
  SimpleEncoding builtin{BaseEncoding::BuiltIn, {{7, "g65"}, {66, "noname"}, {200, "g200"}}};
  int asked = 0;
  auto yes = [&] {
    ++asked;
    return true;
  };
  auto no = [] { return false; };
  EXPECT_EQ(uni(type3_code_unicode(nullptr, win, 173, no)), "U+002D");
  EXPECT_EQ(uni(type3_code_unicode(nullptr, win, 160, no)), "U+0020");
  EXPECT_EQ(uni(type3_code_unicode(nullptr, mac, 202, no)), "U+0020");
  EXPECT_EQ(uni(type3_code_unicode(nullptr, builtin, 65, no)), "U+0041");  // printable, no name
  EXPECT_EQ(uni(type3_code_unicode(nullptr, builtin, 66, no)), "U+0042");  // a name without Unicode
  EXPECT_EQ(uni(type3_code_unicode(nullptr, builtin, 7, no)), "none");
  EXPECT_EQ(uni(type3_code_unicode(nullptr, SimpleEncoding{}, 7, no)), "none");
  EXPECT_EQ(uni(type3_code_unicode(nullptr, builtin, 200, yes)), "U+00C8");
  EXPECT_EQ(uni(type3_code_unicode(nullptr, builtin, 300, yes)), "none");
  EXPECT_EQ(asked, 1);
  auto tu = maldrin_cmap::parse_cmap(support::as_bytes("beginbfchar <0041> <0391> endbfchar"), nullptr, 0);
  EXPECT_EQ(uni(type3_code_unicode(&*tu, win, 0x41, no)), "U+0391");
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
