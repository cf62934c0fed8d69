// pdfprobe FILE --report: the listings as sorted JSON, the same through both
// document sources, encrypted files with and without their password, and
// damaged files refused with one line and exit 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// Two pages: a field with a widget, a comment replying to another, a link
// to page 2 and a web link, a file-attachment comment, an embedded file.
std::string sample_file() {
  PdfBuilder b("%PDF-1.7\n");
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R] >> /URI << /Base (http://example.com/a/) >> "
              "/Names << /Dests << /Names [(intro) [4 0 R /XYZ null 700 0]] >> /EmbeddedFiles << /Names [(data.csv) 30 0 R] >> >> "
              "/Collection << /View /T /D (data.csv) >> >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [11 0 R 20 0 R 21 0 R 22 0 R 23 0 R 24 0 R] >>");
  b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  b.object(10, "<< /T (name) /FT /Tx /V (Ada) /TU (Your name) /Kids [11 0 R] >>");
  b.object(11, "<< /Type /Annot /Subtype /Widget /Parent 10 0 R /Rect [100 700 300 720] /P 3 0 R >>");
  b.object(20, "<< /Subtype /Text /Rect [10 600 30 620] /T (Ann) /Contents (Check this) /NM (c1) /C [1 0 0] "
               "/M (D:20240102030405Z) >>");
  b.object(21, "<< /Subtype /Text /Rect [10 500 30 520] /IRT 20 0 R /Contents (Done) /State (Accepted) "
               "/StateModel (Review) >>");
  b.object(22, "<< /Subtype /Link /Rect [0 0 50 10] /Dest (intro) >>");
  b.object(23, "<< /Subtype /Link /Rect [0 20 50 30] /A << /S /URI /URI (../b.html) >> >>");
  b.object(24, "<< /Subtype /FileAttachment /Rect [0 40 10 50] /FS << /UF (note.txt) /EF << /F 31 0 R >> >> >>");
  b.object(30, "<< /Type /Filespec /F (data.csv) /Desc (Numbers) /EF << /F 31 0 R >> >>");
  b.stream(31, "/Params << /Size 42 >>", "a,b\n1,2\n");
  b.xref_table("/Root 1 0 R");
  return b.str();
}

TEST(ProbeReport, ListingsAsSortedJsonThroughBothSources) {
  TempDir dir;
  testsupport::write_file(dir.file("in.pdf"), sample_file());
  const ProcessResult plain = probe({dir.file("in.pdf"), "--report"});
  const ProcessResult object_layer = probe({dir.file("in.pdf"), "--report", "--via", "object-layer"});
  const ProcessResult corvane = probe({dir.file("in.pdf"), "--report", "--via", "corvane"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, object_layer.out);
  EXPECT_EQ(object_layer.out, corvane.out);

  const auto json = nlohmann::json::parse(plain.out);
  EXPECT_EQ(json["pages"].size(), 2u);
  EXPECT_EQ(json["fields"], nlohmann::json::parse(R"([{"name":"name","kind":"Text","value":"Ada","page":0,
      "tooltip":"Your name","rect":[100,700,300,720],"has_actions":false}])"));
  ASSERT_EQ(json["annotations"].size(), 3u);
  EXPECT_EQ(json["annotations"][0]["modified"], "2024-01-02 03:04");
  EXPECT_EQ(json["annotations"][0]["color"], nlohmann::json::parse("[1,0,0]"));
  EXPECT_EQ(json["annotations"][1]["in_reply_to"], nlohmann::json::parse(R"({"page":0,"index":1})"));
  EXPECT_EQ(json["annotations"][1]["in_reply_to_name"], "c1");
  EXPECT_EQ(json["links"][0]["target"],
            nlohmann::json::parse(R"({"kind":"GoTo","page":1,"view":{"kind":"Xyz","left":null,"top":700,"zoom":null}})"));
  EXPECT_EQ(json["links"][1]["target"], nlohmann::json::parse(R"({"kind":"Uri","uri":"http://example.com/b.html"})"));
  EXPECT_EQ(json["attachments"], nlohmann::json::parse(R"([
      {"name":"note.txt","key":{"page":0,"index":5},"description":null,"size":42,"has_desc_entry":false},
      {"name":"data.csv","key":"data.csv","description":"Numbers","size":42,"has_desc_entry":true}])"));
  EXPECT_EQ(json["portfolio"], nlohmann::json::parse(R"({"initial":1,"view":"tile"})"));
  EXPECT_EQ(json["has_javascript"], false);
  // Keys come sorted.
  EXPECT_LT(plain.out.find("\"annotations\""), plain.out.find("\"attachments\""));
  EXPECT_LT(plain.out.find("\"fields\""), plain.out.find("\"has_javascript\""));
}

TEST(ProbeReport, DamagedFilesAreRefusedOrRepairedWithoutACrash) {
  TempDir dir;
  testsupport::write_file(dir.file("text.pdf"), "not a PDF at all\n");
  ProcessResult r = probe({dir.file("text.pdf"), "--report"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("pdfprobe: ")) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);

  // Cut in the middle of an object: repaired or refused, never a crash.
  const std::string whole = sample_file();
  testsupport::write_file(dir.file("cut.pdf"), whole.substr(0, whole.size() / 2));
  r = probe({dir.file("cut.pdf"), "--report"});
  EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;

}

TEST(ProbeReport, EncryptedFilesNeedTheirPassword) {
  if (!testsupport::have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  TempDir dir;
  testsupport::write_file(dir.file("plain.pdf"), sample_file());
  ASSERT_EQ(testsupport::run_process({"qpdf", "--encrypt", "user", "owner", "256", "--", dir.file("plain.pdf"),
                                      dir.file("locked.pdf")})
                .status,
            0);
  const ProcessResult unlocked = probe({dir.file("locked.pdf"), "--report", "--password", "user"});
  ASSERT_EQ(unlocked.status, 0) << unlocked.err;
  const auto json = nlohmann::json::parse(unlocked.out);
  EXPECT_EQ(json["fields"][0]["value"], "Ada");
  EXPECT_EQ(json["annotations"].size(), 3u);
  EXPECT_EQ(probe({dir.file("locked.pdf"), "--report", "--password", "wrong"}).status, 1);
}

}  // namespace
}  // namespace sarnitex
