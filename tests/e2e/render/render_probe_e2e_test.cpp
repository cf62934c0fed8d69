// pdfprobe --render end to end: small hand-made pages of each drawing
// feature rendered at 150 dpi next to `mutool draw -r 150`; the output
// formats, warnings and failures of the tool.
//
// A page matches when the mean absolute difference of its channels and the
// share of pixels off by more than 32 in some channel stay within the
// limits of its kind: vector pages 1.5 and 0.5 %, text and image pages 3
// and 2 %. Pages marked as not drawn alike yet print their numbers and are
// not held to the limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace {

using sarnitex::testsupport::built_program;
using sarnitex::testsupport::have_program;
using sarnitex::testsupport::PdfBuilder;
using sarnitex::testsupport::ProcessResult;
using sarnitex::testsupport::read_file;
using sarnitex::testsupport::run_process;
using sarnitex::testsupport::TempDir;
using sarnitex::testsupport::write_file;

ProcessResult probe(std::vector<std::string> args) {
  args.insert(args.begin(), built_program("tests/tools/pdfprobe"));
  return run_process(args);
}

struct Image {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::string pixels;
};

// A P6 or P7 file.
Image read_pnm(const std::string& bytes) {
  Image im;
  if (bytes.starts_with("P7")) {
    const std::size_t end = bytes.find("ENDHDR\n");
    std::sscanf(bytes.c_str() + bytes.find("WIDTH"), "WIDTH %d", &im.width);
    std::sscanf(bytes.c_str() + bytes.find("HEIGHT"), "HEIGHT %d", &im.height);
    im.channels = 4;
    im.pixels = bytes.substr(end + 7);
    return im;
  }
  int maxval = 0, consumed = 0;
  if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &im.width, &im.height, &maxval, &consumed) != 3) return {};
  im.pixels = bytes.substr(static_cast<std::size_t>(consumed) + 1);
  return im;
}

struct Difference {
  double mae = 0;
  double d32 = 0;  // share of pixels off by more than 32
};

Difference compare(const Image& a, const Image& b) {
  const int w = std::min(a.width, b.width), h = std::min(a.height, b.height);
  double sum = 0;
  std::size_t off = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int worst = 0;
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(static_cast<unsigned char>(a.pixels[(std::size_t(y) * a.width + x) * 3 + c]) -
                               static_cast<unsigned char>(b.pixels[(std::size_t(y) * b.width + x) * 3 + c]));
        sum += d;
        worst = std::max(worst, d);
      }
      if (worst > 32) ++off;
    }
  const double n = static_cast<double>(w) * h;
  return {sum / (n * 3), off / n};
}

// One page of the given box with content, page entries and objects from
// number 10 (bodies starting with "stream:" are streams: "stream:<dict>|<data>").
std::string page_pdf(std::string_view media, std::string_view content, std::string_view page_entries = "",
                     const std::vector<std::pair<int, std::string>>& objects = {}) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [{}] /Contents 4 0 R {} >>", media, page_entries));
  b.stream(4, "", content);
  for (const auto& [num, body] : objects) {
    if (body.starts_with("stream:")) {
      const std::size_t bar = body.find('|');
      b.stream(static_cast<std::uint64_t>(num), body.substr(7, bar - 7), body.substr(bar + 1));
    } else {
      b.object(static_cast<std::uint64_t>(num), body);
    }
  }
  b.xref_table("/Root 1 0 R");
  return b.str();
}

enum class Kind { Vector, TextOrImage };

struct Fixture {
  const char* name;
  Kind kind;
  std::string pdf;
  // Not drawn alike yet: the numbers are printed, the limits not applied.
  bool known_gap = false;
  // Compared with pdftoppm instead (mutool leaves soft-mask transfer
  // functions out).
  bool poppler = false;
};

const std::string kHelvetica = "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";

