#include "maldrin_cmap/bcmap.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "maldrin_cmap/predefined.hpp"
#include "maldrin_cmap/test_util.hpp"

namespace sarnitex::maldrin_cmap {
namespace {

using namespace testing;

// Tables whose codes are plain bytes: value v (0..255) is coded as the
// byte v in both tables.
BcmapTables byte_tables() {
  Bytes t;
  for (std::size_t size : {4u, 1u}) {
    t.push_back(0x01);
    t.push_back(0x00);  // 256 symbols
    t.push_back(8);     // lengths 1..8
    for (int l = 1; l <= 7; ++l) t.insert(t.end(), {0, 0});
    t.insert(t.end(), {0x01, 0x00});
    for (int v = 0; v < 256; ++v) {
      for (std::size_t k = 1; k < size; ++k) t.push_back(0);
      t.push_back(static_cast<std::uint8_t>(v));
    }
  }
  ByteReader r(t);
  auto a = read_huffman_table(r, 4);
  auto b = read_huffman_table(r, 1);
  return {std::move(*a), std::move(*b)};
}

void u16(Bytes& b, std::uint32_t v) { b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)}); }
void u32(Bytes& b, std::uint32_t v) { b.insert(b.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}); }

Bytes section(std::uint8_t type, const Bytes& body) {
  Bytes s{type};
  u32(s, static_cast<std::uint32_t>(body.size() + 5));
  s.insert(s.end(), body.begin(), body.end());
  return s;
}

Bytes record(std::initializer_list<Bytes> sections, std::uint8_t version = 1) {
  Bytes body;
  for (const auto& s : sections) body.insert(body.end(), s.begin(), s.end());
  Bytes r = {'b', 'c', 'm', 'a', 'p', version};
  u32(r, static_cast<std::uint32_t>(body.size() + 10));
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

// A CID body: starts and lengths (byte-coded), CIDs.
Bytes cid_body(std::vector<std::uint8_t> starts, std::vector<std::uint8_t> lengths, std::vector<std::uint16_t> cids) {
  Bytes b;
  u16(b, static_cast<std::uint32_t>(starts.size()));
  u32(b, static_cast<std::uint32_t>(starts.size()));
  b.insert(b.end(), starts.begin(), starts.end());
  if (!lengths.empty()) {
    u32(b, static_cast<std::uint32_t>(lengths.size()));
    b.insert(b.end(), lengths.begin(), lengths.end());
  }
  for (auto c : cids) u16(b, c);
  return b;
}

std::optional<CMap> read(const Bytes& data, const CMapResolver& resolver = nullptr) {
  static const BcmapTables tables = byte_tables();
  detail::UsecmapCache cache;
  cache.tables = &tables;
  return read_bcmap(data, resolver, 0, cache, tables);
}

std::string ranges_str(const std::vector<CidRange>& list) {
  std::string s;
  for (const auto& r : list) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%X-%X:%u", s.empty() ? "" : " ", r.start, r.end, r.cid);
    s += buf;
  }
  return s;
}

