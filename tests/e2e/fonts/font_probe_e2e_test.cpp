// font_probe on files built here: the font list against pdffonts, and one
// font's program, glyphs and codes.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace {

using sarnitex::testsupport::built_program;
using sarnitex::testsupport::have_program;
using sarnitex::testsupport::PdfBuilder;
using sarnitex::testsupport::ProcessResult;
using sarnitex::testsupport::run_process;
using sarnitex::testsupport::TempDir;
using sarnitex::testsupport::write_file;

ProcessResult probe(std::vector<std::string> args) {
  args.insert(args.begin(), built_program("tests/tools/font_probe"));
  return run_process(args);
}

std::string read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The 'CFF ' table of an OpenType file.
std::string cff_table(const std::string& otf) {
  auto be = [&](std::size_t p, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(otf[p + i]);
    return v;
  };
  for (std::uint32_t i = 0; i < be(4, 2); ++i)
    if (otf.compare(12 + 16 * i, 4, "CFF ") == 0) return otf.substr(be(12 + 16 * i + 8, 4), be(12 + 16 * i + 12, 4));
  return {};
}

// A page reaching fonts of every kind: an embedded Type 1 program, a CFF
// program, a TrueType program, a standard font with a ToUnicode map, a
// Type 0 font over the TrueType program, a Type 3 font (through a form),
// and a font only an annotation's appearance uses.
std::string fonts_pdf() {
  const std::string type1 = read(std::string(SARNITEX_FONT_TESTDATA) + "/skew_type1.pfa");
  const std::string cff = cff_table(read("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"));
  const std::string ttf = read(std::string(SARNITEX_FONT_TESTDATA) + "/tricky_mingliu.ttf");
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Annots [30 0 R] /Resources << /Font << "
           "/F1 10 0 R /F2 12 0 R /F3 14 0 R /F4 16 0 R /F5 18 0 R >> /XObject << /X1 25 0 R >> >> >>");
  b.flate_stream(4, "", "BT /F1 12 Tf (AB) Tj /F2 12 Tf (A) Tj /F5 12 Tf <0001> Tj ET /X1 Do");
  b.object(10, "<< /Type /Font /Subtype /Type1 /BaseFont /SkewTest /FirstChar 65 /LastChar 66 /Widths [600 700] "
               "/FontDescriptor 11 0 R >>");
  b.object(11, "<< /Type /FontDescriptor /FontName /SkewTest /Flags 32 /FontFile 40 0 R >>");
  b.stream(40, "/Length1 " + std::to_string(type1.size()) + " /Length2 0 /Length3 0", type1);
  b.object(12, "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+NimbusSans-Regular /FontDescriptor 13 0 R >>");
  b.object(13, "<< /Type /FontDescriptor /FontName /ABCDEF+NimbusSans-Regular /Flags 32 /FontFile3 41 0 R >>");
  b.flate_stream(41, "/Subtype /Type1C", cff);
  b.object(14, "<< /Type /Font /Subtype /TrueType /BaseFont /MingLiU /FirstChar 65 /LastChar 66 /Widths [600 600] "
               "/FontDescriptor 15 0 R >>");
  b.object(15, "<< /Type /FontDescriptor /FontName /MingLiU /Flags 32 /FontFile2 42 0 R >>");
  b.flate_stream(42, "", ttf);
  b.object(16, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 17 0 R >>");
  b.stream(17, "", "beginbfchar <41> <0042> endbfchar");
  b.object(18, "<< /Type /Font /Subtype /Type0 /BaseFont /MingLiU /Encoding /Identity-H /DescendantFonts [19 0 R] >>");
  b.object(19, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /MingLiU /CIDSystemInfo << /Registry (Adobe) "
               "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 15 0 R >>");
  b.stream(25, "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /Font << /T3 26 0 R >> >>",
           "BT /T3 1 Tf (a) Tj ET");
  b.object(26, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /CharProcs << /a 27 0 R >> "
               "/Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [1] >>");
  b.stream(27, "", "1 0 d0 0 0 1 1 re f");
  b.object(30, "<< /Type /Annot /Subtype /FreeText /Rect [0 0 10 10] /AP << /N 31 0 R >> >>");
  b.stream(31, "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /Font << /Co 32 0 R >> >>",
           "BT /Co 9 Tf (x) Tj ET");
  b.object(32, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
  b.xref_table("/Root 1 0 R");
  return b.data();
}

std::set<std::string> lines(const std::string& s) {
  std::set<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

TEST(FontProbe, ListEqualsPdffonts) {
  TempDir dir;
  const std::string path = dir.file("fonts.pdf");
  write_file(path, fonts_pdf());
  auto r = probe({path, "--list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out), (std::set<std::string>{
                              "obj=10 name=SkewTest type=Type1 emb=yes uni=no",
                              "obj=12 name=ABCDEF+NimbusSans-Regular type=Type1C emb=yes uni=no",
                              "obj=14 name=MingLiU type=TrueType emb=yes uni=no",
                              "obj=16 name=Helvetica type=Type1 emb=no uni=yes",
                              "obj=18 name=MingLiU type=CIDTrueType emb=yes uni=no",
                              "obj=26 name=[none] type=Type3 emb=yes uni=no",
                              "obj=32 name=Courier type=Type1 emb=no uni=no",
                          }));
  if (!have_program("pdffonts")) GTEST_SKIP() << "pdffonts is not installed";
  auto theirs = run_process({"pdffonts", path});
  ASSERT_EQ(theirs.status, 0);
  // pdffonts: name, type (words), encoding, emb, sub, uni, object number, generation.
  std::set<std::string> expected;
  std::istringstream in(theirs.out);
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    ASSERT_GE(w.size(), 7u) << line;
    std::size_t n = w.size();
    std::string type;
    for (std::size_t i = 1; i + 6 < n; ++i) type += w[i];
    expected.insert("obj=" + w[n - 2] + " name=" + w[0] + " type=" + type + " emb=" + w[n - 5] + " uni=" + w[n - 3]);
  }
  EXPECT_EQ(lines(r.out), expected);
}

