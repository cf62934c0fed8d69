#include "maldrin_cmap/parse.hpp"

#include <gtest/gtest.h>

#include <string>

#include "maldrin_cmap/test_util.hpp"

namespace sarnitex::maldrin_cmap {
namespace {

using namespace testing;

std::string ranges_str(const std::vector<CidRange>& list) {
  std::string s;
  for (const auto& r : list) s += (s.empty() ? "" : " ") + std::to_string(r.start) + "-" + std::to_string(r.end) + ":" + std::to_string(r.cid);
  return s;
}

std::string bf_str(const CMap& m) {
  std::string s;
  for (const auto& r : m.bf_ranges) {
    s += (s.empty() ? "" : " ") + std::to_string(r.start) + "-" + std::to_string(r.end) + "/" + std::to_string(r.code_length) + ":";
    for (auto u : m.destination(r)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%04X", u);
      s += buf;
    }
  }
  return s;
}

TEST(CMapParse, EmptyAndBinaryEntry) {
  for (const char* text : {"", "  \n% only a comment\n", "<< >>"}) {
    auto m = parse_text(text);
    ASSERT_TRUE(m) << text;
    EXPECT_TRUE(m->codespace_ranges.empty());
    EXPECT_FALSE(m->writing_mode);
    EXPECT_FALSE(m->name);
  }
  EXPECT_FALSE(parse_text("bcmap"));
  EXPECT_FALSE(parse_text("bcmap\x01\x00\x00\x00\x05"));
}

TEST(CMapParse, Blocks) {
  struct Case {
    const char* name;
    const char* text;
    int list;  // cid_ranges index, or -1 for notdef 1-byte, -2 for codespace
    const char* want;
  } cases[] = {
      {"2-byte range", "1 begincidrange <0000> <00FF> 0 endcidrange", 1, "0-255:0"},
      {"1-byte range", "1 begincidrange <00> <FF> 0 endcidrange", 0, "0-255:0"},
      {"count ignored", "2 begincidchar <01> 1 <02> 2 <03> 3 endcidchar", 0, "1-1:1 2-2:2 3-3:3"},
      {"real and negative CIDs", "begincidchar <01> 3.7 <02> -1 <03> 4 endcidchar", 0, "1-1:3 3-3:4"},
      {"huge real saturates", "begincidchar <01> 1e20 endcidchar", 0, "1-1:2147483647"},
      {"start above end kept", "begincidrange <10> <05> 7 endcidrange", 0, "16-5:7"},
      {"length of the start", "begincidrange <10> <0005> 7 endcidrange", 0, "16-5:7"},
      {"sorted stably", "begincidrange <40> <50> 1 endcidrange begincidchar <40> 9 <20> 2 endcidchar", 0,
       "32-32:2 64-80:1 64-64:9"},
      {"any string form", "begincidchar (A) 1 <~5l~> 2 endcidchar", 0, "65-65:1 65-65:2"},
      {"bad tokens skipped", "begincidchar /x <01> 1 foo <0102030405> 6 <> 7 <02> 2 endcidchar", 0, "1-1:1 2-2:2"},
      {"missing CID drops the entry", "begincidchar <01> <02> 5 <03> 3 endcidchar", 0, "3-3:3"},
      {"ends in the middle", "begincidrange <00> <0F> 1 <10> <1F>", 0, "0-15:1"},
      {"begin keyword inside is skipped", "begincidchar <01> 1 begincidchar <02> 2 endcidchar", 0, "1-1:1 2-2:2"},
      {"notdef", "beginnotdefrange <00> <1F> 1 endnotdefrange beginnotdefchar <7F> 2 endnotdefchar", -1, "0-31:1 127-127:2"},
      {"codespace", "begincodespacerange <00> <80> <8140> <9FFC> <00> <FFFF> <A0> <DF> endcodespacerange", -2,
       "0-128:1 33088-40956:2 160-223:1"},
  };
  for (const auto& c : cases) {
    auto m = parse_text(c.text);
    if (!m) {
      ADD_FAILURE() << c.name;
      continue;
    }
    std::string got;
    if (c.list >= 0) got = ranges_str(m->cid_ranges[c.list]);
    else if (c.list == -1) got = ranges_str(m->notdef_ranges[0]);
    else
      for (const auto& r : m->codespace_ranges)
        got += (got.empty() ? "" : " ") + std::to_string(r.start) + "-" + std::to_string(r.end) + ":" + std::to_string(r.byte_length);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(CMapParse, UnicodeBlocks) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"beginbfrange <0041> <0043> [<0061> <0062>] endbfrange", "65-65/2:0061 66-66/2:0062"},
      {"beginbfrange <0041> <0043> <0061> endbfrange", "65-67/2:0061"},
      {"beginbfrange <41> <43> [<0061> <> <0063> <0064>] endbfrange", "65-65/1:0061 67-67/1:0063"},
      {"beginbfrange <41> <43> [<0061> /x <0063>] endbfrange", "65-65/1:0061"},
      {"beginbfrange <43> <41> [<0061>] endbfrange", ""},
      {"beginbfrange <41> /x <0061> <50> <51> <0070> endbfrange", "80-81/1:0070"},
      {"beginbfrange /x <41> <42> <50> <50> <0070> endbfrange", "80-80/1:0070"},
      {"beginbfchar <01> /space <02> <004100> endbfchar", "2-2/1:00004100"},
      {"beginbfchar <01> <004142> endbfchar", "1-1/1:00004142"},
      {"beginbfchar /x <01> <03> <0062> endbfchar", "3-3/1:0062"},
      {"beginbfchar <03> <0062> <01> <0061> endbfchar", "1-1/1:0061 3-3/1:0062"},
  };
  for (const auto& c : cases) {
    auto m = parse_text(c.text);
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(bf_str(*m), c.want) << c.text;
  }
  auto m = parse_text("beginbfrange <0041> <0043> [<0061> <0062>] endbfrange");
  EXPECT_EQ(unicode_str(lookup_unicode(*m, 0x43, true)), "none");
}

TEST(CMapParse, KeysAndCollection) {
  struct Case {
    const char* text;
    const char* want;  // collection/supplement, writing mode, name
  } cases[] = {
      {"/Registry (Adobe) /Ordering (Japan1)", "none unset -"},
      {"/Registry (Adobe) /Ordering (Japan1) /Supplement 6", "0/6 unset -"},
      {"/Registry /Adobe /Ordering (Japan1) /Supplement 6.9", "0/6 unset -"},
      {"/Registry (Adobe) /Ordering (Japan1) /Supplement /x", "none unset -"},
      {"/Registry (Adobe) /Ordering 5 /Supplement 1", "none unset -"},
      {"/CIDSystemInfo [ /Registry (Adobe) /Ordering (Japan1) /Supplement 6 ]", "none unset -"},
      {"/CIDSystemInfo << /Registry (Adobe) /Ordering (Korea1) /Supplement 2 >>", "3/2 unset -"},
      {"/WMode 1", "none V -"},
      {"/WMode 1 /WMode 2", "none unset -"},
      {"/WM#6Fde 1", "none unset -"},
      {"/CMapName /Foo#41 def", "none unset FooA"},
      {"/CMapName /Foo /CMapName 5", "none unset -"},
      {"/CMapName Bar", "none unset Bar"},
  };
  for (const auto& c : cases) {
    auto m = parse_text(c.text);
    ASSERT_TRUE(m) << c.text;
    std::string got = m->cid_system_info ? std::to_string(int(m->cid_system_info->collection)) + "/" +
                                               std::to_string(m->cid_system_info->supplement)
                                         : "none";
    got += m->writing_mode ? (*m->writing_mode == WritingMode::Vertical ? " V" : " H") : " unset";
    got += " " + (m->name ? std::string(m->name->begin(), m->name->end()) : std::string("-"));
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(CMapParse, Usecmap) {
  auto resolver = map_resolver({{"Base", "begincidchar <01> 1 endcidchar /WMode 1"},
                                {"WM#6Fde", "begincidchar <02> 2 endcidchar"}});
  auto m = parse_text("/Base usecmap begincidchar <03> 3 endcidchar", resolver);
  ASSERT_TRUE(m && m->base);
  EXPECT_EQ(lookup_cid(*m, 0x01, 1), 1u);
  EXPECT_EQ(lookup_cid(*m, 0x03, 1), 3u);
  EXPECT_FALSE(m->writing_mode);  // not inherited

  // The escaped key becomes the remembered name, decoded.
  auto escaped = parse_text("/WM#6Fde usecmap", map_resolver({{"WMode", "begincidchar <02> 2 endcidchar"}}));
  ASSERT_TRUE(escaped && escaped->base);
  EXPECT_EQ(lookup_cid(*escaped, 0x02, 1), 2u);

  // Unknown names, or no name at all: the error flag.
  EXPECT_FALSE(parse_text("/Missing usecmap", resolver));
  EXPECT_FALSE(parse_text("usecmap", resolver));
  EXPECT_FALSE(parse_text("/Base usecmap", nullptr));
  auto kept = parse_text("/Missing usecmap begincidchar <05> 5 endcidchar", resolver);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->base);
  // Names that are not CMaps in usecmap, codespace or WMode alone do not save an erroneous parse.
  EXPECT_FALSE(parse_text("/Missing usecmap begincodespacerange <00> <FF> endcodespacerange /WMode 1", resolver));
}

TEST(CMapParse, SelfReferenceNestsSixteenDeep) {
  const std::string self = "/Self usecmap begincidchar <01> 1 endcidchar";
  auto m = parse_text(self, map_resolver({{"Self", self}}));
  ASSERT_TRUE(m);
  int chain = 0;
  for (const CMap* c = m ? &*m : nullptr; c; c = c->base.get()) ++chain;
  EXPECT_EQ(chain, 16);
  EXPECT_FALSE(parse_text("/Self usecmap", map_resolver({{"Self", "/Self usecmap"}})));
  EXPECT_FALSE(parse_cmap(support::as_bytes(self), nullptr, 16));
}

TEST(CMapParse, UsecmapReadsEachNameOnce) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "/A usecmap /B usecmap\n";
  text += "begincidchar <09> 9 endcidchar";
  int calls = 0;
  auto resolver = map_resolver({{"A", "/B usecmap begincidchar <01> 1 endcidchar"}, {"B", "begincidchar <02> 2 endcidchar"}}, &calls);
  auto m = parse_text(text, resolver);
  ASSERT_TRUE(m && m->base);
  EXPECT_EQ(lookup_cid(*m, 0x02, 1), 2u);  // the last usecmap wins
  EXPECT_FALSE(lookup_cid(*m, 0x01, 1));
  EXPECT_LE(calls, 3);  // A at depth 1, B at depths 1 and 2
}

TEST(CMapParse, Damage) {
  // 1,024 unreadable tokens are tolerated, the 1,025th ends the parse.
  std::string braces(1024, '{');
  auto m = parse_text(braces + " begincidchar <01> 1 endcidchar");
  ASSERT_TRUE(m);
  EXPECT_EQ(lookup_cid(*m, 1, 1), 1u);
  EXPECT_FALSE(parse_text(braces + "{ begincidchar <01> 1 endcidchar"));
  // An unreadable token at an entry's start ends everything, keeping what was read.
  auto cut = parse_text("begincidchar <01> 1 { <02> 2 endcidchar begincidchar <03> 3 endcidchar");
  ASSERT_TRUE(cut);
  EXPECT_EQ(ranges_str(cut->cid_ranges[0]), "1-1:1");
  // Real damage: truncated and garbled bytes never crash, and give nothing without mappings.
  const std::string good = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                           "1 begincodespacerange <00> <FF> endcodespacerange "
                           "1 beginbfrange <20> <7E> <0020> endbfrange endcmap";
  for (std::size_t n = 0; n <= good.size(); ++n) (void)parse_text(good.substr(0, n));
  EXPECT_FALSE(parse_text("begincodespacerange <00> <FF> endcodespacerange beginbfchar <01> (\\"));
  EXPECT_FALSE(parse_text("\x80\xff)>]}"));
}

}  // namespace
}  // namespace sarnitex::maldrin_cmap