TEST(BinaryCMap, Container) {
  auto empty = read(record({}));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->writing_mode);
  Bytes longer = record({});
  longer.push_back(0x99);  // bytes after the total length are ignored
  EXPECT_TRUE(read(longer));

  struct Case {
    const char* name;
    Bytes data;
  } bad[] = {
      {"version 2", record({}, 2)},
      {"too short", Bytes{'b', 'c', 'm', 'a', 'p', 1, 0, 0, 0}},
      {"length beyond the data", [] { Bytes r = record({}); r[9] = 11; return r; }()},
      {"length below 10", [] { Bytes r = record({}); r[9] = 9; return r; }()},
      {"type 0", record({section(0, {})})},
      {"type 23", record({section(23, {})})},
      {"short section tail", [] { Bytes r = record({section(13, {'a'})}); r.insert(r.end(), {13, 0, 0}); r[9] += 3; return r; }()},
      {"section beyond the total", [] { Bytes r = record({section(13, {'a', 'b'})}); r[14] = 9; return r; }()},
      {"section length below 5", [] { Bytes r = record({section(13, {})}); r[14] = 4; return r; }()},
      {"empty writing mode", record({section(11, {})})},
      {"ordering without its zero", record({section(14, {'A', 0, 'J'})})},
      {"no supplement", record({section(14, {'A', 0, 'J', 0, 6})})},
      {"empty codespace", record({section(12, {})})},
      {"codespace length 5", record({section(12, {1, 5, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1})})},
      {"notdef body too short", record({section(10, {1, 0})})},
      {"notdef length 0", record({section(10, {0, 0, 1, 0, 0, 0})})},
      {"CIDs cut short", record({section(2, cid_body({1, 2}, {}, {1}))})},
      {"start stream too short", record({section(2, {0, 2, 0, 0, 0, 1, 5, 0, 1, 0, 2})})},
  };
  for (const auto& c : bad) {
    EXPECT_FALSE(read(c.data)) << c.name;
    // Damaged records never crash the reader, whatever their length.
    for (std::size_t n = 0; n < c.data.size(); ++n) (void)read(Bytes(c.data.begin(), c.data.begin() + n));
  }
  // Five to nine bytes beginning with "bcmap" go to the binary reader and give nothing.
  EXPECT_FALSE(parse_text(std::string("bcmap\x01\x00\x00\x00", 9)));
}

TEST(BinaryCMap, CidSections) {
  auto m = read(record({section(1, cid_body({0x20, 0}, {4, 2}, {1, 0}))}));
  ASSERT_TRUE(m);
  EXPECT_EQ(ranges_str(m->cid_ranges[0]), "20-25:1 26-29:7");
  auto singles = read(record({section(4, cid_body({0x10, 0, 3}, {}, {5, 0, 9}))}));
  ASSERT_TRUE(singles);
  EXPECT_EQ(ranges_str(singles->cid_ranges[1]), "10-10:5 11-11:6 15-15:9");
  auto empty = read(record({section(2, {0, 0})}));  // n = 0 in a two-byte body
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->cid_ranges[0].empty());
  // Sections of one length merge and sort stably.
  auto merged = read(record({section(7, cid_body({0x40}, {3}, {1})), section(8, cid_body({0x40}, {}, {9}))}));
  ASSERT_TRUE(merged);
  EXPECT_EQ(ranges_str(merged->cid_ranges[3]), "40-44:1 40-40:9");
  EXPECT_EQ(lookup_cid(*merged, 0x40, 4), 9u);
}

// Sections of one list in any number and order: the merged list answers
// every code as the stably sorted entries do (the last entry with the
// greatest start not above the code, when the code is within its end),
// through the search windows of long lists too.
TEST(BinaryCMap, MergedSectionsMatchASortedList) {
  std::mt19937 rng(99);
  for (int round = 0; round < 40; ++round) {
    std::vector<Bytes> sections;
    std::vector<CidRange> model;
    const int count = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < count; ++k) {
      const bool ranges = rng() % 2 == 0;
      const std::size_t n = 1 + rng() % (round < 20 ? 12 : 90);
      std::vector<std::uint8_t> starts, lengths;
      std::vector<std::uint16_t> cids;
      std::uint32_t end = 0;
      for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t delta = static_cast<std::uint8_t>(rng() % (round % 3 == 0 ? 4 : 256));
        std::uint32_t start = i == 0 ? delta : end + 1 + delta;
        std::uint8_t length = static_cast<std::uint8_t>(rng() % 6);
        end = ranges ? start + length + 1 : start;
        std::uint16_t cid = static_cast<std::uint16_t>(1 + rng() % 60000);
        starts.push_back(delta);
        if (ranges) lengths.push_back(length);
        cids.push_back(cid);
        model.push_back({start, end, cid});
      }
      sections.push_back(section(ranges ? 3 : 4, cid_body(starts, lengths, cids)));
    }
    Bytes body;
    for (const auto& sec : sections) body.insert(body.end(), sec.begin(), sec.end());
    Bytes data = {'b', 'c', 'm', 'a', 'p', 1};
    u32(data, static_cast<std::uint32_t>(body.size() + 10));
    data.insert(data.end(), body.begin(), body.end());
    auto m = read(data);
    ASSERT_TRUE(m) << round;
    std::stable_sort(model.begin(), model.end(), [](const CidRange& a, const CidRange& b) { return a.start < b.start; });
    EXPECT_EQ(ranges_str(m->cid_ranges[1]), ranges_str(model)) << round;
    EXPECT_EQ(m->cid_index[1].empty(), model.size() < 16) << round;
    int wrong = 0;
    for (std::uint32_t code = 0; code <= 0xFFFF && wrong < 3; ++code) {
      auto it = std::upper_bound(model.begin(), model.end(), code,
                                 [](std::uint32_t c, const CidRange& r) { return c < r.start; });
      std::optional<std::uint32_t> want;
      if (it != model.begin() && code <= std::prev(it)->end) want = std::prev(it)->cid + (code - std::prev(it)->start);
      if (lookup_cid(*m, code, 2) != want) {
        ADD_FAILURE() << "round " << round << " code " << code;
        ++wrong;
      }
    }
  }
}

