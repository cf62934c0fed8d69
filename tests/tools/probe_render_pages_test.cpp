// pdfprobe --render-pages end to end: pages through pools of 0, 2 and 4
// workers equal --render's files byte for byte; a missing page, a wrong
// password, a damaged file and a bad range fail with --render's messages.
#include <gtest/gtest.h>

#include <filesystem>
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

// Three pages of different drawings.
std::string three_pages() {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 >>");
  const char* contents[] = {"1 0 0 rg 20 20 100 60 re f", "0 0 1 RG 5 w 10 10 m 190 140 l S",
                            "BT /F1 20 Tf 10 60 Td (Third) Tj ET"};
  for (int i = 0; i < 3; ++i) {
    b.object(3 + 2 * i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 150] /Contents {} 0 R "
                                    "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont "
                                    "/Helvetica >> >> >> >>",
                                    4 + 2 * i));
    b.stream(4 + 2 * i, "", contents[i]);
  }
  b.xref_table("/Root 1 0 R");
  return b.str();
}

TEST(RenderPagesProbe, PoolsOfAnySizeWriteTheSingleRenders) {
  TempDir dir;
  const std::string pdf = dir.file("in.pdf");
  write_file(pdf, three_pages());
  std::vector<std::string> single;
  for (int page = 1; page <= 3; ++page) {
    const std::string out = dir.file(fmt::format("single-{}.ppm", page));
    const ProcessResult r = probe({pdf, "--render", std::to_string(page), "--dpi", "150", "--out", out});
    ASSERT_EQ(r.status, 0) << r.err;
    single.push_back(read_file(out));
  }
  for (const int workers : {0, 2, 4}) {
    SCOPED_TRACE(workers);
    const std::string out = dir.file(fmt::format("w{}", workers));
    std::filesystem::create_directory(out);
    const ProcessResult r = probe({pdf, "--render-pages", "1-3", "--workers", std::to_string(workers), "--dpi", "150",
                                   "--out-dir", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    for (int page = 1; page <= 3; ++page)
      EXPECT_EQ(read_file(fmt::format("{}/page-{}.ppm", out, page)), single[page - 1]) << "page " << page;
  }
}

TEST(RenderPagesProbe, Failures) {
  TempDir dir;
  const std::string pdf = dir.file("in.pdf"), damaged = dir.file("damaged.pdf");
  write_file(pdf, three_pages());
  write_file(damaged, "%PDF-1.7\n1 0 obj <<");
  // Pages that exist are written; the missing one fails the run.
  ProcessResult r = probe({pdf, "--render-pages", "3-4", "--workers", "2", "--out-dir", dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pdfprobe: page 4 does not exist\n");
  EXPECT_TRUE(std::filesystem::exists(dir.file("page-3.ppm")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("page-4.ppm")));

  r = probe({damaged, "--render-pages", "1-2", "--workers", "2", "--out-dir", dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, probe({damaged, "--render", "1", "--out", dir.file("x.ppm")}).err);
  EXPECT_TRUE(r.err.starts_with("pdfprobe: the file is not a readable PDF: ")) << r.err;

  r = probe({pdf, "--render-pages", "2-1", "--workers", "1", "--out-dir", dir.path()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "pdfprobe: --render-pages needs pages A-B from 1, A not after B\n");

  if (!have_program("qpdf")) GTEST_SKIP() << "qpdf makes the encrypted file";
  const std::string locked = dir.file("locked.pdf");
  ASSERT_EQ(run_process({"qpdf", "--encrypt", "user", "owner", "256", "--", pdf, locked}).status, 0);
  r = probe({locked, "--render-pages", "1-3", "--workers", "2", "--password", "wrong", "--out-dir", dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pdfprobe: the password is incorrect\n");
  const std::string out = dir.file("locked");
  std::filesystem::create_directory(out);
  r = probe({locked, "--render-pages", "1-3", "--workers", "2", "--password", "user", "--out-dir", out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(out + "/page-2.ppm"));
}

}  // namespace