std::vector<Fixture> fixtures() {
  std::vector<Fixture> f;
  f.push_back({"fill rules", Kind::Vector,
               page_pdf("0 0 200 200",
                        "1 0 0 rg 20 20 m 100 180 l 180 20 l 10 130 l 190 130 l h f "
                        "0 0 1 rg 0.5 0 0 0.5 100 100 cm 20 20 m 100 180 l 180 20 l 10 130 l 190 130 l h f*")});
  f.push_back({"dashes and caps", Kind::Vector,
               page_pdf("0 0 200 200",
                        "0 0 0 RG 6 w [12 6] 0 d 0 J 20 180 m 180 180 l S [12 6] 3 d 1 J 20 150 m 180 150 l S "
                        "[2 8] 0 d 2 J 20 120 m 180 120 l S [] 0 d 1 j 10 w 30 30 m 100 90 l 170 30 l S "
                        "[20 5 5 5] 0 d 2 w 0 1 0 RG 60 40 80 40 re S")});
  f.push_back({"hairlines", Kind::Vector,
               page_pdf("0 0 200 200",
                        "0 w 0 0 0 RG 10 10 m 190 190 l S 10 190 m 190 10 l S 0.1 w 10 100 m 190 100 l S "
                        "0.5 w 100 10 m 100 190 l S 0 w 20 20 160 160 re S")});
  f.push_back({"shadings", Kind::Vector,
               page_pdf("0 0 200 200", "q 0 0 200 100 re W n /A sh Q q 0 100 200 100 re W n /R sh Q",
                        "/Resources << /Shading << "
                        "/A << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [20 0 180 0] /Function << "
                        "/FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> /Extend [true true] >> "
                        "/R << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [100 150 5 100 150 45] /Function << "
                        "/FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0.5 0] /N 1 >> /Extend [false true] >> "
                        ">> >>")});
  std::string modes;
  for (int m = 0; m < 7; ++m)
    modes += fmt::format("BT {} Tr /F1 20 Tf 10 {} Td (Mode {} Ag) Tj ET ", m, 180 - 24 * m, m);
  modes += "BT 7 Tr /F1 28 Tf 110 10 Td (Clip) Tj ET 0 0 1 rg 100 0 100 40 re f";
  f.push_back({"text render modes 0 to 7", Kind::TextOrImage,
               page_pdf("0 0 200 200", "1 0 0 rg 0 0 1 RG 0.7 w " + modes, kHelvetica)});
  f.push_back(
      {"Type 3 glyphs", Kind::TextOrImage,
       page_pdf("0 0 200 200", "0 0.5 0 rg BT /T3 40 Tf 20 80 Td (abab) Tj ET",
                "/Resources << /Font << /T3 10 0 R >> >>",
                {{10, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                      "/CharProcs << /a 11 0 R /b 12 0 R >> /Encoding << /Differences [97 /a /b] >> /FirstChar 97 "
                      "/LastChar 98 /Widths [1000 1000] >>"},
                 {11, "stream:|1000 0 0 0 1000 1000 d1 100 100 800 800 re f"},
                 {12, "stream:|1000 0 d0 1 0 0 rg 500 100 m 900 900 l 100 900 l h f"}})});
  for (const bool transfer : {false, true}) {
    f.push_back({transfer ? "soft mask with a transfer function" : "soft mask with a backdrop", Kind::Vector,
                 page_pdf("0 0 200 200", "0 0 1 rg 0 0 200 200 re f /S gs 1 0 0 rg 20 20 160 160 re f",
                          std::string("/Resources << /ExtGState << /S << /SMask << /S /Luminosity /G 10 0 R /BC [0.2] ") +
                              (transfer ? "/TR 11 0 R " : "") + ">> >> >> >>",
                          {{10, "stream:/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency "
                                "/CS /DeviceGray >>|1 g 40 40 120 120 re f 0.5 g 80 80 40 40 re f"},
                           {11, "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>"}}),
                 false, transfer});
  }
  std::string blends;
  const char* modes16[] = {"Normal",   "Multiply",   "Screen",     "Overlay", "Darken",     "Lighten",
                           "ColorDodge", "ColorBurn", "HardLight", "SoftLight", "Difference", "Exclusion",
                           "Hue",      "Saturation", "Color",      "Luminosity"};
  std::string states;
  for (int i = 0; i < 16; ++i) {
    const int x = (i % 4) * 50, y = (i / 4) * 50;
    blends += fmt::format("0.2 0.5 0.8 rg {} {} 50 50 re f /B{} gs 0.9 0.4 0.1 rg {} {} 40 40 re f /B0 gs ", x, y, i,
                          x + 5, y + 5);
    states += fmt::format("/B{} << /BM /{} >> ", i, modes16[i]);
  }
  f.push_back({"16 blend modes", Kind::Vector,
               page_pdf("0 0 200 200", blends, "/Resources << /ExtGState << " + states + ">> >>")});
  f.push_back({"knockout group", Kind::Vector,
               page_pdf("0 0 200 200", "0 1 0 rg 0 0 200 200 re f /K Do", "/Resources << /XObject << /K 10 0 R >> >>",
                        {{10, "stream:/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency /K "
                              "true >> /Resources << /ExtGState << /H << /ca 0.5 >> >> >>|/H gs 1 0 0 rg 20 20 120 120 "
                              "re f 0 0 1 rg 60 60 120 120 re f"}})});
  std::string samples;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) samples += fmt::format("{:02x}{:02x}{:02x}", x * 32, y * 32, (x ^ y) * 32);
  f.push_back({"images and stencils", Kind::TextOrImage,
               page_pdf("0 0 200 200",
                        "q 180 0 0 90 10 100 cm /I Do Q 1 0 0 rg q 180 0 0 80 10 10 cm /M Do Q",
                        "/Resources << /XObject << /I 10 0 R /M 11 0 R >> >>",
                        {{10, "stream:/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB "
                              "/BitsPerComponent 8 /Filter /ASCIIHexDecode|" + samples + ">"},
                         {11, "stream:/Type /XObject /Subtype /Image /Width 8 /Height 4 /ImageMask true "
                              "/Filter /ASCIIHexDecode|F00F3CC3AA55FF00>"}})});
  f.push_back({"Rotate 90", Kind::TextOrImage,
               page_pdf("0 0 200 100", "1 0 0 rg 10 10 80 30 re f BT /F1 18 Tf 20 60 Td (Turned) Tj ET",
                        "/Rotate 90 " + kHelvetica)});
  f.push_back({"UserUnit 2", Kind::Vector,
               page_pdf("0 0 100 100", "0 0 1 rg 10 10 30 60 re f 1 0 0 RG 2 w 50 10 m 90 90 l S", "/UserUnit 2")});
  // Selection by flags and appearance states; widgets and highlights without
  // an appearance are drawn where the peer synthesises its own.
  f.push_back({"annotation appearances", Kind::Vector,
               page_pdf("0 0 200 200", "0.9 g 0 0 200 200 re f", "/Annots [10 0 R 11 0 R 12 0 R]",
                        {{10, "<< /Type /Annot /Subtype /Square /Rect [20 20 120 120] /AP << /N 13 0 R >> >>"},
                         {11, "<< /Type /Annot /Subtype /Square /F 2 /Rect [80 80 180 180] /AP << /N 13 0 R >> >>"},
                         {12, "<< /Type /Annot /Subtype /Circle /Rect [100 130 190 190] /AS /On /AP << /N << /On 14 0 R "
                              "/Off 13 0 R >> >> >>"},
                         {13, "stream:/Type /XObject /Subtype /Form /BBox [0 0 10 10]|1 0 0 rg 0 0 10 10 re f"},
                         {14, "stream:/Type /XObject /Subtype /Form /BBox [0 0 50 50]|0 0 1 RG 4 w 5 5 40 40 re S"}})});
  // Not drawn alike: hairlines are drawn one device pixel wide and
  // anti-aliased (the peer draws them lighter), glyph edges are not
  // grid-fitted, shading and soft-mask edges are anti-aliased where the peer
  // draws them hard.
  for (Fixture& x : f)
    for (const char* gap : {"hairlines", "shadings", "text render modes 0 to 7",
                            "soft mask with a transfer function"})
      if (std::string_view(x.name) == gap) x.known_gap = true;
  return f;
}