// Codes that wrap around past 0xFFFFFFFF leave a section out of order: the
// list is then sorted whole.
TEST(BinaryCMap, WrappingCodesAreSorted) {
  // Table A: "0" -> 0xFFFFFFFE, "1" -> 5; table B: "0" -> 0.
  Bytes t = {0, 2, 1, 0, 2, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 5, 0, 1, 1, 0, 1, 0};
  ByteReader tr(t);
  auto a = read_huffman_table(tr, 4);
  auto b = read_huffman_table(tr, 1);
  ASSERT_TRUE(a && b);
  const BcmapTables tables{std::move(*a), std::move(*b)};
  Bytes singles;  // starts 0xFFFFFFFE, then 0xFFFFFFFE + 1 + 5 = 4
  u16(singles, 2);
  u32(singles, 1);
  singles.push_back(0b01000000);
  u16(singles, 7);
  u16(singles, 8);
  Bytes one;  // start 5
  u16(one, 1);
  u32(one, 1);
  one.push_back(0b10000000);
  u16(one, 9);
  detail::UsecmapCache cache;
  cache.tables = &tables;
  auto m = read_bcmap(record({section(8, singles), section(8, one)}), nullptr, 0, cache, tables);
  ASSERT_TRUE(m);
  EXPECT_EQ(ranges_str(m->cid_ranges[3]), "4-4:8 5-5:9 FFFFFFFE-FFFFFFFE:7");
  EXPECT_EQ(lookup_cid(*m, 4, 4), 8u);
  EXPECT_EQ(lookup_cid(*m, 0xFFFFFFFE, 4), 7u);
}

TEST(BinaryCMap, OtherSections) {
  Bytes csi = {'A', 'd', 'o', 'b', 'e', 0, 'J', 'a', 'p', 'a', 'n', '1', 0, 0, 6, 0xEE};
  Bytes uni;  // two single codes with one unit each, then a range with two units
  u16(uni, 2);
  u32(uni, 2);
  uni.insert(uni.end(), {0x41, 0x00});
  u16(uni, 0x0061);
  u16(uni, 0x0062);
  Bytes per_entry;
  u16(per_entry, 1);
  u32(per_entry, 1);
  per_entry.push_back(0x50);
  u32(per_entry, 1);
  per_entry.push_back(3);
  per_entry.push_back(2);
  u16(per_entry, 0xD83D);
  u16(per_entry, 0xDE00);
  auto m = read(record({
      section(13, {'O', 'n', 'e'}), section(13, {'T', 'w', 'o'}), section(14, csi),
      section(11, {1}), section(11, {2, 0}),
      section(12, {1, 1, 0x00, 0x80}), section(12, {1, 2, 0x81, 0x40, 0x9F, 0xFC}),
      section(10, {1, 0, 1, 0x00, 0x1F, 0, 231}), section(10, {3, 0, 0}),
      section(17, uni), section(15, per_entry),
  }));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name, support::to_bytes("Two"));
  ASSERT_TRUE(m->cid_system_info);
  EXPECT_EQ(m->cid_system_info->collection, CharacterCollection::AdobeJapan1);
  EXPECT_EQ(m->cid_system_info->supplement, 6);
  EXPECT_FALSE(m->writing_mode);  // the byte 2 unsets an earlier mode
  ASSERT_EQ(m->codespace_ranges.size(), 2u);
  EXPECT_EQ(m->codespace_ranges[1].byte_length, 2);
  EXPECT_EQ(ranges_str(m->notdef_ranges[0]), "0-1F:231");
  EXPECT_EQ(unicode_str(lookup_unicode(*m, 0x41, false)), "U+0061");
  EXPECT_EQ(unicode_str(lookup_unicode(*m, 0x42, false)), "U+0062");
  EXPECT_EQ(unicode_str(lookup_unicode(*m, 0x54, false)), "U+1F604");
  EXPECT_EQ(unicode_str(lookup_unicode(*m, 0x55, false)), "none");
  EXPECT_EQ(m->bf_ranges[0].code_length, 0);
}

