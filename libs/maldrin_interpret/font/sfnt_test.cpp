#include "maldrin_interpret/font/sfnt.hpp"

#include <gtest/gtest.h>

#include "maldrin_interpret/font/sfnt_test_util.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

using namespace testing;
using support::Bytes;

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kUrwSans = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

void put(Bytes& b, std::size_t pos, std::uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) b[pos + i] = static_cast<std::uint8_t>(v);
}
void append(Bytes& b, std::uint32_t v, int n) {
  b.resize(b.size() + n);
  put(b, b.size() - n, v, n);
}

// The directory record of a table in a single-face file.
std::size_t record_of(const Bytes& file, std::string_view tag) {
  std::uint32_t count = file[4] << 8 | file[5];
  for (std::uint32_t i = 0; i < count; ++i)
    if (std::string_view(reinterpret_cast<const char*>(&file[12 + 16 * i]), 4) == tag) return 12 + 16 * i;
  return 0;
}
std::size_t table_offset(const Bytes& file, std::string_view tag) {
  std::size_t r = record_of(file, tag);
  return std::size_t(file[r + 8]) << 24 | std::size_t(file[r + 9]) << 16 | std::size_t(file[r + 10]) << 8 | file[r + 11];
}

Bytes post_v2(std::vector<std::uint16_t> indexes, std::vector<std::string> strings, std::uint32_t version = 0x00020000) {
  Bytes p(32, 0);
  put(p, 0, version, 4);
  append(p, static_cast<std::uint32_t>(indexes.size()), 2);
  for (auto i : indexes) append(p, i, 2);
  for (const auto& s : strings) {
    p.push_back(static_cast<std::uint8_t>(s.size()));
    p.insert(p.end(), s.begin(), s.end());
  }
  return p;
}

TEST(PostNames, Versions) {
  Bytes v1(32, 0);
  put(v1, 0, 0x00010000, 4);
  auto m1 = post_glyph_names(v1);
  EXPECT_EQ(m1.size(), 258u);
  EXPECT_EQ(m1.at("A"), 36u);
  EXPECT_EQ(m1.at("dcroat"), 257u);

  auto m2 = post_glyph_names(post_v2({0, 36, 258, 259, 258}, {"alpha.alt", "beta"}, 0x00000002));
  EXPECT_EQ(m2.at(".notdef"), 0u);
  EXPECT_EQ(m2.at("A"), 1u);
  EXPECT_EQ(m2.at("alpha.alt"), 4u);  // the later glyph wins
  EXPECT_EQ(m2.at("beta"), 3u);

  auto missing = post_glyph_names(post_v2({36, 260, 37}, {"x"}));
  EXPECT_EQ(missing.size(), 2u);  // 260 names nothing; the glyph after it is still named
  EXPECT_EQ(missing.at("B"), 2u);

  // Exactly 34 + 2n bytes: no room for strings, an empty map.
  EXPECT_TRUE(post_glyph_names(post_v2({36, 37}, {})).empty());
  Bytes v3(32, 0);
  put(v3, 0, 0x00030000, 4);
  EXPECT_TRUE(post_glyph_names(v3).empty());
  Bytes v25 = post_v2({36}, {"x"}, 0x00025000);
  EXPECT_TRUE(post_glyph_names(v25).empty());
  EXPECT_TRUE(post_glyph_names(Bytes(20, 0)).empty());
}

TEST(PostNames, PascalStrings) {
  Bytes b = {2, 'a', 'b', 2, 0xC3, 0x28, 1, 'c', 5, 'x'};
  auto s = read_pascal_strings(b);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(*s[0], "ab");
  EXPECT_EQ(*s[1], "");  // not UTF-8: keeps its place
  EXPECT_EQ(*s[2], "c");
  auto m = post_glyph_names(post_v2({258, 259, 260}, {"ok", "\xC3\x28", "z"}));
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at("z"), 2u);
}

