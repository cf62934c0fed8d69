// pdfprobe --reader maldrin on files built here, damaged on purpose, and on
// object-stream variants written by qpdf.
#include <gtest/gtest.h>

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
using sarnitex::testsupport::XrefEntry;

ProcessResult probe(const std::string& path) {
  return run_process({built_program("tests/tools/pdfprobe"), path, "--reader", "maldrin"});
}

std::string counts(std::size_t objects, std::size_t unreadable) {
  return "{\"objects\": " + std::to_string(objects) + ", \"unreadable\": " + std::to_string(unreadable) + "}\n";
}

TEST(MaldrinProbe, ResolvesEveryObjectOfFilesBuiltHere) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({"minimal", PdfBuilder::minimal(2).str(), counts(6, 0)});
  {
    // Offsets in the table that point into the middle of objects: the first
    // miss rebuilds the table and every object is still found.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R >>");
    b.object(4, "(four)");
    sarnitex::testsupport::XrefTableOptions o;
    for (std::uint64_t n = 1; n <= 4; ++n) o.replace[n] = XrefEntry::in_use(n, b.entry(n)->field2 + 2);
    b.xref_table("/Root 1 0 R", o);
    const std::string s = b.str();
    cases.push_back({"shifted offsets", s, counts(4, 0)});
  }
  {
    // An object whose array never closes: unreadable before and after the
    // rebuild; the others are fine.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.object(3, "[1 2 (unclosed");
    b.xref_table("/Root 1 0 R");
    cases.push_back({"broken body", b.str(), counts(3, 1)});
  }
  {
    // No cross-reference data at all: objects are found by scanning.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.object(7, "7 0 R");  // refers to itself
    cases.push_back({"no table", b.str(), counts(3, 1)});
  }
  {
    // An object stream of our own (flate, no predictor) listed by a
    // cross-reference stream with PNG rows.
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object_stream(5, {{2, "<< /Type /Pages /Kids [] /Count 0 >>"}, {3, "(three)"}, {4, "3 0 R"}});
    sarnitex::testsupport::XrefStreamOptions o;
    o.predictor = true;
    b.xref_stream(6, "/Root 1 0 R", o);
    cases.push_back({"object stream", b.str(), counts(6, 0)});
  }
  cases.push_back({"not a pdf", "hello, world\n", counts(0, 0)});
  cases.push_back({"empty", "", counts(0, 0)});
  for (const auto& c : cases) {
    const std::string path = dir.file(std::string(c.name) + ".pdf");
    write_file(path, c.bytes);
    ProcessResult r = probe(path);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.expected) << c.name;
  }
}

TEST(MaldrinProbe, QpdfObjectStreamsAndTheirObjectCount) {
  if (!have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TempDir dir;
  const std::string plain = dir.file("plain.pdf");
  write_file(plain, PdfBuilder::minimal(5).str());
  for (const char* mode : {"--object-streams=generate", "--object-streams=preserve"}) {
    const std::string out = dir.file("out.pdf");
    ProcessResult q = run_process({"qpdf", mode, "--compress-streams=y", plain, out});
    ASSERT_EQ(q.status, 0) << q.err;
    ProcessResult xref = run_process({"qpdf", "--show-xref", out});
    std::size_t listed = 0;
    for (std::size_t at = xref.out.find('\n'); at != std::string::npos; at = xref.out.find('\n', at + 1)) ++listed;
    ProcessResult r = probe(out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, counts(listed, 0)) << mode;
  }
}

TEST(MaldrinProbe, AMissingFileIsReported) {
  TempDir dir;
  ProcessResult r = probe(dir.file("absent.pdf"));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "pdfprobe: cannot read " + dir.file("absent.pdf") + "\n");
}

}  // namespace
