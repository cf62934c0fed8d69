// pdfprobe --colours, --function and --icc: the colours of pages built
// here, and ICC conversions checked against transicc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "maldrin_interpret/icc.hpp"
#include "maldrin_interpret/test_profiles.hpp"
#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace {

namespace mi = sarnitex::maldrin_interpret;
using sarnitex::testsupport::built_program;
using sarnitex::testsupport::have_program;
using sarnitex::testsupport::PdfBuilder;
using sarnitex::testsupport::ProcessOptions;
using sarnitex::testsupport::ProcessResult;
using sarnitex::testsupport::run_process;
using sarnitex::testsupport::TempDir;
using sarnitex::testsupport::write_file;

ProcessResult probe(std::vector<std::string> args) {
  args.insert(args.begin(), built_program("tests/tools/pdfprobe"));
  return run_process(args);
}

// One page whose content is `content`, with the resources given.
std::string one_page(const std::string& resources, const std::string& content,
                     const std::vector<std::pair<int, std::string>>& extra = {}) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources " + resources +
                  " /Contents 4 0 R >>");
  b.flate_stream(4, "", content);
  for (const auto& [n, body] : extra) b.object(n, body);
  b.xref_table("/Root 1 0 R");
  return b.data();
}

TEST(ColourProbe, ColourOperatorsOfAPage) {
  TempDir dir;
  const std::string path = dir.file("colours.pdf");
  write_file(path, one_page(
                       "<< /ColorSpace << /Cal [/CalRGB << /WhitePoint [0.9505 1 1.089] /Matrix [0.4124 0.2126 0.0193 0.3576 "
                       "0.7152 0.1192 0.1805 0.0722 0.9505] >>] "
                       "/Lab [/Lab << /WhitePoint [0.9505 1 1.089] >>] /Idx [/Indexed /DeviceRGB 1 <FF0000>] "
                       "/Spot [/Separation /Spot /DeviceRGB 10 0 R] /Broken [/Separation /Spot /DeviceGray] "
                       "/None [/Separation /None /DeviceGray 10 0 R] /N2 [/DeviceN [/A /B] /DeviceGray 11 0 R] "
                       "/P [/Pattern /DeviceGray] /DefaultGray [/CalGray << /WhitePoint [0.9505 1 1.089] >>] >> >>",
                       "0.5 g 1 0 0.5 rg q 0 0 0 1 K /Cal cs 1 1 1 sc Q 0.25 G\n"
                       "/Lab CS 100 0 0 SC /Idx cs 0 sc 1 sc /Spot cs 0.25 scn /Broken CS 0.5 SCN\n"
                       "/None cs 1 scn /N2 cs 0.3 0.6 scn /P cs 0.5 /Pat scn /DeviceGray cs 0.5 sc /Nope cs\n",
                       {{10, "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0 0] /N 1 >>"},
                        {11, "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>"}}));
  const ProcessResult r = probe({path, "--colours", "--page", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string expected =
      "0 g DeviceGray 0.5 -> #808080ff\n"
      "1 rg DeviceRGB 1 0 0.5 -> #ff0080ff\n"
      "2 K DeviceCMYK 0 0 0 1 -> #231f20ff\n"
      "3 cs CalRGB 0 0 0 -> #000000ff\n"
      "4 sc CalRGB 1 1 1 -> #ffffffff\n"
      "5 G DeviceGray 0.25 -> #404040ff\n"
      "6 CS Lab 0 0 0 -> #000000ff\n"
      "7 SC Lab 100 0 0 -> #ffffffff\n"
      "8 cs Indexed(DeviceRGB) 0 -> #ff0000ff\n"
      "9 sc Indexed(DeviceRGB) 0 -> #ff0000ff\n"
      "10 sc Indexed(DeviceRGB) 1 -> #000000ff\n"
      "11 cs Separation(DeviceRGB) 1 -> #000000ff\n"
      "12 scn Separation(DeviceRGB) 0.25 -> #bfbfbfff\n"
      "13 CS Separation(DeviceGray) 1 -> #000000ff fallback\n"
      "14 SCN Separation(DeviceGray) 0.5 -> #000000ff fallback\n"
      "15 cs Separation(DeviceGray) 1 -> #00000000\n"
      "16 scn Separation(DeviceGray) 1 -> #00000000\n"
      "17 cs DeviceN/2(DeviceGray) 1 1 -> #ffffffff\n"
      "18 scn DeviceN/2(DeviceGray) 0.3 0.6 -> #4d4d4dff\n"
      "19 cs Pattern(DeviceGray) 0 -> #000000ff\n"
      "20 scn Pattern(DeviceGray) 0.5 -> #808080ff\n"
      "21 cs CalGray 0 -> #000000ff\n"
      "22 sc CalGray 0.5 -> #c2c2c2ff\n"
      "23 cs none\n";
  EXPECT_EQ(r.out, expected);

  EXPECT_NE(probe({path, "--colours", "--page", "2"}).status, 0);
}

TEST(ColourProbe, Functions) {
  TempDir dir;
  const std::string path = dir.file("functions.pdf");
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object(5, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1 2] /N 2 >>");
  b.stream(6, "/FunctionType 4 /Domain [0 10 0 10]", "{ 2 copy add 3 1 roll mul }");
  b.stream(7, "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8", std::string("\x00\xff", 2));
  b.object(8, "<< /FunctionType 3 /Domain [0 1] /Functions [8 0 R] /Encode [0 1] >>");
  b.xref_table("/Root 1 0 R");
  write_file(path, b.data());
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"5", "0.5"}, "0.25 0.5\n"},
      {{"6", "2", "3"}, "5 6\n"},
      {{"6", "2"}, "nothing\n"},
      {{"7", "0.25"}, "0.25\n"},
      {{"8", "0.5"}, "nothing\n"},
      {{"99", "0.5"}, "nothing\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {path, "--function"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = probe(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
}

// transicc's sRGB values (0..255) for the components, given in its own
// units.
std::vector<double> transicc(const std::string& profile, const std::vector<double>& input) {
  std::string line;
  for (double v : input) line += std::to_string(v) + " ";
  ProcessOptions options;
  options.stdin_data = line + "\n";
  const ProcessResult r = run_process({"transicc", "-v0", "-t0", "-i" + profile}, options);
  std::vector<double> out;
  std::istringstream last(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1));
  double v;
  while (last >> v) out.push_back(v);
  return out;
}

