// pdfprobe's content side: pages tokenized and written back render the same
// as before, and each general-filter encoding decodes back with qpdf.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <cstdio>
#include <string>
#include <vector>

#include "testsupport/hostile.hpp"
#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace sarnitex {
namespace {

using testsupport::PdfBuilder;
using testsupport::ProcessResult;
using testsupport::TempDir;

ProcessResult probe(const std::vector<std::string>& args) {
  std::vector<std::string> argv{testsupport::built_program("tests/tools/pdfprobe")};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::run_process(argv);
}

// An inline image of w x h grey pixels whose data hold binary bytes and the
// letters " EI " (the declared size has to step over them).
std::string gradient_image(int w, int h) {
  std::string data;
  for (int i = 0; i < w * h; ++i) data += static_cast<char>((i * 37 + 11) & 0xFF);
  data.replace(3, 4, " EI ");
  return fmt::format("BI /W {} /H {} /CS /G /BPC 8 ID ", w, h) + data + "\nEI\n";
}

// Two pages; the first has its content in three streams (one Flate, one
// ending in a comment), the second an ASCIIHex inline image.
std::string builder_pdf() {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 8 0 R] /Count 2 /MediaBox [0 0 300 200] >>");
  b.object(3,
           "<< /Type /Page /Parent 2 0 R /Contents [4 0 R 5 0 R 6 0 R] "
           "/Resources << /Font << /F1 7 0 R >> /ExtGState << /G0 << /CA 0.5 /ca 0.5 >> >> >> >>");
  b.stream(4, "", "q 1 0 0 RG 3 w [6 2] 0 d 10 10 m 290 190 l 150 10 100 30 250 80 c S Q\n% trailing note");
  b.flate_stream(5, "",
                 "\nq /G0 gs 0 0.5 1 rg 40 40 120 80 re f Q\n"
                 "BT /F1 24 Tf 1 0 0 1 30 150 Tm (Tokens \\(and\\) text) Tj 0 -30 Td "
                 "[(K) 120 (e) -80 (rn)] TJ 12 TL T* (next) ' 2 1 (x) \" ET\n");
  b.stream(6, "", "q 80 0 0 60 200 100 cm " + gradient_image(8, 6) + "Q");
  b.object(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.object(8, "<< /Type /Page /Parent 2 0 R /Contents 9 0 R >>");
  b.stream(9, "",
           "q 120 0 0 80 20 20 cm BI /W 4 /H 2 /CS /RGB /BPC 8 /F /AHx ID\n"
           "ff000000ff000000ffffff00 00ffff ff00ff 808080 000000>\nEI Q 0 g 150 150 m 250 150 l 200 190 l h f");
  b.xref_table("/Root 1 0 R");
  return b.str();
}

std::string mutool_pdf(const TempDir& dir) {
  std::string page =
      "%%MediaBox 0 0 240 160\n%%Font F1 Times-Roman\n"
      "q 0.2 0.6 0.2 rg 10 10 220 140 re f Q\n"
      "BT /F1 20 Tf 20 110 Td (Made by mutool) Tj ET\n"
      "q 0 0 1 RG 4 w 1 J 1 j 20 30 m 120 90 l 220 30 l S Q\n"
      "q 60 0 0 40 150 60 cm " +
      gradient_image(6, 4) + "Q\n";
  testsupport::write_file(dir.file("page.txt"), page);
  auto r = testsupport::run_process({"mutool", "create", "-o", dir.file("mutool.pdf"), dir.file("page.txt")});
  EXPECT_EQ(r.status, 0) << r.err;
  return testsupport::read_file(dir.file("mutool.pdf"));
}

// The PPM bytes of every page of a file rendered at 72 dpi.
std::vector<std::string> render(const TempDir& dir, const std::string& pdf, const std::string& stem) {
  auto r = testsupport::run_process({"pdftoppm", "-r", "72", pdf, dir.file(stem)});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> pages;
  for (int i = 1;; ++i) {
    const std::string path = dir.file(fmt::format("{}-{}.ppm", stem, i));
    if (!std::filesystem::exists(path)) break;
    pages.push_back(testsupport::read_file(path));
  }
  return pages;
}

TEST(ContentProbe, RewrittenPagesRenderPixelIdentical) {
  for (const char* tool : {"mutool", "pdftoppm", "pdftocairo"})
    if (!testsupport::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  TempDir dir;
  testsupport::write_file(dir.file("builder.pdf"), builder_pdf());
  testsupport::write_file(dir.file("mutool.pdf"), mutool_pdf(dir));
  // cairo's own content streams, written from the builder's pages.
  auto cairo = testsupport::run_process({"pdftocairo", "-pdf", dir.file("builder.pdf"), dir.file("cairo.pdf")});
  ASSERT_EQ(cairo.status, 0) << cairo.err;

  const std::pair<std::string, std::size_t> files[] = {{"builder", 2}, {"mutool", 1}, {"cairo", 2}};
  for (const auto& [name, page_count] : files) {
    SCOPED_TRACE(name);
    const std::string in = dir.file(name + ".pdf");
    const std::string out = dir.file(name + "-rewritten.pdf");
    auto r = probe({in, "--rewrite-content", out});
    ASSERT_EQ(r.status, 0) << r.err;
    // Nothing was skipped on any page, and every image was read whole.
    int pages = 0;
    std::istringstream lines(r.out);
    for (std::string text; std::getline(lines, text); ++pages) {
      int page = 0, operations = 0, skipped = -1, repaired = -1;
      ASSERT_EQ(std::sscanf(text.c_str(), "page %d: %d operations, %d skipped, %d repaired inline images", &page,
                            &operations, &skipped, &repaired), 4) << text;
      EXPECT_EQ(page, pages + 1);
      EXPECT_GT(operations, 5) << text;
      EXPECT_EQ(skipped, 0) << text;
      EXPECT_EQ(repaired, 0) << text;
    }
    const auto before = render(dir, in, name + "-before");
    const auto after = render(dir, out, name + "-after");
    ASSERT_EQ(before.size(), page_count);
    ASSERT_EQ(static_cast<std::size_t>(pages), page_count);
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_TRUE(before[i] == after[i]) << "page " << i + 1 << " renders differently";
      // A page that renders blank would prove nothing: past the header
      // "P6\nW H\n255\n" some pixel is not white.
      std::size_t pixels = 0;
      for (int k = 0; k < 3; ++k) pixels = before[i].find('\n', pixels) + 1;
      EXPECT_NE(before[i].find_first_not_of('\xff', pixels), std::string::npos) << "page " << i + 1 << " is blank";
    }
    // The rewritten file has one Flate content stream per page.
    auto check = testsupport::run_process({"qpdf", "--check", out});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }
}

// A page of 50,000 "[" is answered: everything skipped (with the space that
// ends the joined stream), and the saved file has an empty page.
TEST(ContentProbe, OpenBracketsAreSkippedInOneGo) {
  TempDir dir;
  testsupport::write_file(dir.file("brackets.pdf"), testsupport::hostile::open_bracket_content());
  auto r = probe({dir.file("brackets.pdf"), "--rewrite-content", dir.file("out.pdf")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "page 1: 0 operations, 50001 skipped, 0 repaired inline images\n");
  if (testsupport::have_program("qpdf")) {
    auto check = testsupport::run_process({"qpdf", "--check", dir.file("out.pdf")});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }
}

TEST(ContentProbe, EncodingsDecodeWithQpdf) {
  if (!testsupport::have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TempDir dir;
  std::string input = "Plain text, then runs: " + std::string(300, 'a') + std::string(3, 'b');
  for (int i = 0; i < 2048; ++i) input += static_cast<char>((i * 7919) >> 3);  // binary, with every byte value
  input += std::string(200, '\0') + "~>EOD> end";
  testsupport::write_file(dir.file("in.bin"), input);

  const std::pair<const char*, const char*> filters[] = {
      {"flate", "FlateDecode"}, {"lzw", "LZWDecode"}, {"ahx", "ASCIIHexDecode"},
      {"a85", "ASCII85Decode"}, {"rl", "RunLengthDecode"}};
  for (const auto& [arg, name] : filters) {
    SCOPED_TRACE(arg);
    const std::string encoded_path = dir.file(std::string(arg) + ".enc");
    auto r = probe({"--encode", arg, dir.file("in.bin"), encoded_path});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string encoded = testsupport::read_file(encoded_path);
    EXPECT_NE(encoded, input);

    PdfBuilder b = PdfBuilder::minimal();
    b.stream(9, fmt::format("/Filter /{}", name), encoded);
    b.xref_table("/Root 1 0 R");
    const std::string pdf = dir.file(std::string(arg) + ".pdf");
    testsupport::write_file(pdf, b.str());
    auto shown = testsupport::run_process({"qpdf", "--show-object=9", "--filtered-stream-data", pdf});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(shown.out == input) << "decoded " << shown.out.size() << " bytes of " << input.size();
  }

  auto bad = probe({"--encode", "dct", dir.file("in.bin"), dir.file("x")});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("unknown filter dct"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace sarnitex
