// interp_trace on files built here: the device calls of small pages against
// golden traces, hostile content that must end with a limit warning, and
// files or pages that cannot be opened.
//
// SARNITEX_UPDATE_GOLDEN=1 rewrites the golden files from the current output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "maldrin_interpret/test_util.hpp"
#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace {

using sarnitex::testsupport::built_program;
using sarnitex::testsupport::have_program;
using sarnitex::testsupport::PdfBuilder;
using sarnitex::testsupport::ProcessResult;
using sarnitex::testsupport::run_process;
using sarnitex::testsupport::TempDir;

ProcessResult trace(const std::string& file, std::vector<std::string> args) {
  args.insert(args.begin(), file);
  args.insert(args.begin(), built_program("tests/tools/interp_trace"));
  return run_process(args);
}

std::string read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void write(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

// One page (object 3) with its content (object 4); extra objects from 10.
struct Page {
  std::string page_entries = "/MediaBox [0 0 200 200]";
  std::string resources = "<< >>";
  std::string catalog_entries;
  std::string content;
  bool flate = false;
  std::vector<std::pair<int, std::string>> objects;  // number, body ("stream:" dict|data for a stream)
};

std::string build(const Page& p) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R " + p.catalog_entries + " >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R " + p.page_entries + " /Resources " + p.resources +
                  " /Contents 4 0 R >>");
  if (p.flate) b.flate_stream(4, "", p.content);
  else b.stream(4, "", p.content);
  for (const auto& [n, body] : p.objects) {
    if (body.starts_with("stream:")) {
      const std::size_t bar = body.find('|');
      b.stream(n, body.substr(7, bar - 7), body.substr(bar + 1));
    } else {
      b.object(n, body);
    }
  }
  b.xref_table("/Root 1 0 R");
  return b.str();
}

// Paths, paints and clips: rectangles, curves, both fill rules, strokes
// with their style, fills without area, a group around fill-and-stroke
// under transparency, clips (one elided), and an unknown operator.
Page painting_page() {
  Page p;
  p.resources = "<< /ExtGState << /Half << /ca 0.5 >> /Multiply << /BM /Multiply >> >> >>";
  p.content =
      "0.5 g 10 10 50 50 re f\n"
      "1 0 0 RG 2 w 1 J 2 j 4 M [3 1] 0.5 d 10 100 m 50 150 l 90 100 40 60 20 120 c S [] 0 d\n"
      "0 0 1 rg 100 100 m 150 100 l 150 150 l h 120 110 m 130 110 l 130 120 l h f*\n"
      "0.1 0.2 0.3 0.4 k 100 10 m 150 10 l f\n"
      "120 50 m f\n"
      "q 20 20 100 100 re W n 1 0 0 rg 0 0 1 1 re f 0.5 0 0 0.5 0 0 cm 2 2 3 3 re S Q\n"
      "q /Half gs 60 60 30 30 re B Q\n"
      "q /Multiply gs 60 60 30 30 re b* Q\n"
      "q 0 0 200 200 re W n 5 5 5 5 re F Q\n"
      "1 2 frob 3 w 0 0 m 1 1 l 2 0 l s\n"
      "0 0 m 10 0 l 10 10 l 0 10 l h W* n 3 3 m 4 4 l S\n";
  return p;
}

// Marked content: MCIDs and replacement text, hidden and shown optional
// content, a surplus EMC.
Page marked_page() {
  Page p;
  p.catalog_entries = "/OCProperties << /OCGs [10 0 R 11 0 R] /D << /OFF [10 0 R] >> >>";
  p.resources = "<< /Properties << /Hidden 10 0 R /Shown 11 0 R /Plain << /MCID 9 >> >> >>";
  p.objects = {{10, "<< /Type /OCG /Name (hidden) >>"}, {11, "<< /Type /OCG /Name (shown) >>"}};
  p.content =
      "/Span << /MCID 3 /ActualText (Hi) >> BDC 0 0 10 10 re f EMC\n"
      "/OC /Hidden BDC 20 20 10 10 re f /Tag BMC 25 25 1 1 re f EMC EMC\n"
      "/Tag BMC 30 30 10 10 re f EMC EMC\n"
      "/OC /Shown BDC 40 40 10 10 re f EMC\n"
      "/P /Plain BDC EMC\n";
  return p;
}

