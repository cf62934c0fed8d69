// pdfprobe --colours, --function and --icc: the colours of pages built
// here, and ICC conversions checked against transicc.
#include <gtest/gtest.h>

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
                       "<< /ColorSpace << /Cal [/CalRGB << >>] "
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
        if (!p.lab) EXPECT_LE(std::abs(bytes[k] - want), 2) << p.name << " " << r.out;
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

}  // namespace