TEST(CmapSubtables, Formats) {
  // A 'cmap' with one subtable of each mapping format.
  std::vector<Bytes> subs;
  Bytes f0 = {0, 0, 1, 6, 0, 0};
  f0.resize(6 + 256);
  f0[6 + 0x41] = 7;
  subs.push_back(f0);
  // Format 4: segments [0x20..0x22 delta 10], [0x100..0x101 through the glyph array], [0xFFFF].
  Bytes f4;
  append(f4, 4, 2), append(f4, 0, 2), append(f4, 0, 2), append(f4, 6, 2), append(f4, 0, 6);
  for (auto e : {0x22, 0x101, 0xFFFF}) append(f4, e, 2);
  append(f4, 0, 2);
  for (auto s : {0x20, 0x100, 0xFFFF}) append(f4, s, 2);
  for (auto d : {10, 0, 1}) append(f4, d, 2);
  for (auto r : {0, 4, 0}) append(f4, r, 2);
  append(f4, 40, 2), append(f4, 0, 2);
  put(f4, 2, static_cast<std::uint32_t>(f4.size()), 2);
  subs.push_back(f4);
  Bytes f6;
  append(f6, 6, 2), append(f6, 0, 2), append(f6, 0, 2), append(f6, 0x30, 2), append(f6, 2, 2), append(f6, 5, 2), append(f6, 6, 2);
  put(f6, 2, static_cast<std::uint32_t>(f6.size()), 2);
  subs.push_back(f6);
  Bytes f10;
  append(f10, 10, 2), append(f10, 0, 2), append(f10, 24, 4), append(f10, 0, 4), append(f10, 0x10000, 4), append(f10, 2, 4);
  append(f10, 8, 2), append(f10, 9, 2);
  subs.push_back(f10);
  for (std::uint32_t format : {12u, 13u}) {
    Bytes f;
    append(f, format, 2), append(f, 0, 2), append(f, 40, 4), append(f, 0, 4), append(f, 2, 4);
    append(f, 0x1F600, 4), append(f, 0x1F602, 4), append(f, 100, 4);
    append(f, 0x20000, 4), append(f, 0x20000, 4), append(f, 200, 4);
    subs.push_back(f);
  }
  Bytes f14;  // selector FE00: U+2000 by default, U+2001 as glyph 77
  append(f14, 14, 2), append(f14, 0, 4), append(f14, 1, 4);
  append(f14, 0xFE00, 3), append(f14, 21, 4), append(f14, 29, 4);
  append(f14, 1, 4), append(f14, 0x2000, 3), append(f14, 0, 1);
  append(f14, 1, 4), append(f14, 0x2001, 3), append(f14, 77, 2);
  put(f14, 2, static_cast<std::uint32_t>(f14.size()), 4);
  subs.push_back(f14);
  Bytes f2 = {0, 2, 0, 6, 0, 0};  // never read
  subs.push_back(f2);

  Bytes cmap;
  append(cmap, 0, 2), append(cmap, static_cast<std::uint32_t>(subs.size()), 2);
  std::size_t offset = 4 + 8 * subs.size();
  for (const auto& s : subs) {
    append(cmap, 3, 2), append(cmap, 1, 2), append(cmap, static_cast<std::uint32_t>(offset), 4);
    offset += s.size();
  }
  for (const auto& s : subs) cmap.insert(cmap.end(), s.begin(), s.end());

  auto tables = read_cmap_subtables(cmap);
  ASSERT_EQ(tables.size(), 7u);
  auto look = [&](std::size_t i, std::uint32_t c) { return cmap_lookup(tables[i], c).value_or(0); };
  EXPECT_EQ(look(0, 0x41), 7u);
  EXPECT_EQ(look(0, 0x42), 0u);
  EXPECT_EQ(look(0, 0x141), 0u);
  EXPECT_EQ(look(1, 0x20), 0x2Au);
  EXPECT_EQ(look(1, 0x22), 0x2Cu);
  EXPECT_EQ(look(1, 0x23), 0u);
  EXPECT_EQ(look(1, 0x100), 40u);
  EXPECT_EQ(look(1, 0x101), 0u);  // glyph array entry 0 stays 0
  EXPECT_EQ(look(1, 0x10000), 0u);
  EXPECT_EQ(look(2, 0x30), 5u);
  EXPECT_EQ(look(2, 0x31), 6u);
  EXPECT_EQ(look(2, 0x32), 0u);
  EXPECT_EQ(look(3, 0x10001), 9u);
  EXPECT_EQ(look(4, 0x1F601), 101u);
  EXPECT_EQ(look(5, 0x1F601), 100u);
  EXPECT_EQ(look(4, 0x20000), 200u);
  EXPECT_EQ(look(4, 0x1F603), 0u);
  bool def = false;
  EXPECT_FALSE(cmap_variant_lookup(tables[6], 0x2000, 0xFE00, def));
  EXPECT_TRUE(def);
  EXPECT_EQ(cmap_variant_lookup(tables[6], 0x2001, 0xFE00, def).value_or(0), 77u);
  EXPECT_FALSE(cmap_variant_lookup(tables[6], 0x2001, 0xFE01, def));

  // Damaged tables: every truncation reads without fault.
  for (std::size_t n = 0; n < cmap.size(); ++n) {
    Bytes cut(cmap.begin(), cmap.begin() + n);
    for (const auto& t : read_cmap_subtables(cut))
      for (std::uint32_t c : {0x20u, 0x41u, 0x100u, 0x10001u, 0x1F601u}) (void)cmap_lookup(t, c);
  }
}

