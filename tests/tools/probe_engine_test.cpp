// pdfprobe FILE --engine: the session as one JSON line, a revision as a
// second, open failures as one line on standard error with exit 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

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

TEST(ProbeEngine, PrintsTheSessionAndARevision) {
  TempDir dir;
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  b.xref_table("/Root 1 0 R");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
  b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  b.xref_table("/Root 1 0 R");
  testsupport::write_file(dir.file("two.pdf"), b.str());

  const ProcessResult r = probe({dir.file("two.pdf"), "--engine", "--revision", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto first = r.out.substr(0, r.out.find('\n'));
  EXPECT_TRUE(first.starts_with("{\"doc_id\": 1, \"pages\": 2, \"encrypted\": false, \"editable\": true, "
                                "\"not_editable\": null, \"copy\": true, \"print\": true, \"repairs\": [], "
                                "\"warnings\": [], \"notes\": [], \"signatures\": [], \"revisions\": 2, \"workers\": "))
      << first;
  EXPECT_TRUE(r.out.ends_with("\n{\"doc_id\": 2, \"name\": \"two (revision 1).pdf\", \"pages\": 1}\n")) << r.out;

  const ProcessResult bad = probe({dir.file("two.pdf"), "--engine", "--revision", "3"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "pdfprobe: the document has 2 revision(s)\n");
}

TEST(ProbeEngine, OpenFailuresPrintTheSentence) {
  TempDir dir;
  testsupport::write_file(dir.file("junk.pdf"), "this is not a PDF file at all");
  const ProcessResult r = probe({dir.file("junk.pdf"), "--engine"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("pdfprobe: the file is not a readable PDF: ")) << r.err;
  EXPECT_TRUE(r.out.empty());
}

}  // namespace
}  // namespace sarnitex