TEST(RenderProbe, HandMadePagesMatchThePeer) {
  if (!have_program("mutool") || !have_program("pdftoppm")) GTEST_SKIP() << "mutool or pdftoppm is not installed";
  TempDir dir;
  for (const Fixture& f : fixtures()) {
    const std::string pdf = dir.file("page.pdf"), ours = dir.file("ours.ppm"), peer = dir.file("peer.ppm");
    write_file(pdf, f.pdf);
    std::remove(ours.c_str());
    const ProcessResult r = probe({pdf, "--render", "1", "--dpi", "150", "--out", ours});
    ASSERT_EQ(r.status, 0) << f.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << f.name;
    if (f.poppler)
      ASSERT_EQ(run_process({"pdftoppm", "-r", "150", "-singlefile", pdf, dir.file("peer")}).status, 0) << f.name;
    else
      ASSERT_EQ(run_process({"mutool", "draw", "-q", "-r", "150", "-o", peer, pdf, "1"}).status, 0) << f.name;
    const Image a = read_pnm(read_file(ours)), b = read_pnm(read_file(peer));
    ASSERT_GT(a.width, 0) << f.name;
    EXPECT_LE(std::abs(a.width - b.width), 1) << f.name;
    EXPECT_LE(std::abs(a.height - b.height), 1) << f.name;
    const Difference d = compare(a, b);
    const double mae_limit = f.kind == Kind::Vector ? 1.5 : 3.0;
    const double d32_limit = f.kind == Kind::Vector ? 0.005 : 0.02;
    const bool within = d.mae <= mae_limit && d.d32 <= d32_limit;
    std::printf("%-40s mae %6.3f d32 %6.3f %%%s\n", f.name, d.mae, d.d32 * 100,
                f.known_gap ? (within ? " (marked as a gap, but within the limits now)" : " (known gap)") : "");
    if (!f.known_gap) {
      EXPECT_LE(d.mae, mae_limit) << f.name;
      EXPECT_LE(d.d32, d32_limit) << f.name;
    }
  }
}