TEST(BinaryCMap, Usecmap) {
  Bytes base = record({section(2, cid_body({5}, {}, {50}))});
  std::map<std::string, std::string> cmaps = {{"Base", std::string(base.begin(), base.end())}};
  auto m = read(record({section(9, {'B', 'a', 's', 'e'})}), map_resolver(cmaps));
  ASSERT_TRUE(m && m->base);
  EXPECT_EQ(lookup_cid(*m, 5, 1), 50u);
  EXPECT_FALSE(read(record({section(9, {'N', 'o'})}), map_resolver(cmaps)));
  // A record that names itself: depth 16 is refused and every level fails.
  Bytes self = record({section(9, {'S'}), section(2, cid_body({5}, {}, {50}))});
  EXPECT_FALSE(read(self, map_resolver({{"S", std::string(self.begin(), self.end())}})));
}

TEST(BinaryCMap, HuffmanTables) {
  // Three symbols: 7 -> "0", 8 -> "10", 9 -> "11".
  Bytes t = {0, 3, 2, 0, 1, 0, 2, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0, 9};
  ByteReader r(t);
  auto table = read_huffman_table(r, 4);
  ASSERT_TRUE(table);
  EXPECT_EQ(r.remaining(), 0u);
  std::vector<std::uint32_t> out;
  ASSERT_TRUE(huffman_decode(*table, Bytes{0b01011000}, 4, out));
  EXPECT_EQ(out, (std::vector<std::uint32_t>{7, 8, 9, 7}));
  EXPECT_FALSE(huffman_decode(*table, Bytes{0xFF}, 5, out));  // the bits run out

  // A one-bit code 0 is read in runs: runs across the look-up window and
  // the word, long codes, and the stream's padding bits, which decode as
  // that code only as far as they go.
  Bytes long_table = {0, 17, 16};  // lengths 1..15 one symbol each, 16 two
  for (int l = 1; l <= 15; ++l) u16(long_table, 1);
  u16(long_table, 2);
  for (std::uint32_t v = 1; v <= 17; ++v) u32(long_table, 100 + v);
  ByteReader rl(long_table);
  auto deep = read_huffman_table(rl, 4);
  ASSERT_TRUE(deep);
  auto code_of = [](std::uint32_t symbol) {  // length l: l - 1 ones and a zero; the last two 16 ones / 15 and 0
    std::uint32_t l = symbol - 100;
    if (l == 17) return std::string(16, '1');
    return std::string(l - 1, '1') + "0";
  };
  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint32_t> symbols;
    std::string bits;
    const std::size_t n = rng() % (round < 100 ? 20 : 400);
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t v = rng() % 3 ? 101 : 101 + rng() % 17;
      symbols.push_back(v);
      bits += code_of(v);
    }
    const std::size_t padding = (8 - bits.size() % 8) % 8;
    bits.append(padding, '0');
    Bytes stream;
    for (std::size_t i = 0; i < bits.size(); i += 8)
      stream.push_back(static_cast<std::uint8_t>(std::stoi(bits.substr(i, 8), nullptr, 2)));
    ASSERT_TRUE(huffman_decode(*deep, stream, n, out)) << round;
    EXPECT_EQ(out, symbols) << round;
    ASSERT_TRUE(huffman_decode(*deep, stream, n + padding, out)) << round;
    EXPECT_EQ(std::count(out.begin() + n, out.end(), 101u), static_cast<std::ptrdiff_t>(padding)) << round;
    EXPECT_FALSE(huffman_decode(*deep, stream, n + padding + 1, out)) << round;
  }

  Bytes none = {0, 0, 0};
  ByteReader rn(none);
  auto empty = read_huffman_table(rn, 1);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(huffman_decode(*empty, Bytes{0}, 1, out));
  EXPECT_TRUE(huffman_decode(*empty, Bytes{}, 0, out));
  Bytes cut = {0, 3, 2, 0, 1, 0, 2, 0, 0, 0, 7};
  ByteReader rc(cut);
  EXPECT_FALSE(read_huffman_table(rc, 4));
}

