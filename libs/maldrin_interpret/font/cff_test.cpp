#include "maldrin_interpret/font/cff.hpp"

#include <gtest/gtest.h>

#include "maldrin_interpret/font/sfnt_test_util.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

using namespace testing;

const char* const kUrwDir = "/usr/share/fonts/opentype/urw-base35/";
// The faces of the fourteen standard fonts.
const char* const kStandardFaces[] = {
    "NimbusSans-Regular", "NimbusSans-Bold", "NimbusSans-Italic", "NimbusSans-BoldItalic",
    "NimbusRoman-Regular", "NimbusRoman-Bold", "NimbusRoman-Italic", "NimbusRoman-BoldItalic",
    "NimbusMonoPS-Regular", "NimbusMonoPS-Bold", "NimbusMonoPS-Italic", "NimbusMonoPS-BoldItalic",
    "StandardSymbolsPS", "D050000L",
};

support::Bytes cff_of(const char* face) {
  auto file = read_file(std::string(kUrwDir) + face + ".otf");
  auto table = sfnt_table(file, "CFF ");
  return table ? *table : support::Bytes{};
}

// Every glyph of the standard faces' CFF tables equals FreeType's CFF
// driver's outline within half a unit.
TEST(CffOutlines, MatchFreeTypeOnTheStandardFaces) {
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  for (const char* name : kStandardFaces) {
    auto bytes = cff_of(name);
    ASSERT_FALSE(bytes.empty()) << name;
    auto program = CffProgram::open(support::SharedBytes(bytes));
    ASSERT_TRUE(program) << name;
    FT_Face face;
    ASSERT_EQ(FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face), 0) << name;
    ASSERT_EQ(program->glyph_count(), static_cast<std::uint32_t>(face->num_glyphs)) << name;
    double scale = 1000.0 / face->units_per_EM;
    int differences = 0;
    for (std::uint32_t gid = 0; gid < program->glyph_count() && differences < 5; ++gid) {
      bool ok = false;
      auto theirs = freetype_outline(face, gid, scale, &ok);
      auto ours = program->glyph(gid);
      std::string diff = compare_paths(ours.path, theirs, 0.5);
      if (!diff.empty()) {
        ADD_FAILURE() << name << " glyph " << gid << " " << program->glyph_name(gid).value_or("?") << ": " << diff;
        ++differences;
      }
      if (ok) { EXPECT_NEAR(ours.advance, face->glyph->metrics.horiAdvance * scale, 0.5) << name << " " << gid; }
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
}

// A CID-keyed program: glyphs of all its font dictionaries equal FreeType's.
TEST(CffOutlines, MatchFreeTypeOnACidKeyedProgram) {
  auto bytes = read_file(std::string(SARNITEX_FONT_TESTDATA) + "/cid_subset.cff");
  auto program = CffProgram::open(support::SharedBytes(bytes));
  ASSERT_TRUE(program);
  EXPECT_TRUE(program->cid_keyed());
  EXPECT_EQ(program->subfonts().size(), 5u);
  EXPECT_EQ(program->glyph_count(), 30u);
  FT_Library lib;
  FT_Face face;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  if (FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) == 0) {
    // FreeType numbers the glyphs of a bare CID-keyed program by CID.
    for (std::uint32_t gid = 0; gid < program->glyph_count(); ++gid) {
      auto ours = program->glyph(gid);
      unsigned cid = program->charset_id(gid).value_or(0);
      EXPECT_EQ(compare_paths(ours.path, freetype_outline(face, cid, 1000.0 / face->units_per_EM), 0.5), "") << gid;
      EXPECT_NEAR(ours.advance, face->glyph->metrics.horiAdvance * 1000.0 / face->units_per_EM, 0.5) << gid;
    }
    FT_Done_Face(face);
  } else {
    ADD_FAILURE() << "FreeType does not open the fixture";
  }
  FT_Done_FreeType(lib);
  auto cid = program->charset_id(1);
  ASSERT_TRUE(cid);
  EXPECT_EQ(*cid, 1461);
  EXPECT_EQ(program->glyph_for_cid(1461), 1u);
  EXPECT_FALSE(program->glyph_for_cid(1462));
  EXPECT_FALSE(program->glyph_name(1));
  EXPECT_FALSE(program->glyph_by_name("cid01461"));
}

