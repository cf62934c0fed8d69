#include "maldrin_cmap/cmap.hpp"

#include <gtest/gtest.h>

#include "maldrin_cmap/test_util.hpp"
#include "maldrin_postscript/scanner.hpp"

namespace sarnitex::maldrin_cmap {
namespace {

using namespace testing;

CMap with_bf(std::uint32_t start, std::uint32_t end, std::vector<std::uint16_t> units, std::uint8_t len = 2) {
  CMap m;
  m.add_bf_range(start, end, units, len);
  m.sort_ranges();
  return m;
}

TEST(CMapLookup, IdentityCutsTwoBytesAtATime) {
  CMap m = identity_cmap(WritingMode::Horizontal, support::as_bytes("Identity-H"));
  Bytes text = {0x01, 0x02, 0x03};
  auto first = cut_code(m, text, 0);
  EXPECT_EQ(first.code, 0x0102u);
  EXPECT_EQ(first.length, 2);
  EXPECT_EQ(lookup_cid(m, 0x0102, 2), 0x0102u);
  auto second = cut_code(m, text, 2);
  EXPECT_EQ(second.code, 0u);
  EXPECT_EQ(second.length, 1);
  EXPECT_EQ(lookup_cid_any_length(m, 0x03), 0x03u);  // a 1-byte code alone has no CID, but 0x0003 does
  EXPECT_FALSE(lookup_cid(m, 0x03, 1));
  EXPECT_EQ(m.cid_system_info->collection, CharacterCollection::AdobeIdentity);
  EXPECT_EQ(m.writing_mode, WritingMode::Horizontal);
}

TEST(CMapLookup, RangeSearchLandsOnOneEntry) {
  CMap m;
  m.cid_ranges[0] = {{0x20, 0x7E, 1}, {0x41, 0x41, 500}};
  m.notdef_ranges[0] = {{0x00, 0x1F, 7}, {0x30, 0x30, 99}};
  m.cid_ranges[1] = {{0x10, 0x10, 0xFFFFFFFF}, {0x11, 0x12, 0xFFFFFFFF}};
  m.sort_ranges();
  struct Case {
    std::uint32_t code;
    std::uint8_t len;
    const char* want;
  } cases[] = {
      {0x41, 1, "500"}, {0x42, 1, "none"}, {0x30, 1, "17"},  // the CID range beats the notdef range
      {0x05, 1, "7"},   {0x1F, 1, "7"},    {0x7F, 1, "none"},
      {0x41, 2, "none"}, {0x41, 0, "none"}, {0x41, 5, "none"},
      {0x10, 2, "4294967295"}, {0x12, 2, "none"},  // the sum overflows: none, the notdef lists are not consulted
  };
  for (const auto& c : cases) EXPECT_EQ(cid_str(lookup_cid(m, c.code, c.len)), c.want) << std::hex << c.code;
}

TEST(CMapLookup, EqualStartsTakeTheLastRead) {
  CMap m;
  m.cid_ranges[0] = {{0x40, 0x50, 1}, {0x40, 0x40, 9}};
  m.sort_ranges();
  EXPECT_EQ(lookup_cid(m, 0x40, 1), 9u);
  EXPECT_FALSE(lookup_cid(m, 0x41, 1));
}

TEST(CMapLookup, CidFromUnicodeWithinTheCodespace) {
  CMap m = with_bf(0x41, 0x41, {0x0042}, 1);
  m.codespace_ranges.push_back({0x00, 0xFF, 1});
  EXPECT_EQ(cid_str(lookup_cid(m, 0x41, 1)), "66");
  EXPECT_EQ(cid_str(lookup_cid(m, 0x41, 2)), "none");  // no two-byte codespace range
  CMap text = with_bf(0x41, 0x41, {0x0042, 0x0043}, 1);
  text.codespace_ranges.push_back({0x00, 0xFF, 1});
  EXPECT_EQ(cid_str(lookup_cid(text, 0x41, 1)), "none");

  // Without a codespace anywhere, the entry's own code length decides.
  CMap bare = with_bf(0x41, 0x41, {0x0042}, 1);
  EXPECT_EQ(cid_str(lookup_cid(bare, 0x41, 1)), "66");
  EXPECT_EQ(cid_str(lookup_cid(bare, 0x41, 2)), "none");
  CMap any = with_bf(0x41, 0x41, {0x0042}, 0);
  EXPECT_EQ(cid_str(lookup_cid(any, 0x41, 3)), "66");

  // A codespace compares byte by byte.
  CMap bytes = with_bf(0x8100, 0x82FF, {0x3000}, 2);
  bytes.codespace_ranges.push_back({0x8140, 0x82FC, 2});
  EXPECT_EQ(cid_str(lookup_cid(bytes, 0x8240, 2)), std::to_string(0x3000 + 0x140));
  EXPECT_EQ(cid_str(lookup_cid(bytes, 0x8200, 2)), "none");  // low byte 00 below 40
}

TEST(CMapLookup, BaseSuppliesCodespaceAndMappings) {
  auto base = std::make_shared<CMap>();
  base->codespace_ranges.push_back({0x00, 0xFF, 1});
  base->cid_ranges[0] = {{0x60, 0x6F, 100}};
  CMap m = with_bf(0x41, 0x41, {0x0042}, 1);
  m.base = base;
  m.writing_mode = WritingMode::Vertical;
  EXPECT_EQ(cid_str(lookup_cid(m, 0x41, 1)), "66");   // the base's codespace
  EXPECT_EQ(cid_str(lookup_cid(m, 0x61, 1)), "101");  // the base's mapping
  EXPECT_FALSE(base->writing_mode);
}

TEST(CMapLookup, Unicode) {
  struct Case {
    std::vector<std::uint16_t> dest;
    std::uint32_t code;
    const char* want;
  } cases[] = {
      {{0x0041}, 0x0005, "U+0046"},
      {{0xD83D, 0xDE00}, 0x0001, "U+1F601"},
      {{0x00FF}, 0x0001, "U+0100"},
      {{0xFFFF}, 0x0001, "none"},
      {{0x0041, 0x0301}, 0x0000, "U+0041 U+0301"},
      {{0x0066, 0x0069}, 0x0002, "U+0066 U+006B"},
      {{0xDC00, 0xD800}, 0x0000, "none"},
      {{0xD800}, 0x0000, "none"},
      {{0x0041, 0xD800}, 0x0000, "none"},
      {{0x0041, 0xD83D, 0xDE00}, 0x0000, "U+0041 U+1F600"},
      {{}, 0x0000, "none"},
  };
  for (const auto& c : cases) {
    CMap m = with_bf(0x0000, 0x00FF, c.dest);
    EXPECT_EQ(unicode_str(lookup_unicode(m, c.code, true)), c.want) << c.code;
  }
}

TEST(CMapLookup, UnicodeOffsetsAndBase) {
  auto base = std::make_shared<CMap>(with_bf(0x20000, 0x20000, {0x0058}));
  CMap m = with_bf(0x0000, 0x30000, {0x0041});
  m.base = base;
  EXPECT_EQ(unicode_str(lookup_unicode(m, 0x10, true)), "U+0051");
  EXPECT_EQ(unicode_str(lookup_unicode(m, 0x10000, true)), "none");  // more than 65535 above the start
  EXPECT_EQ(unicode_str(lookup_unicode(m, 0x20000, true)), "none");  // hit: the base is not consulted
  CMap other = with_bf(0x10, 0x10, {0x0041});
  other.base = base;
  EXPECT_EQ(unicode_str(lookup_unicode(other, 0x20000, true)), "U+0058");
  EXPECT_EQ(unicode_str(lookup_unicode(other, 0x20000, false)), "none");
}

TEST(CMapNames, PredefinedNumbers) {
  struct Case {
    const char* name;
    int number;
  } cases[] = {
      {"83pv-RKSJ-H", 0}, {"Adobe-CNS1-UCS2", 8}, {"Adobe-Japan1-UCS2", 10}, {"Identity-H", 37}, {"Identity-V", 38},
      {"UniJIS-UCS2-HW-V", 56}, {"KSCms-UHC-HW-H", 42}, {"V", 64}, {"identity-H", 65}, {"Identity-H ", 65},
      {"", 65}, {"W", 65},
  };
  for (const auto& c : cases) {
    CMapId id = cmap_name_from_bytes(support::as_bytes(c.name));
    EXPECT_EQ(id.number, c.number) << c.name;
    if (c.number == 65) { EXPECT_EQ(std::string(id.other.begin(), id.other.end()), c.name); }
  }
  for (std::size_t i = 0; i < kPredefinedCount; ++i)
    EXPECT_EQ(cmap_name_from_bytes(support::as_bytes(kPredefinedCMapNames[i])).number, i);
}

TEST(CMapNames, CharacterCollections) {
  auto c = [](const char* r, const char* o) {
    return make_cid_system_info(support::as_bytes(r), support::as_bytes(o), 3).collection;
  };
  EXPECT_EQ(c("Adobe", "Japan1"), CharacterCollection::AdobeJapan1);
  EXPECT_EQ(c("Adobe", "GB1"), CharacterCollection::AdobeGB1);
  EXPECT_EQ(c("Adobe", "CNS1"), CharacterCollection::AdobeCNS1);
  EXPECT_EQ(c("Adobe", "Korea1"), CharacterCollection::AdobeKorea1);
  EXPECT_EQ(c("Adobe", "Identity"), CharacterCollection::AdobeIdentity);
  EXPECT_EQ(c("Adobe", "japan1"), CharacterCollection::Custom);
  EXPECT_EQ(c("adobe", "Japan1"), CharacterCollection::Custom);
  auto custom = make_cid_system_info(support::as_bytes("Adobe"), support::as_bytes("Adobe_GB1_UCS2"), 5);
  EXPECT_EQ(std::string(custom.ordering.begin(), custom.ordering.end()), "Adobe_GB1_UCS2");
  EXPECT_EQ(custom.supplement, 5);
}

TEST(CMapOperands, WritingModeStringsAndDestinations) {
  struct Case {
    const char* text;
    const char* want;
  } modes[] = {{"0", "H"}, {"1", "V"}, {"1.7", "V"}, {"0.2", "H"}, {"-0.9", "H"}, {"2", "unset"}, {"(abc)", "unset"}, {"", "unset"}};
  for (const auto& c : modes) {
    maldrin_postscript::PsScanner s(support::as_bytes(c.text));
    auto m = read_writing_mode_operand(s);
    EXPECT_STREQ(!m ? "unset" : *m == WritingMode::Vertical ? "V" : "H", c.want) << c.text;
  }
  maldrin_postscript::PsScanner s(support::as_bytes("/Ad#6Fbe (Japan1) 5 /Bad#4"));
  EXPECT_EQ(read_string_operand(s), support::to_bytes("Adobe"));
  EXPECT_EQ(read_string_operand(s), support::to_bytes("Japan1"));
  EXPECT_FALSE(read_string_operand(s));
  EXPECT_FALSE(read_string_operand(s));

  EXPECT_EQ(destination_units(Bytes{0x41, 0x00, 0x42}), (std::vector<std::uint16_t>{0x0041, 0x0042}));
  EXPECT_EQ(destination_units(Bytes{0x00, 0x41, 0x42}), (std::vector<std::uint16_t>{0x0000, 0x4142}));
  EXPECT_TRUE(destination_units(Bytes{}).empty());
}

}  // namespace
}  // namespace sarnitex::maldrin_cmap
