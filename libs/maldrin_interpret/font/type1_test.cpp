#include "maldrin_interpret/font/type1.hpp"

#include <gtest/gtest.h>

#include "maldrin_interpret/font/sfnt_test_util.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

using namespace testing;

// testdata/skew_type1.pfa is `t1asm -a skew_type1.txt`: a Type 1 font whose
// FontMatrix slants x by half of y, with a square "A" and a triangle "B".
const std::string kSkew = std::string(SARNITEX_FONT_TESTDATA) + "/skew_type1.pfa";

std::string path_str(const OutlinePath& p) {
  std::string s;
  for (const auto& e : p) {
    const char* v[] = {"M", "L", "Q", "C", "Z"};
    s += (s.empty() ? "" : " ") + std::string(v[static_cast<int>(e.verb)]);
    if (e.verb == PathVerb::ClosePath) continue;
    s += std::to_string(static_cast<int>(e.end().x)) + "," + std::to_string(static_cast<int>(e.end().y));
  }
  return s;
}

TEST(Type1Programs, FontMatrixAppliedOnce) {
  auto program = Type1Program::open(support::SharedBytes(read_file(kSkew)));
  ASSERT_TRUE(program);
  EXPECT_EQ(program->glyph_count(), 3u);
  ASSERT_TRUE(program->name_map().contains("A"));
  auto a = program->glyph(program->name_map().at("A"));
  EXPECT_EQ(path_str(a.path), "M150,100 L550,100 L750,500 L350,500 Z");
  EXPECT_DOUBLE_EQ(a.advance, 600);
  auto b = program->glyph(program->name_map().at("B"));
  EXPECT_EQ(path_str(b.path), "M50,0 L500,300 L200,300 Z");
  EXPECT_TRUE(program->glyph(program->name_map().at(".notdef")).path.empty());
  EXPECT_TRUE(program->glyph(3).path.empty());
  EXPECT_EQ(program->encoding_glyph_name(65).value_or("-"), "A");
  EXPECT_EQ(program->encoding_glyph_name(66).value_or("-"), "B");
  EXPECT_FALSE(program->encoding_glyph_name(67));
  EXPECT_FALSE(program->encoding_glyph_name(0));
  // The program's own encoding names code 0 too (TeX's symbol fonts put
  // "minus" there).
  auto zero = Type1Program::open(
      support::SharedBytes(read_file(std::string(SARNITEX_FONT_TESTDATA) + "/code_zero_type1.pfa")));
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->encoding_glyph_name(0).value_or("-"), "B");
}

// Every glyph of a URW Type 1 face equals FreeType's own decomposition.
TEST(Type1Programs, MatchFreeTypeOnAUrwFace) {
  const std::string path = "/usr/share/fonts/type1/urw-base35/NimbusRoman-Italic.t1";
  auto bytes = read_file(path);
  auto program = Type1Program::open(support::SharedBytes(bytes));
  ASSERT_TRUE(program);
  FT_Library lib;
  FT_Face face;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  if (FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) == 0) {
    EXPECT_EQ(program->glyph_count(), static_cast<std::uint32_t>(face->num_glyphs));
    for (std::uint32_t gid = 0; gid < program->glyph_count(); ++gid) {
      auto ours = program->glyph(gid);
      EXPECT_EQ(compare_paths(ours.path, freetype_outline(face, gid, 1000.0 / face->units_per_EM), 0), "") << gid;
      EXPECT_DOUBLE_EQ(ours.advance, face->glyph->metrics.horiAdvance * 1000.0 / face->units_per_EM) << gid;
    }
    FT_Done_Face(face);
  } else {
    ADD_FAILURE() << "FreeType does not open " << path;
  }
  FT_Done_FreeType(lib);
  EXPECT_TRUE(program->name_map().contains("Aacute"));
  EXPECT_EQ(program->encoding_glyph_name(0x41).value_or("-"), "A");
}

TEST(Type1Programs, OtherBytesAreRefused) {
  EXPECT_FALSE(Type1Program::open(support::SharedBytes(read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))));
  EXPECT_FALSE(Type1Program::open(support::SharedBytes(support::to_bytes("%!FontType1-1.0: X\n"))));
  auto good = read_file(kSkew);
  for (std::size_t n = 0; n < good.size(); n += 37) {
    auto p = Type1Program::open(support::SharedBytes(support::Bytes(good.begin(), good.begin() + n)));
    if (p)
      for (std::uint32_t g = 0; g < p->glyph_count(); ++g) (void)p->glyph(g);
  }
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