// Every built-in CMap reads like its published text: the header fields, the
// CIDs of every one- and two-byte code, the ends and random inner codes of
// every range, and the Unicode of every code up to 0xFFFF.
TEST(BuiltinCMaps, EqualTheirPublishedTexts) {
  namespace fs = std::filesystem;
  const fs::path dir = SARNITEX_CMAP_DIR;
  std::map<std::string, std::string> texts;
  for (auto name : kPredefinedCMapNames) {
    fs::path p = dir / name;
    if (!fs::exists(p))
      for (const auto& e : fs::directory_iterator(dir))
        if (fs::exists(e.path() / name)) p = e.path() / name;
    std::ifstream f(p, std::ios::binary);
    texts[std::string(name)] = std::string(std::istreambuf_iterator<char>(f), {});
  }
  auto text_resolver = map_resolver(texts);
  auto builtin = default_cmap_resolver();
  std::mt19937 rng(12345);
  for (std::size_t i = 0; i < kPredefinedCount; ++i) {
    std::string name(kPredefinedCMapNames[i]);
    auto text = parse_text(texts[name], text_resolver);
    auto record = predefined_cmap(cmap_name_from_bytes(support::as_bytes(name)));
    ASSERT_TRUE(text && record) << name;
    auto bin = parse_cmap(record->view(), builtin, 0);
    ASSERT_TRUE(bin) << name;
    EXPECT_EQ(text->name, bin->name) << name;
    EXPECT_EQ(text->cid_system_info, bin->cid_system_info) << name;
    EXPECT_EQ(text->writing_mode, bin->writing_mode) << name;
    EXPECT_EQ(!text->base, !bin->base) << name;
    if (text->base && bin->base) { EXPECT_EQ(text->base->name, bin->base->name) << name; }
    int differences = 0;
    for (std::uint32_t code = 0; code <= 0xFFFF && differences < 5; ++code) {
      for (std::uint8_t len = 1; len <= 2; ++len) {
        if (len == 1 && code > 0xFF) continue;
        if (lookup_cid(*text, code, len) != lookup_cid(*bin, code, len)) {
          ADD_FAILURE() << name << " CID of " << code << "/" << int(len);
          ++differences;
        }
      }
      if (lookup_unicode(*text, code, true) != lookup_unicode(*bin, code, true)) {
        ADD_FAILURE() << name << " Unicode of " << code;
        ++differences;
      }
    }
    for (int len = 1; len <= 4; ++len) {
      for (const auto& r : text->cid_ranges[len - 1]) {
        std::uint32_t inner = r.end > r.start ? r.start + rng() % (r.end - r.start) : r.start;
        for (std::uint32_t code : {r.start, r.end, inner})
          for (std::uint8_t l = 1; l <= 4; ++l)
            EXPECT_EQ(lookup_cid(*text, code, l), lookup_cid(*bin, code, l)) << name << " " << code;
      }
    }
    for (const auto& r : text->bf_ranges) {
      std::uint32_t inner = r.end > r.start ? r.start + rng() % (r.end - r.start) : r.start;
      for (std::uint32_t code : {r.start, r.end, inner})
        EXPECT_EQ(lookup_unicode(*text, code, true), lookup_unicode(*bin, code, true)) << name << " " << code;
    }
  }
}

}  // namespace
}  // namespace sarnitex::maldrin_cmap