// A turned page with a crop box.
Page rotated_page() {
  Page p;
  p.page_entries = "/MediaBox [0 0 300 200] /CropBox [10 10 290 190] /Rotate 90";
  p.content = "0 0 1 rg 20 20 40 40 re f 1 0 0 RG 20 20 m 60 60 l S";
  return p;
}

// Leaves saves and clips open, and paints with fallback colours.
Page unbalanced_page() {
  Page p;
  p.resources = "<< /ColorSpace << /Ix [/Indexed /DeviceRGB 1 <ff0000>] >> >>";
  p.content = "q 10 10 50 50 re W n q 20 20 10 10 re W* n /Ix cs 1 sc 0 0 5 5 re f /Pattern cs 0 0 5 5 re f";
  return p;
}

// Forms (placed, a knockout group under transparency, a knockout group in
// the opaque state, one hidden by optional content), images, a stencil
// mask, an inline image, a shading and a soft mask.
Page forms_page() {
  Page p;
  p.catalog_entries = "/OCProperties << /OCGs [40 0 R] /D << /OFF [40 0 R] >> >>";
  p.resources =
      "<< /ExtGState << /Half << /ca 0.5 >> /Mask << /SMask << /S /Luminosity /G 30 0 R >> >> >>"
      " /XObject << /Fm 20 0 R /Fg 21 0 R /Fk 22 0 R /Fh 23 0 R /Im 24 0 R /Mk 25 0 R >>"
      " /Shading << /Sh0 26 0 R >> >>";
  const std::string form = "/Type /XObject /Subtype /Form ";
  p.objects = {
      {20, "stream:" + form + "/BBox [0 0 50 50] /Matrix [1 0 0 1 10 10]|0 0 1 rg 0 0 20 20 re f"},
      {21, "stream:" + form +
               "/BBox [0 0 40 40] /Group << /S /Transparency /K true >> /Resources << /ExtGState << /A << /ca 0.5 >> >> >>"
               "|/A gs 5 5 10 10 re B"},
      {22, "stream:" + form + "/BBox [0 0 40 40] /Group << /S /Transparency /K true >>|0 0 5 5 re f"},
      {23, "stream:" + form + "/BBox [0 0 40 40] /OC 40 0 R|0 0 5 5 re f"},
      {24, "stream:/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8|"
           "\x01\x40\x80\xff"},
      {25, "stream:/Type /XObject /Subtype /Image /Width 8 /Height 2 /ImageMask true|\xaa\x55"},
      {26, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 50 0] /Function << /FunctionType 2 /Domain [0 1]"
           " /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>"},
      {30, "stream:" + form + "/BBox [0 0 200 200] /Group << /S /Transparency /CS /DeviceGray >>|1 g 0 0 100 100 re f"},
      {40, "<< /Type /OCG /Name (hidden) >>"},
  };
  p.content =
      "/Fm Do\n"
      "q /Half gs /Fg Do Q\n"
      "/Fk Do\n"
      "q 100 0 0 50 10 120 cm /Im Do Q\n"
      "q 80 0 0 20 10 180 cm 1 0 0 rg /Mk Do Q\n"
      "q 10 0 0 10 150 150 cm BI /W 2 /H 1 /CS /G /BPC 8 ID \x10\x20 EI Q\n"
      "q 0 0 50 50 re W n /Sh0 sh Q\n"
      "q /Mask gs 0 0 10 10 re f Q\n"
      "/Fh Do\n";
  return p;
}

