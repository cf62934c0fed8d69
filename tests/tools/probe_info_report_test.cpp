// pdfprobe FILE --report (the whole document information report) and
// pdfprobe TARGET --named-dest NAME, end to end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace sarnitex {
namespace {

using nlohmann::json;
using testsupport::PdfBuilder;
using testsupport::ProcessResult;
using testsupport::TempDir;

ProcessResult probe(std::vector<std::string> args) {
  args.insert(args.begin(), testsupport::built_program("tests/tools/pdfprobe"));
  return testsupport::run_process(args);
}

std::string sample(bool damaged = false) {
  PdfBuilder b("%PDF-1.6\n");
  b.object(1,
           "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /r >> 2 << /P (A-) /S /D >>] >> "
           "/Outlines 10 0 R /Names << /Dests << /Names [(Intro) [4 0 R /XYZ 0 700 0]] >> >> "
           "/OCProperties << /OCGs [20 0 R] /D << /OFF [20 0 R] >> >> /OpenAction [5 0 R /Fit] >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
  for (int i = 0; i < 3; ++i)
    b.object(3 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 21 0 R >> >> >>");
  b.object(10, "<< /First 11 0 R >>");
  b.object(11, "<< /Title (Part) /Dest [4 0 R /Fit] /First 12 0 R /Count 1 >>");
  b.object(12, "<< /Title (Sub) /A << /S /URI /URI (https://example.org/) >> >>");
  b.object(20, "<< /Type /OCG /Name (Draft) >>");
  b.object(21, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
  b.object(30, "<< /Title (Sample) /Producer (test) >>");
  // Damaged: a /Prev that is no offset, which the object layer repairs.
  b.xref_table(damaged ? "/Root 1 0 R /Info 30 0 R /Prev (x)" : "/Root 1 0 R /Info 30 0 R");
  return b.str();
}

TEST(ProbeInfoReport, PrintsTheWholeReport) {
  TempDir dir;
  testsupport::write_file(dir.file("in.pdf"), sample());
  const ProcessResult r = probe({dir.file("in.pdf"), "--report"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json j = json::parse(r.out);
  EXPECT_EQ(j["pdf_version"], "1.6");
  std::vector<std::string> labels;
  for (const auto& p : j["pages"]) labels.push_back(p["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"i", "ii", "A-1"}));
  EXPECT_EQ(j["pages"][0]["width"], 612);
  EXPECT_EQ(j["title"], "Sample");
  ASSERT_EQ(j["outline"].size(), 1u);
  EXPECT_EQ(j["outline"][0]["page"], 1);
  EXPECT_EQ(j["outline"][0]["open"], true);
  EXPECT_EQ(j["outline"][0]["children"][0]["action"]["kind"], "Uri");
  EXPECT_EQ(j["layers"][0]["name"], "Draft");
  EXPECT_EQ(j["layers"][0]["visible"], false);
  EXPECT_EQ(j["fonts"][0]["substitute"], "Times-Roman");
  EXPECT_EQ(j["open_destination"]["page"], 2);
  EXPECT_EQ(j["open_destination"]["view"]["kind"], "Fit");
  EXPECT_EQ(j["xfa_layout"], "none");
  EXPECT_EQ(j["warnings"], json::array());

  // Both sources give the same report.
  const ProcessResult a = probe({dir.file("in.pdf"), "--report", "--via", "object-layer"});
  const ProcessResult b = probe({dir.file("in.pdf"), "--report", "--via", "corvane"});
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(json::parse(a.out), j);
}

TEST(ProbeInfoReport, RepairedFilesAndLoadFailures) {
  TempDir dir;
  testsupport::write_file(dir.file("damaged.pdf"), sample(true));
  ProcessResult r = probe({dir.file("damaged.pdf"), "--report"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["outline"][0]["title"], "Part");
  r = probe({dir.file("damaged.pdf"), "--report", "--via", "object-layer"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pdfprobe: the structure requires compatibility repair\n");

  testsupport::write_file(dir.file("text.pdf"), "not a PDF at all\n");
  r = probe({dir.file("text.pdf"), "--report"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("pdfprobe: the file is not a readable PDF: ")) << r.err;
}

TEST(ProbeNamedDest, FoundInPlainRepairedAndEncryptedTargets) {
  TempDir dir;
  testsupport::write_file(dir.file("plain.pdf"), sample());
  testsupport::write_file(dir.file("damaged.pdf"), sample(true));
  for (const char* file : {"plain.pdf", "damaged.pdf"}) {
    const ProcessResult r = probe({dir.file(file), "--named-dest", "Intro"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"page\":1,\"view\":{\"kind\":\"Xyz\",\"left\":0.0,\"top\":700.0,\"zoom\":null}}\n") << file;
    EXPECT_EQ(probe({dir.file(file), "--named-dest", "Outro"}).out, "null\n");
  }
  if (!testsupport::have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  ASSERT_EQ(testsupport::run_process({"qpdf", "--encrypt", "user", "owner", "256", "--", dir.file("plain.pdf"),
                                      dir.file("locked.pdf")})
                .status,
            0);
  EXPECT_EQ(probe({dir.file("locked.pdf"), "--named-dest", "Intro", "--password", "user"}).out,
            "{\"page\":1,\"view\":{\"kind\":\"Xyz\",\"left\":0.0,\"top\":700.0,\"zoom\":null}}\n");
  EXPECT_EQ(probe({dir.file("locked.pdf"), "--named-dest", "Intro", "--password", "wrong"}).out, "null\n");
}

}  // namespace
}  // namespace sarnitex