TEST(CmapSubtables, AgreeWithFreeTypeOnDejaVu) {
  Bytes file = read_file(kDejaVu);
  auto cmap = sfnt_table(file, "cmap");
  ASSERT_TRUE(cmap);
  FT_Library lib;
  FT_Face face;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  ASSERT_EQ(FT_New_Memory_Face(lib, file.data(), static_cast<FT_Long>(file.size()), 0, &face), 0);
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  const CmapSubtable* unicode = nullptr;
  auto tables = read_cmap_subtables(*cmap);
  for (const auto& t : tables)
    if (t.platform == 3 && t.encoding == 1) unicode = &t;
  ASSERT_TRUE(unicode);
  for (std::uint32_t c = 0; c <= 0xFFFF; ++c)
    ASSERT_EQ(cmap_lookup(*unicode, c).value_or(0), FT_Get_Char_Index(face, c)) << c;
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

TEST(OpenTypePrograms, TrueTypeOutlinesAndAdvances) {
  Bytes file = read_file(kDejaVu);
  auto program = OpenTypeProgram::open(support::SharedBytes(file), 0);
  ASSERT_TRUE(program);
  EXPECT_FALSE(program->cff());
  EXPECT_FALSE(program->tricky());
  EXPECT_EQ(program->units_per_em(), 2048u);
  FT_Library lib;
  FT_Face face;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  ASSERT_EQ(FT_New_Memory_Face(lib, file.data(), static_cast<FT_Long>(file.size()), 0, &face), 0);
  for (std::uint32_t gid = 0; gid < program->glyph_count(); ++gid) {
    auto theirs = freetype_outline(face, gid, 1000.0 / 2048);
    EXPECT_EQ(compare_paths(program->glyph_outline(gid), theirs, 0.001), "") << gid;
    EXPECT_NEAR(*program->advance_width(gid), face->glyph->metrics.horiAdvance * 1000.0 / 2048, 0.01) << gid;
  }
  EXPECT_TRUE(program->glyph_outline(program->glyph_count()).empty());
  EXPECT_FALSE(program->advance_width(program->glyph_count()));
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  auto names = post_glyph_names(*program);
  EXPECT_TRUE(names.contains("A"));
}

TEST(OpenTypePrograms, LocaFormatRepair) {
  Bytes file = read_file(kDejaVu);
  auto original = OpenTypeProgram::open(support::SharedBytes(file), 0);
  std::size_t head = table_offset(file, "head");
  std::uint32_t format = file[head + 51];
  for (std::uint16_t broken : {2, 0xFFFF}) {
    Bytes bad = file;
    put(bad, head + 50, broken, 2);
    auto repaired = OpenTypeProgram::open(support::SharedBytes(bad), 0);
    ASSERT_TRUE(repaired) << broken;
    EXPECT_EQ(repaired->data()[head + 51], format);
    for (std::uint32_t gid : {3u, 36u, 100u})
      EXPECT_EQ(compare_paths(repaired->glyph_outline(gid), original->glyph_outline(gid), 0), "") << broken;
  }
  // A 'loca' too short for the glyph count is left alone.
  Bytes short_loca = file;
  put(short_loca, head + 50, 2, 2);
  put(short_loca, record_of(file, "loca") + 12, 4, 4);
  auto unrepaired = OpenTypeProgram::open(support::SharedBytes(short_loca), 0);
  if (unrepaired) { EXPECT_EQ(unrepaired->data()[head + 51], 2); }
}

TEST(OpenTypePrograms, PostVersionsAndCffTables) {
  Bytes file = read_file(kDejaVu);
  std::size_t post = table_offset(file, "post");
  struct Case {
    std::uint32_t version;
    bool opens;
  } cases[] = {{0x00025000, true}, {0x00040000, false}, {0x00018000, false}, {0x00000002, true}, {0x00030000, true}};
  for (const auto& c : cases) {
    Bytes f = file;
    put(f, post, c.version, 4);
    EXPECT_EQ(OpenTypeProgram::open(support::SharedBytes(f), 0) != nullptr, c.opens) << std::hex << c.version;
  }
  Bytes short_post = file;
  put(short_post, post, 0x00040000, 4);
  put(short_post, record_of(file, "post") + 12, 20, 4);
  EXPECT_TRUE(OpenTypeProgram::open(support::SharedBytes(short_post), 0));
  EXPECT_FALSE(OpenTypeProgram::open(support::SharedBytes(file), 1));
  EXPECT_FALSE(OpenTypeProgram::open(support::SharedBytes(Bytes(file.begin(), file.begin() + 100)), 0));

  Bytes otf = read_file(kUrwSans);
  auto program = OpenTypeProgram::open(support::SharedBytes(otf), 0);
  ASSERT_TRUE(program && program->cff());
  auto a = program->cff()->glyph_by_name("A");
  ASSERT_TRUE(a);
  EXPECT_EQ(compare_paths(program->glyph_outline(*a), program->cff()->glyph(*a).path, 0), "");
  Bytes truncated = otf;
  put(truncated, record_of(otf, "CFF ") + 12, 10, 4);
  auto without = OpenTypeProgram::open(support::SharedBytes(truncated), 0);
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->cff());
}