// Images with each kind of mask, a CMYK image, a stencil and an inline
// image; the gray image drawn twice, so its second draw comes from the cache.
Page images_page() {
  Page p;
  p.resources = "<< /XObject << /G 10 0 R /S 11 0 R /K 13 0 R /M 14 0 R /C 15 0 R /E 16 0 R >> >>";
  const std::string image = "stream:/Type /XObject /Subtype /Image ";
  p.objects = {
      {10, image + "/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8|\x01\x40\x80\xff"},
      {11, image + "/Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 12 0 R|"
                   "\xff\x01\x01\x01\x01\xff"},
      {12, image + "/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8|\x80\xff"},
      {13, image + "/Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 4 /Mask [0 3]|\x0f\x5a"},
      {14, image + "/Width 8 /Height 2 /ImageMask true|\xaa\x55"},
      {15, image + "/Width 2 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 8 /Decode [1 0 0 1 0 1 0 1]|"
                   "\xff\x01\x01\x01\x01\x80\x01\x40"},
      // Indexed over a lookup too short for its high value.
      {16, image + "/Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 3 <ff0000>] /BitsPerComponent 8|\x00\x03"},
  };
  p.content =
      "q 20 0 0 20 10 10 cm /G Do Q q 40 0 0 40 50 10 cm /G Do Q\n"
      "q 20 0 0 10 10 50 cm /S Do Q q 20 0 0 10 10 70 cm /K Do Q\n"
      "q 0 0 1 rg 80 0 0 20 10 90 cm /M Do Q q 20 0 0 10 10 120 cm /C Do Q\n"
      "q 20 0 0 10 10 140 cm /E Do Q\n"
      "q 10 0 0 10 150 150 cm BI /W 2 /H 1 /CS /G /BPC 8 ID \x10\x20 EI Q\n";
  return p;
}

// `sh` with an axial shading under a clip, a radial shading pattern
// filling a path, and a shading with a BBox.
Page shading_page() {
  Page p;
  const std::string axial = "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Function << /FunctionType 2"
                            " /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>";
  p.resources = "<< /Shading << /Ax " + axial + " /Bx 10 0 R >> /Pattern << /Rad 11 0 R >> >>";
  p.objects = {
      {10, "<< /ShadingType 2 /ColorSpace /DeviceGray /BBox [0 150 200 200] /Coords [0 0 0 200] /Function << "
           "/FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>"},
      {11, "<< /PatternType 2 /Matrix [1 0 0 1 100 100] /Shading << /ShadingType 3 /ColorSpace /DeviceRGB"
           " /Coords [0 0 0 0 0 40] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 1 0] /N 1 >> >> >>"},
  };
  p.content =
      "q 0 0 200 100 re W n /Ax sh Q\n"
      "q /Pattern cs /Rad scn 60 100 80 40 re f Q\n"
      "/Bx sh\n";
  return p;
}

// A coloured and an uncoloured tiling pattern, one stroking.
Page tiling_page() {
  Page p;
  p.resources = "<< /Pattern << /Col 10 0 R /Unc 11 0 R >> /ColorSpace << /UP [/Pattern /DeviceRGB] >> >>";
  p.objects = {
      {10, "stream:/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 12|"
           "1 0 0 rg 0 0 5 5 re f"},
      {11, "stream:/PatternType 1 /PaintType 2 /TilingType 2 /BBox [0 0 8 8] /XStep 8 /YStep 8 /Matrix [2 0 0 2 0 0]|"
           "0 0 4 4 re f"},
  };
  p.content =
      "/Pattern cs /Col scn 10 10 80 80 re f\n"
      "/UP cs 0 1 0 /Unc scn 100 10 80 80 re f\n"
      "/UP CS 0 0 1 /Unc SCN 4 w 10 120 m 190 120 l S\n";
  return p;
}

// Text in a substituted Helvetica in several render modes and in a Type 3
// font whose glyph procedure draws a rectangle.
Page text_page() {
  Page p;
  p.resources = "<< /Font << /F1 10 0 R /T3 11 0 R >> >>";
  p.objects = {
      {10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
      {11, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0]"
           " /CharProcs << /square 12 0 R >> /Encoding << /Differences [97 /square] >> /FirstChar 97 /LastChar 97"
           " /Widths [800] >>"},
      {12, "stream:|800 0 0 0 700 700 d1 0 0 700 700 re f"},
  };
  p.content =
      "BT /F1 20 Tf 10 150 Td (Ab) Tj 1 Tr 0 -30 Td (c) Tj 2 Tr ( ) Tj 3 Tr (d) Tj 7 Tr (e) Tj ET\n"
      "BT 0 Tr /T3 20 Tf 10 50 Td (aa) Tj ET\n";
  return p;
}