std::vector<int> hex_after(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label + " #");
  if (at == std::string::npos) return {};
  const std::string hex = text.substr(at + label.size() + 2, 6);
  return {std::stoi(hex.substr(0, 2), nullptr, 16), std::stoi(hex.substr(2, 2), nullptr, 16),
          std::stoi(hex.substr(4, 2), nullptr, 16)};
}

TEST(ColourProbe, IccAgreesWithTransicc) {
  if (!have_program("transicc")) GTEST_SKIP() << "transicc is not installed";
  TempDir dir;
  struct Profile {
    std::string name;
    std::string bytes;
    double scale;  // transicc's unit for a component of 1
    bool lab;
  } profiles[] = {
      {"gray", mi::testing::gray_profile(), 255, false},
      {"rgb", mi::testing::rgb_profile(), 255, false},
      {"cmyk", std::string(sarnitex::support::as_chars(mi::builtin_cmyk_profile_data())), 100, false},
      {"lab", mi::testing::lab_profile(), 0, true},
  };
  const std::vector<double> levels = {0, 0.1, 0.25, 0.5, 0.62, 0.8, 1};
  for (const auto& p : profiles) {
    const std::string path = dir.file(p.name + ".icc");
    write_file(path, p.bytes);
    const std::size_t n = p.name == "gray" ? 1 : p.name == "cmyk" ? 4 : 3;
    for (std::size_t i = 0; i < levels.size(); ++i) {
      std::vector<double> c(n);
      for (std::size_t k = 0; k < n; ++k) c[k] = levels[(i + 2 * k) % levels.size()];
      std::vector<std::string> args = {"--icc", path};
      for (double v : c) args.push_back(std::to_string(v));
      const ProcessResult r = probe(args);
      ASSERT_EQ(r.status, 0) << r.err;
      std::vector<double> input;
      for (std::size_t k = 0; k < n; ++k)
        input.push_back(p.lab ? (k == 0 ? c[k] * 100 : c[k] * 255 - 128) : c[k] * p.scale);
      const std::vector<double> expected = transicc(path, input);
      ASSERT_EQ(expected.size(), 3u) << p.name;
      const std::vector<int> bytes = hex_after(r.out, "bytes"), floats = hex_after(r.out, "float");
      ASSERT_EQ(floats.size(), 3u) << p.name << ": " << r.out;
      for (int k = 0; k < 3; ++k) {
        const double want = std::clamp(std::round(expected[k]), 0.0, 255.0);
        EXPECT_LE(std::abs(floats[k] - want), 1) << p.name << " " << r.out;
        if (!p.lab) { EXPECT_LE(std::abs(bytes[k] - want), 2) << p.name << " " << r.out; }
      }
    }
  }
  // A profile declaring itself sRGB, and data that is no profile.
  write_file(dir.file("srgb.icc"), mi::testing::srgb_model_profile());
  EXPECT_EQ(probe({"--icc", dir.file("srgb.icc"), "0", "0", "0"}).out, "srgb\n");
  EXPECT_EQ(probe({"--icc", dir.file("rgb.icc"), "0", "0"}).out, "unusable\n");
  write_file(dir.file("junk.icc"), std::string(300, 'j'));
  EXPECT_EQ(probe({"--icc", dir.file("junk.icc"), "0", "0", "0"}).out, "unusable\n");
}