TEST(FontProbe, ProgramsGlyphsAndCodes) {
  TempDir dir;
  const std::string path = dir.file("fonts.pdf");
  write_file(path, fonts_pdf());
  auto type1 = probe({path, "--page", "1", "--font", "F1"});
  ASSERT_EQ(type1.status, 0) << type1.err;
  EXPECT_EQ(type1.out,
            "program=type1 glyphs=3 upem=1000 tricky=0 wmode=0\n"
            "code=41 cid=- gid=1 name=A adv=600 box=150,100,750,500 uni=U+0041\n"
            "code=42 cid=- gid=2 name=B adv=700 box=50,0,500,300 uni=U+0042\n");
  auto glyphs = probe({path, "--object", "40", "--glyphs"});
  ASSERT_EQ(glyphs.status, 0) << glyphs.err;
  EXPECT_EQ(glyphs.out,
            "program=type1 glyphs=3 upem=1000 tricky=0 wmode=0\n"
            "gid=0 name=.notdef adv=500 box=empty\n"
            "gid=1 name=A adv=600 box=150,100,750,500\n"
            "gid=2 name=B adv=700 box=50,0,500,300\n");
  auto cff = probe({path, "--object", "13", "--glyphs"});
  ASSERT_EQ(cff.status, 0) << cff.err;
  EXPECT_EQ(cff.out.substr(0, cff.out.find('\n')), "program=cff glyphs=855 upem=1000 tricky=0 wmode=0");
  EXPECT_NE(cff.out.find("name=A adv=667 box="), std::string::npos);
  auto tricky = probe({path, "--object", "14"});
  ASSERT_EQ(tricky.status, 0) << tricky.err;
  EXPECT_EQ(tricky.out.substr(0, tricky.out.find('\n')), "program=truetype glyphs=3 upem=2048 tricky=1 wmode=0");
  auto helvetica = probe({path, "--page", "1", "--font", "F4"});
  ASSERT_EQ(helvetica.status, 0);
  EXPECT_EQ(helvetica.out.substr(0, helvetica.out.find('\n')), "program=substitute:Helvetica glyphs=855 upem=1000 tricky=0 wmode=0");
  // The built-in face draws the code; the ToUnicode map still names it.
  EXPECT_NE(helvetica.out.find("code=41 cid=- gid=34 name=A adv=667 box=17,0,653,729 uni=U+0042\n"), std::string::npos)
      << helvetica.out;
  // A Type 0 font: the codes page 1 shows, cut two bytes at a time by Identity-H.
  auto type0 = probe({path, "--page", "1", "--font", "F5"});
  ASSERT_EQ(type0.status, 0) << type0.err;
  EXPECT_EQ(type0.out.substr(0, type0.out.find('\n')), "program=truetype glyphs=3 upem=2048 tricky=1 wmode=0");
  EXPECT_NE(type0.out.find("\ncode=0001 cid=1 gid=1 name=- adv=1000 box=7.81,0,675.78,729 uni=-\n"), std::string::npos) << type0.out;
  EXPECT_NE(probe({path, "--page", "1", "--font", "F9"}).status, 0);
  EXPECT_NE(probe({path, "--object", "999"}).status, 0);
  EXPECT_EQ(probe({path}).status, 2);
}

TEST(FontProbe, DamagedFilesFailCleanly) {
  TempDir dir;
  std::string pdf = fonts_pdf();
  for (std::size_t cut : {std::size_t{0}, std::size_t{100}, pdf.size() / 2}) {
    const std::string path = dir.file("cut.pdf");
    write_file(path, pdf.substr(0, cut));
    auto r = probe({path, "--list"});
    EXPECT_TRUE(r.status == 0 || r.status == 1) << cut << " " << r.err;
  }
}

}  // namespace