// What the text device receives: every render mode, two-byte codes, a
// missing font and simple and composite fonts that fail to load showing
// bytes above 0x7f (the composite one's are not read), marked content with
// MCIDs and nested replacement text.
Page text_device_page() {
  Page p;
  p.resources =
      "<< /Font << /F1 10 0 R /T3 11 0 R /Bad 13 0 R /CJ 14 0 R /BadCJ 15 0 R >>"
      " /Properties << /Alt << /ActualText (named) >> >> >>";
  p.objects = {
      {10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
      {11, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0]"
           " /CharProcs << /square 12 0 R >> /Encoding << /Differences [97 /square] >> /FirstChar 97 /LastChar 97"
           " /Widths [800] >>"},
      {12, "stream:|800 0 0 0 700 700 d1 0 0 700 700 re f"},
      {13, "<< /Type /Font /Subtype /Unknown /BaseFont /Broken"
           " /Encoding << /BaseEncoding /MacRomanEncoding /Differences [200 /eacute] >> >>"},
      {14, "<< /Type /Font /Subtype /Type0 /BaseFont /Cj /Encoding /Identity-H /DescendantFonts [16 0 R]"
           " /ToUnicode 17 0 R >>"},
      {15, "<< /Type /Font /Subtype /Type0 /BaseFont /NoDescendants /Encoding /Identity-H >>"},
      {16, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Cj /CIDSystemInfo << /Registry (Adobe)"
           " /Ordering (Identity) /Supplement 0 >> /DW 1000 >>"},
      {17, "stream:|/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <0000> <FFFF>"
           " endcodespacerange 1 beginbfchar <0102> <4E2D> endbfchar endcmap end end"},
  };
  p.content =
      "BT /F1 20 Tf 10 180 Td 0 Tr (a) Tj 1 Tr (b) Tj 2 Tr (c) Tj 3 Tr (d) Tj 4 Tr (e) Tj 5 Tr (f) Tj 6 Tr (g) Tj"
      " 7 Tr (h) Tj ET\n"
      "BT 3 Tr /T3 20 Tf 10 150 Td (a) Tj 7 Tr (a) Tj 0 Tr (a) Tj ET\n"
      "BT /Missing 12 Tf 10 120 Td (x\\351) Tj ET\n"
      "BT /Bad 12 Tf 10 100 Td (A\\310\\212) Tj (ok) Tj ET\n"
      "BT /CJ 12 Tf 10 80 Td <0102> Tj ET\n"
      "BT /BadCJ 12 Tf 10 70 Td (\\351) Tj (ok) Tj ET\n"
      "/Span << /MCID 5 /ActualText <FEFF0041006C0074> >> BDC /Span /Alt BDC BT /F1 10 Tf 10 60 Td (xy) Tj ET EMC EMC\n"
      "/P BMC BT /F1 10 Tf 10 40 Td (z) Tj ET EMC\n";
  return p;
}

struct GoldenCase {
  const char* name;
  Page (*page)();
  std::vector<std::string> args;
};

std::string golden_path(const std::string& name) { return std::string(SARNITEX_INTERP_GOLDEN) + "/" + name + ".trace"; }