// A PPM file's size and pixels.
struct Ppm {
  int width = 0, height = 0;
  std::string pixels;
};

Ppm read_ppm(const std::string& bytes) {
  Ppm p;
  std::size_t pos = 0;
  std::vector<std::string> tokens;
  while (tokens.size() < 4 && pos < bytes.size()) {
    while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    if (pos < bytes.size() && bytes[pos] == '#') {
      pos = bytes.find('\n', pos);
      continue;
    }
    const std::size_t start = pos;
    while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    tokens.push_back(bytes.substr(start, pos - start));
  }
  if (tokens.size() < 4 || tokens[0] != "P6") return p;
  p.width = std::stoi(tokens[1]);
  p.height = std::stoi(tokens[2]);
  p.pixels = bytes.substr(pos + 1);
  return p;
}

// The largest channel difference between a patch line's colour and a
// rendering's pixel at the patch's centre.
int difference(const std::string& line, const Ppm& image) {
  const std::size_t hash = line.find("-> #");
  const std::size_t patch = line.find(" patch ");
  std::istringstream where(line.substr(patch + 7));
  int index = 0, x = 0, y = 0;
  where >> index >> x >> y;
  const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 3;
  int worst = 0;
  for (int k = 0; k < 3; ++k) {
    const int ours = std::stoi(line.substr(hash + 4 + 2 * k, 2), nullptr, 16);
    const int theirs = static_cast<unsigned char>(image.pixels.at(at + k));
    worst = std::max(worst, std::abs(ours - theirs));
  }
  return worst;
}

