// pdfprobe FILE --search / --region: matches with their text, view-space
// rectangles and page-space quadrilaterals on upright, turned and scaled
// pages; regions as rows of tab-separated cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace sarnitex {
namespace {

using testsupport::PdfBuilder;
using testsupport::ProcessResult;
using testsupport::TempDir;

ProcessResult probe(std::vector<std::string> args) {
  args.insert(args.begin(), testsupport::built_program("tests/tools/pdfprobe"));
  return testsupport::run_process(args);
}

// 'exam-' ends a line at (100, 700) in Helvetica 12 and 'ple' starts the
// next; below, a two-column table.
std::string text_pdf(const std::string& page_entries) {
  const std::string content =
      "BT /F1 12 Tf 100 700 Td (An exam-) Tj 0 -14 Td (ple of the text, ple ple) Tj ET "
      "BT /F1 12 Tf 100 600 Td (Name) Tj 200 0 Td (Age) Tj -200 -14 Td (Ann) Tj 200 0 Td (42) Tj ET";
  PdfBuilder b("%PDF-1.7\n");
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] " + page_entries +
                  " /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>");
  b.object(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  b.xref_table("/Root 1 0 R");
  return b.str();
}

// The numbers of the first array after `key` in a JSON line.
std::vector<double> numbers_after(const std::string& line, const std::string& key) {
  std::vector<double> out;
  std::size_t pos = line.find(key);
  if (pos == std::string::npos) return out;
  pos = line.find("[[", pos) + 2;
  const std::size_t end = line.find(']', pos);
  const char* p = line.c_str() + pos;
  while (p < line.c_str() + end) {
    char* next = nullptr;
    out.push_back(std::strtod(p, &next));
    p = next + 1;
  }
  return out;
}

TEST(ProbeSearch, HyphenatedWordWithRectsAndQuads) {
  TempDir dir;
  for (const char* entries : {"", "/Rotate 90", "/UserUnit 2"}) {
    testsupport::write_file(dir.file("in.pdf"), text_pdf(entries));
    const ProcessResult r = probe({dir.file("in.pdf"), "--search", "example", "--whole-words", "--quads"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << entries << r.out;
    EXPECT_NE(r.out.find("{\"page\":1,\"start\":3,\"end\":11,\"text\":\"exam-\\u000aple\",\"rects\":[["), std::string::npos)
        << r.out;
    // The first line's quadrilateral covers 'exam-' where it was written:
    // from x 118.012 (after "An "), between the descender and the ascender
    // of a 12-point line at y 700.
    const std::vector<double> q = numbers_after(r.out, "\"quads\"");
    ASSERT_EQ(q.size(), 8u) << r.out;
    const double xs[] = {q[0], q[2], q[4], q[6]}, ys[] = {q[1], q[3], q[5], q[7]};
    EXPECT_NEAR(*std::min_element(xs, xs + 4), 118.012, 0.5) << entries;
    EXPECT_NEAR(*std::max_element(xs, xs + 4), 151.348, 0.5) << entries;
    EXPECT_NEAR(*std::min_element(ys, ys + 4), 697.6, 0.5) << entries;
    EXPECT_NEAR(*std::max_element(ys, ys + 4), 709.6, 0.5) << entries;
  }
}

TEST(ProbeSearch, LimitCaseAndRegion) {
  TempDir dir;
  testsupport::write_file(dir.file("in.pdf"), text_pdf(""));
  ProcessResult r = probe({dir.file("in.pdf"), "--search", "PLE", "--limit", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
  r = probe({dir.file("in.pdf"), "--search", "PLE", "--case"});
  EXPECT_EQ(r.out, "");
  r = probe({dir.file("in.pdf"), "--region", "0,150,600,250", "--page", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Name\tAge\nAnn\t42\n");
  r = probe({dir.file("in.pdf"), "--region", "0,150,600", "--page", "1"});
  EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace sarnitex