TEST(InterpTrace, GoldenTraces) {
  const GoldenCase cases[] = {
      {"painting", painting_page, {"--page", "1"}},
      {"painting_brief", painting_page, {"--page", "1", "--brief"}},
      {"painting_dpi144", painting_page, {"--all-pages", "--dpi", "144"}},
      {"painting_fixed_type3", painting_page, {"--page", "1", "--fixed-paint", "type3"}},
      {"painting_fixed_pattern", painting_page, {"--page", "1", "--fixed-paint", "pattern"}},
      {"marked", marked_page, {"--page", "1"}},
      {"rotated", rotated_page, {"--page", "1"}},
      {"unbalanced", unbalanced_page, {"--page", "1"}},
      {"forms", forms_page, {"--page", "1"}},
      {"forms_fixed_type3", forms_page, {"--page", "1", "--brief", "--fixed-paint", "type3"}},
      {"images", images_page, {"--page", "1", "--brief", "--images"}},
      {"images_device_hint", images_page, {"--page", "1", "--brief", "--images", "--hint", "device", "--no-image-cache"}},
      {"shading", shading_page, {"--page", "1", "--brief"}},
      {"tiling", tiling_page, {"--page", "1", "--brief"}},
      {"text", text_page, {"--page", "1", "--brief"}},
      {"text_device", text_device_page, {"--page", "1", "--device", "text"}},
      {"text_device_raster", text_device_page, {"--page", "1", "--brief"}},
  };
  const bool update = std::getenv("SARNITEX_UPDATE_GOLDEN") != nullptr;
  TempDir dir;
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file(std::string(c.name) + ".pdf");
    write(file, build(c.page()));
    const ProcessResult r = trace(file, c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    if (update) {
      write(golden_path(c.name), r.out);
      continue;
    }
    const std::string expected = read(golden_path(c.name));
    ASSERT_FALSE(expected.empty()) << "no golden file " << golden_path(c.name);
    // The first differing line, for a readable failure.
    std::istringstream got_lines(r.out), want_lines(expected);
    std::string got, want;
    for (int line = 1;; ++line) {
      const bool more_got = static_cast<bool>(std::getline(got_lines, got));
      const bool more_want = static_cast<bool>(std::getline(want_lines, want));
      if (!more_got && !more_want) break;
      ASSERT_EQ(more_got ? got : "<end>", more_want ? want : "<end>") << "line " << line;
    }
  }
}

std::string last_line(const std::string& out);

