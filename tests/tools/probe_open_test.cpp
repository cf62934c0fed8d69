// pdfprobe FILE --open: the report as JSON, load errors as one line with
// exit 1.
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

TEST(ProbeOpen, PrintsTheReport) {
  TempDir dir;
  PdfBuilder b("%PDF-1.4\n");
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.3 842] >>");
  b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [10 10 300 400] /Rotate 90 >>");
  b.xref_table("/Root 1 0 R");
  testsupport::write_file(dir.file("in.pdf"), b.str());
  const ProcessResult r = probe({dir.file("in.pdf"), "--open"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fmt::format("{{\"version\": \"1.4\", \"file_size\": {}, \"pages\": ["
                               "{{\"label\": \"1\", \"box\": [0, 0, 595.3, 842], \"width\": 595.3, \"height\": 842, "
                               "\"rotation\": 0}}, "
                               "{{\"label\": \"2\", \"box\": [10, 10, 300, 400], \"width\": 390, \"height\": 290, "
                               "\"rotation\": 90}}], \"notices\": []}}\n",
                               b.str().size()));
  EXPECT_EQ(r.err, "");
}

TEST(ProbeOpen, LoadErrorsAreOneLineAndExitOne) {
  TempDir dir;
  testsupport::write_file(dir.file("text.pdf"), "not a PDF at all\n");
  ProcessResult r = probe({dir.file("text.pdf"), "--open"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "pdfprobe: the file is not a readable PDF: no readable page tree or cross-reference data was found\n");

  if (!testsupport::have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  testsupport::write_file(dir.file("plain.pdf"), PdfBuilder::minimal(1).str());
  ASSERT_EQ(testsupport::run_process({"qpdf", "--encrypt", "user", "owner", "256", "--", dir.file("plain.pdf"),
                                      dir.file("locked.pdf")})
                .status,
            0);
  r = probe({dir.file("locked.pdf"), "--open"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pdfprobe: the document is protected by a password\n");
  r = probe({dir.file("locked.pdf"), "--open", "--password", "user"});
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace sarnitex