TEST(RenderProbe, OutputFormatsAndWarnings) {
  TempDir dir;
  const std::string pdf = dir.file("a.pdf");
  // Half-transparent red over an empty page.
  write_file(pdf, page_pdf("0 0 72 72", "/H gs 1 0 0 rg 0 0 36 72 re f",
                           "/Resources << /ExtGState << /H << /ca 0.5 >> >> >>"));
  const std::string ppm = dir.file("a.ppm"), pam = dir.file("a.pam");
  ASSERT_EQ(probe({pdf, "--render", "1", "--dpi", "72", "--out", ppm}).status, 0);
  const Image white = read_pnm(read_file(ppm));
  ASSERT_EQ(white.width, 72);
  ASSERT_EQ(white.height, 72);
  // Red at half opacity over white (127 or 128 by rounding).
  EXPECT_EQ(white.pixels[(36 * 72 + 10) * 3], '\xFF');
  EXPECT_NEAR(static_cast<unsigned char>(white.pixels[(36 * 72 + 10) * 3 + 1]), 127.5, 0.5);
  EXPECT_EQ(white.pixels.substr((36 * 72 + 60) * 3, 3), "\xFF\xFF\xFF");
  ASSERT_EQ(probe({pdf, "--render", "1", "--dpi", "72", "--transparent", "--out", pam}).status, 0);
  const Image straight = read_pnm(read_file(pam));
  ASSERT_EQ(straight.channels, 4);
  EXPECT_EQ(straight.pixels.substr((36 * 72 + 10) * 4, 4), std::string("\xFF\x00\x00\x80", 4));
  EXPECT_EQ(straight.pixels.substr((36 * 72 + 60) * 4, 4), std::string(4, '\0'));
  // Default 96 dpi.
  ASSERT_EQ(probe({pdf, "--render", "1", "--out", ppm}).status, 0);
  EXPECT_EQ(read_pnm(read_file(ppm)).width, 96);

  // A Type 3 font without /Widths: its warning line, and still a picture.
  const std::string t3 = dir.file("t3.pdf");
  write_file(t3, page_pdf("0 0 72 72", "BT /T3 20 Tf 10 10 Td (a) Tj ET", "/Resources << /Font << /T3 10 0 R >> >>",
                          {{10, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 "
                                "0.001 0 0] /CharProcs << /a 11 0 R >> /Encoding << /Differences [97 /a] >> >>"},
                           {11, "stream:|1000 0 d0 0 0 500 500 re f"}}));
  const ProcessResult w = probe({t3, "--render", "1", "--out", ppm});
  EXPECT_EQ(w.status, 0);
  EXPECT_EQ(w.err,
            "warning: page 1: a Type 3 font has no /Widths; its glyphs were spaced by the widths their glyph "
            "procedures give\n");
}

TEST(RenderProbe, FailuresLeaveNoFile) {
  TempDir dir;
  const std::string out = dir.file("out.ppm");
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> extra;
    std::string message;
  };
  const std::string page = page_pdf("0 0 612 792", "");
  const Case cases[] = {
      {"not a PDF", "hello", {}, "pdfprobe: the file is not a readable PDF: no readable page tree or "
                                 "cross-reference data was found\n"},
      {"missing page", page, {"--render", "2"}, "pdfprobe: page 2 does not exist\n"},
      {"scale past the limits", page, {"--dpi", "7200"},
       "pdfprobe: requested page 1 raster scale 100 exceeds renderer limits (maximum scale 10.343434)\n"},
  };
  for (const Case& c : cases) {
    const std::string pdf = dir.file("in.pdf");
    write_file(pdf, c.bytes);
    std::vector<std::string> args{pdf, "--render", "1", "--out", out};
    for (std::size_t i = 0; i + 1 < c.extra.size(); i += 2) {
      auto it = std::find(args.begin(), args.end(), c.extra[i]);
      if (it != args.end()) *(it + 1) = c.extra[i + 1];
      else args.insert(args.end(), {c.extra[i], c.extra[i + 1]});
    }
    const ProcessResult r = probe(args);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.message) << c.name;
    EXPECT_FALSE(std::ifstream(out).good()) << c.name;
  }
  // An encrypted file: no password, then a wrong one.
  if (have_program("qpdf")) {
    const std::string plain = dir.file("plain.pdf"), locked = dir.file("locked.pdf");
    write_file(plain, page);
    ASSERT_EQ(run_process({"qpdf", "--encrypt", "user", "owner", "256", "--", plain, locked}).status, 0);
    EXPECT_EQ(probe({locked, "--render", "1", "--out", out}).err,
              "pdfprobe: the document is protected by a password\n");
    EXPECT_EQ(probe({locked, "--render", "1", "--password", "nope", "--out", out}).err,
              "pdfprobe: the password is incorrect\n");
    EXPECT_FALSE(std::ifstream(out).good());
    EXPECT_EQ(probe({locked, "--render", "1", "--password", "user", "--dpi", "18", "--out", out}).status, 0);
  }
}

}  // namespace