// --dump writes what the decoder made: gray and RGB pixels, the soft mask,
// a stencil as its alpha, and DeviceCMYK samples after Decode.
TEST(InterpTrace, DumpWritesDecodedImages) {
  TempDir dir;
  write(dir.file("images.pdf"), build(images_page()));
  const ProcessResult r = trace(dir.file("images.pdf"), {"--page", "1", "--dump", dir.file("out")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = dir.file("out") + "/";
  EXPECT_EQ(read(out + "p1-10-0.pgm"), std::string("P5\n2 2\n255\n\x01\x40\x80\xff", 15));
  EXPECT_EQ(read(out + "p1-11-0.ppm"), std::string("P6\n2 1\n255\n\xff\x01\x01\x01\x01\xff", 17));
  EXPECT_EQ(read(out + "p1-11-0-mask.pgm"), std::string("P5\n2 1\n255\n\x80\xff", 13));
  EXPECT_EQ(read(out + "p1-14-0.pgm").size(), 11u + 16u);
  // Decode [1 0 ...] turns cyan 255 into 0 and 1 into 254. (No NUL bytes
  // in the fixtures: their data goes through C strings.)
  EXPECT_EQ(read(out + "p1-15-0-cmyk.pam"),
            std::string("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n") +
                std::string("\x00\x01\x01\x01\xfe\x80\x01\x40", 8));
  EXPECT_FALSE(std::ifstream(out + "p1-16-0.ppm").good());  // not decodable: no file
}

// --shade paints the shading fills on a white page: the axial shading from
// red to blue on the upper half, white where nothing is filled.
TEST(InterpTrace, ShadeSamplesShadingFills) {
  TempDir dir;
  Page p = shading_page();
  p.content = "q 0 100 200 100 re W n /Ax sh Q";
  write(dir.file("shading.pdf"), build(p));
  for (const bool gradients : {false, true}) {
    SCOPED_TRACE(gradients);
    std::vector<std::string> args = {"--page", "1", "--shade", dir.file("s.ppm")};
    if (gradients) args.push_back("--gradients");
    const ProcessResult r = trace(dir.file("shading.pdf"), args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(last_line(r.out), gradients ? "shade fills 1 gradients 1 size 200x200" : "shade fills 1 gradients 0 size 200x200");
    const std::string ppm = read(dir.file("s.ppm"));
    const std::string header = "P6\n200 200\n255\n";
    ASSERT_EQ(ppm.size(), header.size() + 200 * 200 * 3);
    auto pixel = [&](int x, int y) {
      const std::size_t at = header.size() + (std::size_t(y) * 200 + x) * 3;
      return std::vector<int>{std::uint8_t(ppm[at]), std::uint8_t(ppm[at + 1]), std::uint8_t(ppm[at + 2])};
    };
    const std::vector<int> left = pixel(0, 10), right = pixel(199, 10), middle = pixel(100, 10);
    EXPECT_GE(left[0], 250);
    EXPECT_LE(left[2], 5);
    EXPECT_LE(right[0], 5);
    EXPECT_GE(right[2], 250);
    EXPECT_NEAR(middle[0], 127, 3);
    EXPECT_EQ(pixel(100, 150), (std::vector<int>{255, 255, 255}));
  }
}

std::string last_line(const std::string& out) {
  std::string s = out;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s.substr(s.rfind('\n') + 1);
}

std::size_t count(const std::string& out, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = out.find(line, at)) != std::string::npos; at += line.size()) ++n;
  return n;
}

// Content built to exhaust the interpreter: each page ends, undoes what it
// left open, and reports the limit it hit.
TEST(InterpTrace, HostileContentEndsWithLimitWarnings) {
  std::string saves, marked, forms_self, forms_doubling;
  for (int i = 0; i < 100000; ++i) saves += "q ";
  saves += "0 0 10 10 re f";
  for (int i = 0; i < 100000; ++i) marked += "/OC /Hidden BDC ";
  marked += "0 0 10 10 re f";

  TempDir dir;
  struct Case {
    const char* name;
    Page page;
    bool limit;
  };
  std::vector<Case> cases;
  {
    Page p;
    p.content = saves;
    p.flate = true;
    cases.push_back({"100000 q", p, true});
  }
  {
    Page p;
    p.catalog_entries = "/OCProperties << /OCGs [10 0 R] /D << /OFF [10 0 R] >> >>";
    p.resources = "<< /Properties << /Hidden 10 0 R >> >>";
    p.objects = {{10, "<< /Type /OCG /Name (hidden) >>"}};
    p.content = marked;
    p.flate = true;
    cases.push_back({"100000 open BDC", p, false});
  }
  {
    Page p;
    p.resources = "<< /XObject << /F 10 0 R >> >>";
    p.objects = {{10, "stream:/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /F 10 0 R >> >>|"
                      "0 0 5 5 re f /F Do"}};
    p.content = "/F Do";
    cases.push_back({"self-invoking form", p, true});
  }
  {
    // Form k draws form k + 1 twice: 2^40 draws without the limits.
    Page p;
    for (int k = 0; k < 40; ++k)
      p.objects.push_back({10 + k, "stream:/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /N " +
                                       std::to_string(11 + k) + " 0 R >> >>|/N Do /N Do"});
    p.objects.push_back({50, "stream:/Type /XObject /Subtype /Form /BBox [0 0 10 10]|0 0 1 1 re f"});
    p.resources = "<< /XObject << /N 10 0 R >> >>";
    p.content = "/N Do";
    cases.push_back({"forms doubling 40 deep", p, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file("hostile.pdf");
    write(file, build(c.page));
    const ProcessResult r = trace(file, {"--page", "1", "--brief"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(last_line(r.out).starts_with("end ops ")) << last_line(r.out);
    EXPECT_EQ(count(r.out, "push_clip_path"), count(r.out, "pop_clip_path"));
    EXPECT_EQ(count(r.out, "push_transparency_group"), count(r.out, "pop_transparency_group"));
    EXPECT_EQ(r.out.find("warning 2") != std::string::npos, c.limit) << r.out.substr(0, 2000);
  }
}

TEST(InterpTrace, FlateBombContentIsCutOff) {
  const std::string& bomb = sarnitex::maldrin_interpret::testing::flate_bomb(std::size_t{1} << 30);
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>");
  b.stream(4, "/Filter /FlateDecode", bomb);
  b.xref_table("/Root 1 0 R");
  TempDir dir;
  write(dir.file("bomb.pdf"), b.str());
  const ProcessResult r = trace(dir.file("bomb.pdf"), {"--page", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(last_line(r.out), "end ops 0 unknown 0 calls 0");
}

TEST(InterpTrace, CancelledRunStopsBeforeTheEnd) {
  std::string content;
  for (int i = 0; i < 400000; ++i) content += "0 0 1 1 re f ";
  Page p;
  p.content = content;
  p.flate = true;
  TempDir dir;
  write(dir.file("long.pdf"), build(p));
  const ProcessResult r = trace(dir.file("long.pdf"), {"--all-pages", "--brief", "--cancel-after", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string end = last_line(r.out);
  EXPECT_TRUE(end.ends_with(" cancelled")) << end;
  EXPECT_LT(count(r.out, "draw_rect"), 400000u);
}

TEST(InterpTrace, DamagedContentStillEnds) {
  // A content stream whose compressed data stops half way, next to a
  // cross-reference table that points nowhere: the file is repaired, the
  // readable operations run and the page ends.
  Page p;
  p.content = "0 0 1 1 re f 2 2 3 3 re f";
  p.flate = true;
  std::string bytes = build(p);
  const std::size_t stream = bytes.find("stream\n", bytes.find("4 0 obj")) + 7;
  bytes.erase(stream + 12, bytes.find("\nendstream", stream) - stream - 12);
  const std::size_t xref = bytes.rfind("startxref\n") + 10;
  bytes.replace(xref, bytes.find('\n', xref) - xref, "999999");
  TempDir dir;
  write(dir.file("damaged.pdf"), bytes);
  const ProcessResult r = trace(dir.file("damaged.pdf"), {"--page", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("page 1 size 200 200 rotate 0 annots 0\n")) << r.out;
  EXPECT_TRUE(last_line(r.out).starts_with("end ops ")) << r.out;
}

TEST(InterpTrace, UnopenableFilesAndPages) {
  TempDir dir;
  write(dir.file("page.pdf"), build(Page{}));
  write(dir.file("junk.pdf"), "%PDF-1.7\nthis is not a document\n");
  struct Case {
    std::string file;
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  std::vector<Case> cases = {
      {dir.file("page.pdf"), {"--page", "2"}, 1, "has no page 2 (it has 1)"},
      {dir.file("junk.pdf"), {"--page", "1"}, 1, "cannot open"},
      {dir.file("missing.pdf"), {"--page", "1"}, 1, "cannot read"},
      {dir.file("page.pdf"), {"--page", "0"}, 2, "usage"},
      {dir.file("page.pdf"), {"--page", "1", "--all-pages"}, 2, "usage"},
      {dir.file("page.pdf"), {"--page", "1", "--fixed-paint", "blue"}, 2, "usage"},
      {dir.file("page.pdf"), {"--page", "1", "--dpi", "-3"}, 2, "usage"},
      {dir.file("page.pdf"), {"--page", "1", "--hint", "device"}, 2, "usage"},
      {dir.file("page.pdf"), {"--page", "1", "--images", "--hint", "0x5"}, 2, "usage"},
      {dir.file("page.pdf"), {"--page", "1", "--gradients"}, 2, "usage"},
      {dir.file("page.pdf"), {"--all-pages", "--shade", dir.file("x.ppm")}, 2, "usage"},
      {dir.file("page.pdf"), {"--page", "1", "--dump", dir.file("page.pdf") + "/sub"}, 1, "cannot create"},
  };
  if (have_program("qpdf")) {
    const ProcessResult enc = run_process({"qpdf", "--encrypt", "user", "owner", "256", "--", dir.file("page.pdf"),
                                           dir.file("locked.pdf")});
    ASSERT_EQ(enc.status, 0) << enc.err;
    cases.push_back({dir.file("locked.pdf"), {"--page", "1"}, 1, "password protected"});
    cases.push_back({dir.file("locked.pdf"), {"--page", "1", "--password", "wrong"}, 1, "password protected"});
    cases.push_back({dir.file("locked.pdf"), {"--page", "1", "--password", "user"}, 0, ""});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.args[0] + " " + c.args[1]);
    const ProcessResult r = trace(c.file, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.status == 0) { EXPECT_EQ(last_line(r.out), "end ops 0 unknown 0 calls 0"); }
  }
}

}  // namespace
