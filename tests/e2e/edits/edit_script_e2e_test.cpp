// Edit scripts through pdfprobe: batches, undo and redo and saving on made
// files and on qpdf-encrypted copies, checked with qpdf --check, qpdf
// --json and pdfinfo.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace sarnitex {
namespace {

using nlohmann::json;
using testsupport::ProcessResult;
using testsupport::run_process;

struct ScriptRun {
  int status = -1;
  std::vector<json> lines;
  std::string err;
};

class EditScript : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::have_program("qpdf") || !testsupport::have_program("pdfinfo"))
      GTEST_SKIP() << "qpdf and pdfinfo are needed";
    file = dir.file("in.pdf");
    out = dir.file("out.pdf");
    testsupport::write_file(file, testsupport::PdfBuilder::minimal(2).str());
  }

  ScriptRun run(const std::string& input, const json& steps, std::vector<std::string> extra = {}) {
    testsupport::write_file(dir.file("steps.json"), steps.dump());
    std::vector<std::string> argv{testsupport::built_program("tests/tools/pdfprobe"), input, "--edit-script",
                                  dir.file("steps.json"), "--out", out, "--now", "1700000000"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const ProcessResult r = run_process(argv);
    ScriptRun result{r.status, {}, r.err};
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) result.lines.push_back(json::parse(line));
    return result;
  }

  static void expect_checks(const std::string& path, const std::string& password = "") {
    std::vector<std::string> argv{"qpdf", "--check", path};
    if (!password.empty()) argv.insert(argv.begin() + 1, "--password=" + password);
    const ProcessResult r = run_process(argv);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }

  static int rotation_of_first_page(const std::string& path, const std::string& password = "") {
    std::vector<std::string> argv{"pdfinfo", "-f", "1", "-l", "1", path};
    if (!password.empty()) argv.insert(argv.begin() + 1, {"-opw", password});
    const ProcessResult r = run_process(argv);
    // "Page    1 rot:   90"
    const std::size_t at = r.out.find("rot:");
    if (at == std::string::npos) return -1;
    return std::stoi(r.out.substr(at + 4));
  }

  static std::size_t startxrefs(const std::string& bytes) {
    std::size_t n = 0;
    for (auto at = bytes.find("startxref"); at != std::string::npos; at = bytes.find("startxref", at + 1)) ++n;
    return n;
  }

  std::string read(const std::string& path) const { return testsupport::read_file(path); }

  testsupport::TempDir dir;
  std::string file;
  std::string out;
};

json rotate(int page = 0) { return {{"kind", "RotatePages"}, {"pages", {page}}, {"degrees", 90}}; }
json title(const std::string& t) { return {{"kind", "SetDocumentInfo"}, {"key", "Title"}, {"value", t}}; }

TEST_F(EditScript, RotateTitleRotateUndoSavesOneUpdate) {
  const ScriptRun r = run(file, json::array({rotate(), title("Edited"), rotate(), "undo", "save", "save"}));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 6u);
  EXPECT_EQ(r.lines[0], (json{{"step", 1}, {"label", "Rotate page"}, {"undo", 1}, {"redo", 0}, {"pages", 2},
                              {"unsaved", true}}));
  EXPECT_EQ(r.lines[3]["undone"], "Rotate page");
  EXPECT_EQ(r.lines[3]["redo"], 1);
  EXPECT_EQ(r.lines[4]["saved"], "incremental");
  EXPECT_EQ(r.lines[5]["saved"], "unchanged");
  EXPECT_EQ(r.lines[5]["bytes"], r.lines[4]["bytes"]);
  const std::string in = read(file), written = read(out);
  EXPECT_EQ(written.compare(0, in.size(), in), 0);
  EXPECT_EQ(startxrefs(written), startxrefs(in) + 1);
  expect_checks(out);
  EXPECT_EQ(rotation_of_first_page(out), 90);
  EXPECT_NE(run_process({"pdfinfo", out}).out.find("Title:           Edited"), std::string::npos);

  // Edit, save, undo, save: one more update turns the page back.
  const ScriptRun back = run(file, json::array({rotate(), "save", "undo", "save"}));
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.lines[3]["saved"], "incremental");
  EXPECT_EQ(startxrefs(read(out)), startxrefs(in) + 2);
  expect_checks(out);
  EXPECT_EQ(rotation_of_first_page(out), 0);
}