TEST(ColourProbe, PatchesAgreeWithDebianRenderers) {
  if (!have_program("pdftoppm") || !have_program("gs")) GTEST_SKIP() << "pdftoppm or gs is not installed";
  TempDir dir;
  std::string content;
  const double levels[] = {0, 0.25, 0.5, 0.75, 1};
  for (double c : levels)
    for (double m : levels)
      for (double y : levels)
        for (double k : levels) content += std::to_string(c) + " " + std::to_string(m) + " " + std::to_string(y) + " " +
                                           std::to_string(k) + " k\n";
  for (double g : {0.0, 0.1, 0.33, 0.5, 0.77, 1.0})
    content += std::to_string(g) + " g " + std::to_string(g) + " " + std::to_string(1 - g) + " " +
               std::to_string(g / 2) + " rg\n";
  content +=
      "/Sep cs 0.3 scn 0.7 scn 1 scn /DN cs 0.2 0.5 scn 0.8 0.1 scn /Idx cs 0 scn 1 scn 2 scn\n"
      "/Cal cs 0.2 0.5 0.8 scn 0.9 0.1 0.3 scn /CG cs 0.3 scn 0.8 scn\n"
      "/Icc cs 0.2 0.5 0.8 scn 0.9 0.1 0.3 scn /IccK cs 0.1 0.5 0.2 0 scn 0.7 0.2 0.1 0.3 scn\n";
  const std::string rgb = mi::testing::rgb_profile();
  const std::string cmyk(sarnitex::support::as_chars(mi::builtin_cmyk_profile_data()));
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /CropBox [10 10 200 200] /Rotate 90 /Resources "
           "<< /ColorSpace << /Sep [/Separation /Spot /DeviceCMYK 5 0 R] /DN [/DeviceN [/A /B] /DeviceRGB 6 0 R] "
           "/Idx [/Indexed /DeviceRGB 2 <FF000000FF80204060>] "
           "/Cal [/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 2.2] /Matrix [0.4124 0.2126 0.0193 "
           "0.3576 0.7152 0.1192 0.1805 0.0722 0.9505] >>] "
           "/CG [/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 2.2 >>] /Icc [/ICCBased 7 0 R] "
           "/IccK [/ICCBased 8 0 R] >> >> /Contents 4 0 R >>");
  b.flate_stream(4, "", content);
  b.object(5, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0.1 0.9 0.2 0.05] /N 1 >>");
  b.stream(6, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ exch 0.5 mul exch dup 0.3 mul }");
  b.stream(7, "/N 3", rgb);
  b.stream(8, "/N 4", cmyk);
  b.xref_table("/Root 1 0 R");
  write_file(dir.file("in.pdf"), b.data());

  const ProcessResult r = probe({dir.file("in.pdf"), "--colours", "--page", "1", "--patches", dir.file("patches.pdf")});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(run_process({"pdftoppm", "-r", "72", "-singlefile", dir.file("patches.pdf"), dir.file("poppler")}).status, 0);
  ASSERT_EQ(run_process({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=ppmraw", "-r72",
                         "-sOutputFile=" + dir.file("gs.ppm"), dir.file("patches.pdf")})
                .status,
            0);
  const Ppm poppler = read_ppm(sarnitex::testsupport::read_file(dir.file("poppler.ppm")));
  const Ppm ghostscript = read_ppm(sarnitex::testsupport::read_file(dir.file("gs.ppm")));
  ASSERT_EQ(poppler.width, 64 * 8);
  ASSERT_EQ(ghostscript.width, poppler.width);
  ASSERT_EQ(ghostscript.height, poppler.height);

  std::vector<int> cmyk_near;
  int lines = 0, others = 0, others_close = 0;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    ASSERT_NE(line.find(" patch "), std::string::npos) << line;
    ++lines;
    const int a = difference(line, poppler), g = difference(line, ghostscript);
    const std::string space = line.substr(line.find(' ', line.find(' ') + 1) + 1);
    if (space.starts_with("DeviceGray") || space.starts_with("DeviceRGB")) {
      EXPECT_LE(std::max(a, g), 1) << line;
    } else if (space.starts_with("DeviceCMYK")) {
      cmyk_near.push_back(std::min(a, g));
    } else {
      // The peers' own disagreement on this patch, plus two.
      const std::size_t p = line.find(" patch ");
      std::istringstream where(line.substr(p + 7));
      int index = 0, x = 0, y = 0;
      where >> index >> x >> y;
      const std::size_t at = (static_cast<std::size_t>(y) * poppler.width + x) * 3;
      int peers = 0;
      for (int k = 0; k < 3; ++k)
        peers = std::max(peers, std::abs(static_cast<unsigned char>(poppler.pixels[at + k]) -
                                         static_cast<unsigned char>(ghostscript.pixels[at + k])));
      ++others;
      if (std::min(a, g) <= peers + 2) ++others_close;
    }
  }
  EXPECT_EQ(lines, 625 + 12 + 23);
  ASSERT_EQ(cmyk_near.size(), 625u);
  std::sort(cmyk_near.begin(), cmyk_near.end());
  double mean = 0;
  for (int d : cmyk_near) mean += d;
  mean /= static_cast<double>(cmyk_near.size());
  EXPECT_LE(mean, 2.0);
  EXPECT_LE(cmyk_near[cmyk_near.size() * 95 / 100], 4);
  EXPECT_GE(others_close * 100, others * 95) << others_close << " of " << others;
}

}  // namespace