// A face FreeType calls tricky is drawn through the instruction interpreter
// at 1000 pixels per em, which here lands on the unhinted outline.
TEST(OpenTypePrograms, TrickyFacesAreHinted) {
  Bytes file = read_file(std::string(SARNITEX_FONT_TESTDATA) + "/tricky_mingliu.ttf");
  auto program = OpenTypeProgram::open(support::SharedBytes(file), 0);
  ASSERT_TRUE(program);
  EXPECT_TRUE(program->tricky());
  FT_Library lib;
  FT_Face face;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  ASSERT_EQ(FT_New_Memory_Face(lib, file.data(), static_cast<FT_Long>(file.size()), 0, &face), 0);
  for (std::uint32_t gid = 1; gid < program->glyph_count(); ++gid) {
    auto ours = program->glyph_outline(gid);
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(compare_paths(ours, freetype_outline(face, gid, 1000.0 / face->units_per_EM), 1.0), "") << gid;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  EXPECT_FALSE(OpenTypeProgram::open(support::SharedBytes(read_file(kDejaVu)), 0)->tricky());
}

TEST(OpenTypePrograms, SubstituteFaces) {
  SubstituteFace sfnt;
  sfnt.opentype = OpenTypeProgram::open(support::SharedBytes(read_file(kDejaVu)), 0);
  ASSERT_TRUE(sfnt.opentype);
  sfnt.names = post_glyph_names(*sfnt.opentype);
  auto x = substitute_x_outline(sfnt);
  ASSERT_TRUE(x);
  std::array<double, 4> box{};
  ASSERT_TRUE(control_box(*x, box));
  EXPECT_GT(box[3], 500);  // the x-height
  EXPECT_FALSE(substitute_glyph_id_by_name(sfnt, "no-such-glyph"));

  SubstituteFace cff;
  cff.cff = CffProgram::open(support::SharedBytes(*sfnt_table(read_file(kUrwSans), "CFF ")));
  ASSERT_TRUE(cff.cff);
  EXPECT_EQ(substitute_glyph_id_by_name(cff, "x"), cff.cff->glyph_by_name("x"));
  ASSERT_TRUE(substitute_x_outline(cff));

  // No "x": nothing; an "x" at glyph 0: an empty outline.
  SubstituteFace without;
  without.opentype = sfnt.opentype;
  EXPECT_FALSE(substitute_x_outline(without));
  SubstituteFace zero;
  zero.opentype = sfnt.opentype;
  zero.names["x"] = 0;
  auto empty = substitute_x_outline(zero);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(OpenTypePrograms, GidNames) {
  EXPECT_EQ(parse_gid_glyph_name("g12").value_or(99), 12u);
  EXPECT_FALSE(parse_gid_glyph_name("g"));
  EXPECT_FALSE(parse_gid_glyph_name("g1x"));
  EXPECT_FALSE(parse_gid_glyph_name("G12"));
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