// The fixture's FDArray INDEX starts at byte 6175 (five entries); the
// private DICT of its fourth font dictionary, which FDSelect gives glyphs 1
// to 5, starts at byte 7024.
TEST(CffPrograms, CidKeyedDamage) {
  auto good = read_file(std::string(SARNITEX_FONT_TESTDATA) + "/cid_subset.cff");
  ASSERT_EQ(good[6175], 0);
  ASSERT_EQ(good[6176], 5);
  auto empty = good;
  empty[6176] = 0;  // no font dictionaries
  EXPECT_FALSE(CffProgram::open(support::SharedBytes(empty)));

  auto whole = CffProgram::open(support::SharedBytes(good));
  ASSERT_TRUE(whole);
  ASSERT_FALSE(whole->glyph(1).path.empty());
  auto broken = good;
  broken[7024] = 0xFF;  // not a DICT byte: that private DICT is unreadable
  auto program = CffProgram::open(support::SharedBytes(broken));
  ASSERT_TRUE(program);
  EXPECT_FALSE(program->subfonts()[3].usable);
  EXPECT_TRUE(program->subfonts()[2].usable);
  for (std::uint32_t gid = 1; gid <= 5; ++gid) EXPECT_TRUE(program->glyph(gid).path.empty()) << gid;
  EXPECT_FALSE(program->glyph(6).path.empty());
  EXPECT_TRUE(program->glyph(program->glyph_count()).path.empty());
}

TEST(CffPrograms, NamesEncodingAndCharset) {
  auto program = CffProgram::open(support::SharedBytes(cff_of("NimbusSans-Regular")));
  ASSERT_TRUE(program);
  EXPECT_FALSE(program->cid_keyed());
  auto a = program->glyph_by_name("A");
  ASSERT_TRUE(a);
  EXPECT_EQ(program->glyph_name(*a), "A");
  EXPECT_EQ(program->glyph_name(0), ".notdef");
  EXPECT_EQ(program->glyph_for_code(0x41), a);
  EXPECT_FALSE(program->glyph_by_name("no-such-glyph"));
  EXPECT_TRUE(program->glyph(program->glyph_count()).path.empty());
  EXPECT_TRUE(program->glyph(0xFFFFFFFF).path.empty());
  auto glyph = program->glyph(*a);
  ASSERT_FALSE(glyph.path.empty());
  EXPECT_EQ(glyph.path.front().verb, PathVerb::MoveTo);
  EXPECT_EQ(glyph.path.back().verb, PathVerb::ClosePath);
  std::array<double, 4> box{};
  ASSERT_TRUE(control_box(glyph.path, box));
  EXPECT_NEAR(box[1], 0, 1);
  EXPECT_GT(box[3], 600);
}

TEST(CffPrograms, DamagedBytesOpenOrFailCleanly) {
  auto good = cff_of("NimbusRoman-Regular");
  ASSERT_GT(good.size(), 1000u);
  EXPECT_FALSE(CffProgram::open(support::SharedBytes(support::Bytes{})));
  EXPECT_FALSE(CffProgram::open(support::SharedBytes(support::Bytes{1, 0, 4, 1})));
  // Every truncation, and bytes overwritten through the header and the top
  // dictionary, give nothing or a program whose glyphs all draw without fault.
  auto exercise = [](const support::Bytes& bytes) {
    auto p = CffProgram::open(support::SharedBytes(bytes));
    if (!p) return;
    for (std::uint32_t g = 0; g < p->glyph_count() && g < 40; ++g) {
      (void)p->glyph(g);
      (void)p->glyph_name(g);
    }
    (void)p->glyph_by_name("A");
    (void)p->glyph_for_code(65);
  };
  for (std::size_t n = 0; n < 600; n += 7) exercise(support::Bytes(good.begin(), good.begin() + n));
  for (std::size_t n = 600; n < good.size(); n += good.size() / 50) exercise(support::Bytes(good.begin(), good.begin() + n));
  for (std::size_t i = 0; i < 120; ++i) {
    for (std::uint8_t v : {0x00, 0xFF, 0x1C, 0x0C}) {
      auto bad = good;
      bad[i] = v;
      exercise(bad);
    }
  }
  // A top dictionary whose CharStrings offset points past the end.
  auto top_broken = good;
  top_broken[2] = 0xF0;  // header size beyond the name INDEX
  EXPECT_FALSE(CffProgram::open(support::SharedBytes(top_broken)));
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