TEST_F(EditScript, HundredUndoStepsAndUndoingEverythingGivesTheFileBack) {
  ScriptRun r = run(file, json::array({json{{"repeat", 101}, {"steps", {rotate()}}},
                                 json{{"repeat", 100}, {"steps", {"undo"}}}, "save", "undo"}));
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(r.lines.size(), 203u);
  EXPECT_EQ(r.lines[100]["undo"], 100);
  EXPECT_EQ(r.lines[202], (json{{"step", 203}, {"error", "nothing to undo"}}));
  EXPECT_EQ(rotation_of_first_page(out), 90);

  r = run(file, json::array({json{{"repeat", 3}, {"steps", {rotate(), title("x")}}},
                             json{{"repeat", 6}, {"steps", {"undo"}}}}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines.back()["saved"], "unchanged");
  EXPECT_EQ(read(out), read(file));
}

struct Locking {
  std::vector<std::string> encrypt;
  bool title_refused;
};

class EditScriptLocked : public EditScript, public ::testing::WithParamInterface<Locking> {};

TEST_P(EditScriptLocked, RefusesWithoutTheOwnerPassword) {
  const Locking& c = GetParam();
  const std::string locked = dir.file("locked.pdf");
  std::vector<std::string> argv{"qpdf", "--encrypt", "u", "o"};
  argv.insert(argv.end(), c.encrypt.begin(), c.encrypt.end());
  argv.insert(argv.end(), {"--", file, locked});
  if (c.encrypt[0] == "40") argv.insert(argv.begin() + 1, "--allow-weak-crypto");
  ASSERT_EQ(run_process(argv).status, 0);
  ScriptRun r = run(locked, json::array({rotate(), title("T")}), {"--password", "u"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.lines[0]["error"],
            "the document's security settings don't allow page changes; open it with the owner password to make "
            "this change");
  if (c.title_refused) {
    EXPECT_EQ(r.lines[1]["error"],
              "the document's security settings don't allow changes to the document; open it with the owner "
              "password to make this change");
    EXPECT_EQ(r.lines[2]["saved"], "unchanged");
    EXPECT_EQ(read(out), read(locked));
  }
  r = run(locked, json::array({rotate(), title("T")}), {"--password", "o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines[2]["saved"], "incremental");
  expect_checks(out, "o");
  EXPECT_EQ(rotation_of_first_page(out, "o"), 90);
}

INSTANTIATE_TEST_SUITE_P(QpdfEncrypted, EditScriptLocked,
                         ::testing::Values(Locking{{"256", "--modify=none"}, true},
                                           Locking{{"256", "--assemble=n"}, false},
                                           Locking{{"40", "--modify=n"}, true}));

std::string password_form() {
  testsupport::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 6 0 R] >> >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R 6 0 R] >>");
  b.object(4, "<< /FT /Tx /Ff 8192 /T (pw) /V (hunter2) /Subtype /Widget /Rect [10 10 100 30] /P 3 0 R "
              "/AP << /N 5 0 R >> >>");
  b.stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 90 20]", "BT /Helv 12 Tf 2 5 Td (hunter2) Tj ET");
  b.object(6, "<< /FT /Tx /T (name) /V (Ada) /Subtype /Widget /Rect [10 40 100 60] /P 3 0 R >>");
  b.xref_table("/Root 1 0 R");
  return b.str();
}

TEST_F(EditScript, PasswordFieldValuesAreNeverWritten) {
  testsupport::write_file(file, password_form());
  ScriptRun r = run(file, json::array({rotate()}));
  ASSERT_EQ(r.status, 0) << r.err;
  const ProcessResult form = run_process({"qpdf", "--json", "--json-key=acroform", out});
  const json acroform = json::parse(form.out)["acroform"];
  ASSERT_EQ(acroform["fields"].size(), 2u);
  for (const json& field : acroform["fields"]) {
    if (field["fullname"] == "pw") EXPECT_EQ(field["value"], "u:");
    else EXPECT_EQ(field["value"], "u:Ada");
  }
  r = run(file, json::array({rotate()}), {"--full"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines.back()["saved"], "full");
  EXPECT_EQ(read(out).find("hunter2"), std::string::npos);
  expect_checks(out);
}

std::string signed_file(bool rebuilt) {
  testsupport::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /SigFlags 3 >> >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [5 0 R] >>");
  b.object(4, "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 10 20 30] "
              "/Contents <0000> >>");
  b.object(5, "<< /FT /Sig /T (Signature1) /V 4 0 R /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R /F 132 >>");
  if (rebuilt) b.raw("trailer\n<< /Root 1 0 R /Size 6 >>\nstartxref\n999999\n%%EOF\n");
  else b.xref_table("/Root 1 0 R");
  return b.str();
}

TEST_F(EditScript, SignedDocumentsTakeUpdatesOnly) {
  testsupport::write_file(file, signed_file(false));
  ScriptRun r = run(file, json::array({rotate()}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines.back()["saved"], "incremental");
  expect_checks(out);
  r = run(file, json::array({rotate()}), {"--full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.lines.back()["error"],
            "this document is signed: rewriting it would invalidate its signatures (save it incrementally instead)");

  testsupport::write_file(file, signed_file(true));
  r = run(file, json::array({rotate()}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.lines[0]["error"],
            "Rotate page isn't possible in a signed document: it would rewrite the file and invalidate the signatures");
  EXPECT_EQ(r.lines[1]["saved"], "unchanged");
}

TEST_F(EditScript, AnUnsignedFileWithRebuiltCrossReferencesIsRewrittenInFull) {
  testsupport::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
  b.raw("trailer\n<< /Root 1 0 R /Size 4 >>\nstartxref\n999999\n%%EOF\n");
  testsupport::write_file(file, b.str());
  const ScriptRun r = run(file, json::array({"save"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines[0]["saved"], "full");
  const ProcessResult check = run_process({"qpdf", "--check", out});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;
}

TEST_F(EditScript, BadScriptsExitWithTwo) {
  for (const json& steps : {json{{"not", "a list"}}, json::array({"jump"}), json::array({json{{"kind", "Nope"}}})}) {
    const ScriptRun r = run(file, steps);
    EXPECT_EQ(r.status, 2) << steps.dump();
  }
}

}  // namespace
}  // namespace sarnitex
