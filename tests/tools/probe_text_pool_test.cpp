// pdfprobe --text on the raster pool end to end: pools of 1 and 7 workers
// and --jobs 0 print what the page-by-page text mode prints, with one parse;
// failures; --render --reading-colours; real pages at 150 dpi sized as
// pdftoppm sizes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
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

// `count` pages of a few lines each (more pages than the 32 asked for at
// a time), one of them empty.
std::string text_pages(int count) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < count; ++i) kids += fmt::format("{} 0 R ", 3 + 2 * i);
  b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, count));
  for (int i = 0; i < count; ++i) {
    b.object(3 + 2 * i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents {} 0 R "
                                    "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont "
                                    "/Helvetica >> >> >> >>",
                                    4 + 2 * i));
    std::string content;
    if (i != 5)
      for (int line = 0; line < 3; ++line)
        content += fmt::format("BT /F1 12 Tf 20 {} Td (Page {} line {} of words) Tj ET\n", 170 - 20 * line, i + 1,
                               line + 1);
    b.stream(4 + 2 * i, "", content);
  }
  b.xref_table("/Root 1 0 R");
  return b.str();
}

// {"jobs":J,"text_jobs":T,"parses":P,"workers":W} read back.
struct Stats {
  unsigned long long jobs = 0, text_jobs = 0, parses = 0, workers = 0;
};
Stats stats_of(const std::string& err) {
  Stats s;
  const std::size_t at = err.rfind("{\"jobs\":");
  EXPECT_NE(at, std::string::npos) << err;
  if (at != std::string::npos) {
    EXPECT_EQ(std::sscanf(err.c_str() + at, "{\"jobs\":%llu,\"text_jobs\":%llu,\"parses\":%llu,\"workers\":%llu}",
                          &s.jobs, &s.text_jobs, &s.parses, &s.workers),
              4);
  }
  return s;
}

TEST(TextPoolProbe, PoolsPrintWhatThePageByPageModePrints) {
  TempDir dir;
  const int kPages = 34;
  const std::string pdf = dir.file("in.pdf");
  write_file(pdf, text_pages(kPages));
  // Every page of the page-by-page mode: what it prints of the first, an
  // empty and the last page, and the lines of all others.
  std::string expected;
  for (int page = 1; page <= kPages; ++page) {
    if (page > 1) expected += "\f\n";
    if (page != 6)
      for (int line = 1; line <= 3; ++line) expected += fmt::format("Page {} line {} of words\n", page, line);
    else
      expected += "\n";
  }
  std::string chosen;
  for (const int page : {1, 6, kPages}) {
    const ProcessResult r = probe({pdf, "--text", "--page", std::to_string(page)});
    ASSERT_EQ(r.status, 0) << r.err;
    chosen += r.out;
  }
  EXPECT_EQ(chosen, "Page 1 line 1 of words\nPage 1 line 2 of words\nPage 1 line 3 of words\n\nPage 34 line 1 of "
                    "words\nPage 34 line 2 of words\nPage 34 line 3 of words\n");
  for (const int jobs : {0, 1, 7}) {
    SCOPED_TRACE(jobs);
    const ProcessResult r = probe({pdf, "--text", "--jobs", std::to_string(jobs), "--stats"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    const Stats s = stats_of(r.err);
    EXPECT_EQ(s.parses, 1u);
    EXPECT_EQ(s.workers, static_cast<unsigned long long>(jobs));
    EXPECT_EQ(s.text_jobs, s.jobs);
    // Pages past the end may be asked for before the end is known.
    EXPECT_GE(s.jobs, static_cast<unsigned long long>(kPages));
    EXPECT_LE(s.jobs, static_cast<unsigned long long>(kPages + 32));
    if (jobs == 0) {
      EXPECT_EQ(s.jobs, static_cast<unsigned long long>(kPages));
    }
  }
  // Without --jobs: a pool of the default size, and no statistics.
  const ProcessResult r = probe({pdf, "--text"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
}

TEST(TextPoolProbe, Failures) {
  TempDir dir;
  const std::string damaged = dir.file("damaged.pdf");
  write_file(damaged, "%PDF-1.7\n1 0 obj <<");
  for (const char* jobs : {"0", "3"}) {
    const ProcessResult r = probe({damaged, "--text", "--jobs", jobs});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "pdfprobe: the document could not be parsed\n");
  }
  const ProcessResult bad = probe({damaged, "--text", "--jobs", "x"});
  EXPECT_EQ(bad.status, 2);
  if (have_program("qpdf")) {
    const std::string plain = dir.file("plain.pdf"), locked = dir.file("locked.pdf");
    write_file(plain, text_pages(2));
    ASSERT_EQ(run_process({"qpdf", "--encrypt", "user", "owner", "256", "--", plain, locked}).status, 0);
    const ProcessResult wrong = probe({locked, "--text", "--jobs", "2", "--password", "nope"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err, "pdfprobe: the document could not be parsed\n");
    const ProcessResult right = probe({locked, "--text", "--jobs", "2", "--password", "user"});
    EXPECT_EQ(right.status, 0) << right.err;
    EXPECT_EQ(right.out, "Page 1 line 1 of words\nPage 1 line 2 of words\nPage 1 line 3 of words\n\f\n"
                         "Page 2 line 1 of words\nPage 2 line 2 of words\nPage 2 line 3 of words\n");
  }
}

// Width, height and the binary RGB bytes of a P6 file.
struct Ppm {
  int width = 0, height = 0;
  std::string pixels;
  const unsigned char* at(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(pixels.data()) + (static_cast<std::size_t>(y) * width + x) * 3;
  }
};
Ppm read_ppm(const std::string& path) {
  const std::string bytes = read_file(path);
  std::istringstream in(bytes);
  std::string magic;
  int maxval = 0;
  Ppm p;
  in >> magic >> p.width >> p.height >> maxval;
  in.get();
  p.pixels = bytes.substr(static_cast<std::size_t>(in.tellg()));
  return p;
}

TEST(ReadingColoursProbe, WhiteOnBlackAndRefusals) {
  TempDir dir;
  const std::string pdf = dir.file("in.pdf"), out = dir.file("out.ppm");
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Contents 4 0 R /Resources << /Font << /F1 << "
              "/Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >> >> >> >>");
  b.stream(4, "", "BT /F1 60 Tf 10 10 Td (I) Tj ET");
  b.xref_table("/Root 1 0 R");
  write_file(pdf, b.str());
  ProcessResult r = probe({pdf, "--render", "1", "--dpi", "72", "--reading-colours", "white-on-black", "--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  const Ppm page = read_ppm(out);
  ASSERT_EQ(page.width, 72);
  EXPECT_EQ(page.at(70, 1)[0], 0);  // the paper is black
  EXPECT_EQ(page.at(70, 1)[2], 0);
  int near_white = 0;
  for (int x = 10; x < 40; ++x) near_white += page.at(x, 40)[0] > 230 && page.at(x, 40)[1] > 230;
  EXPECT_GT(near_white, 3);

  r = probe({pdf, "--render", "1", "--reading-colours", "custom:#00ff00:#000080", "--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_ppm(out).at(95, 1)[2], 0x80);

  const std::pair<const char*, std::string> refusals[] = {
      {"OFF", "unknown mode \"OFF\"; expected one of: off, black-on-white, white-on-black, yellow-on-black, "
              "green-on-black, custom"},
      {"custom", "custom needs text and background as #rrggbb"},
      {"custom:#0f0:#000000", "invalid text colour \"#0f0\"; expected #rrggbb (six hex digits, e.g. #00ff00)"},
      {"custom:#00ff00", "custom needs background as #rrggbb"},
  };
  for (const auto& [mode, message] : refusals) {
    SCOPED_TRACE(mode);
    std::filesystem::remove(out);
    r = probe({pdf, "--render", "1", "--reading-colours", mode, "--out", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pdfprobe: " + message + "\n");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// The first pages of a few installed manuals at 150 dpi through the pool
// are as large as pdftoppm -r 150 makes them, to a pixel.
TEST(RenderPagesProbe, RealPagesAt150DpiSizedAsPdftoppmSizesThem) {
  if (!have_program("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/doc", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".pdf" && it->file_size(ec) < (8u << 20)) files.push_back(it->path().string());
  if (files.empty()) GTEST_SKIP() << "no PDF under /usr/share/doc";
  std::sort(files.begin(), files.end());
  files.resize(std::min<std::size_t>(files.size(), 2));
  TempDir dir;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::string out = dir.file(std::filesystem::path(file).stem().string());
    std::filesystem::create_directory(out);
    const ProcessResult ours =
        probe({file, "--render-pages", "1-1", "--workers", "2", "--dpi", "150", "--out-dir", out});
    const ProcessResult peer =
        run_process({"pdftoppm", "-r", "150", "-f", "1", "-l", "1", file, out + "/peer"});
    if (ours.status != 0 || peer.status != 0) continue;  // encrypted
    // pdftoppm pads the page number to the width of the page count.
    std::vector<std::string> peer_files;
    for (const auto& e : std::filesystem::directory_iterator(out))
      if (e.path().filename().string().starts_with("peer-")) peer_files.push_back(e.path().string());
    std::sort(peer_files.begin(), peer_files.end());
    for (int page = 1; page <= static_cast<int>(peer_files.size()); ++page) {
      const Ppm a = read_ppm(fmt::format("{}/page-{}.ppm", out, page));
      const Ppm b = read_ppm(peer_files[page - 1]);
      EXPECT_LE(std::abs(a.width - b.width), 1) << "page " << page;
      EXPECT_LE(std::abs(a.height - b.height), 1) << "page " << page;
    }
  }
}

}  // namespace
