// Page organization edits on a numbered file (each page draws its number; a
// three-level page tree in which one page inherits Rotate 90), through the
// engine's batches and checked save and through pdfprobe --edit-script,
// checked with pdfinfo, pdftotext and qpdf.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/batch.hpp"
#include "engine/engine.hpp"
#include "engine/history.hpp"
#include "engine/save.hpp"
#include "support/file_write.hpp"
#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace sarnitex {
namespace {

using nlohmann::json;
using testsupport::ProcessResult;
using testsupport::run_process;
using engine::Edit;

support::SharedBytes file_bytes(const std::string& path) {
  const std::string s = testsupport::read_file(path);
  return support::SharedBytes(support::to_bytes(s));
}

// Pages drawing `labels` in order. Page 3 (when there are at least 3)
// inherits Rotate 90 from an intermediate node; the last page has its own
// 300 x 400 media box, the others inherit 200 x 200.
std::string numbered(const std::vector<std::string>& labels) {
  testsupport::PdfBuilder b;
  const std::size_t n = labels.size();
  auto page = [&](std::size_t i, std::uint64_t parent) {
    const std::string box = i + 1 == n ? " /MediaBox [0 0 300 400]" : "";
    b.object(100 + i, fmt::format("<< /Type /Page /Parent {} 0 R /Contents {} 0 R{} >>", parent, 200 + i, box));
    b.stream(200 + i, "", fmt::format("BT /F1 24 Tf 40 100 Td ({}) Tj ET\n", labels[i]));
  };
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // root 2 -> [3 -> [4 -> [p0 p1], p2], p3 ...]
  const std::size_t deep = std::min<std::size_t>(n, 3);
  std::string root_kids = "3 0 R";
  for (std::size_t i = 3; i < n; ++i) root_kids += fmt::format(" {} 0 R", 100 + i);
  b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} /MediaBox [0 0 200 200] "
                          "/Resources << /Font << /F1 5 0 R >> >> >>",
                          root_kids, n));
  std::string mid_kids = "4 0 R";
  if (deep == 3) mid_kids += " 102 0 R";
  b.object(3, fmt::format("<< /Type /Pages /Parent 2 0 R /Kids [{}] /Count {} /Rotate 90 >>", mid_kids, deep));
  b.object(4, fmt::format("<< /Type /Pages /Parent 3 0 R /Kids [100 0 R{}] /Count {} /Rotate 0 >>",
                          deep > 1 ? " 101 0 R" : "", std::min<std::size_t>(n, 2)));
  for (std::size_t i = 0; i < n; ++i) page(i, i < 2 ? 4 : i == 2 ? 3 : 2);
  b.xref_table("/Root 1 0 R");
  return b.str();
}

struct PageInfo {
  int rot = -1;
  std::string size;
};

class PageEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"qpdf", "pdfinfo", "pdftotext"})
      if (!testsupport::have_program(p)) GTEST_SKIP() << p << " is needed";
    file = dir.file("in.pdf");
    out = dir.file("out.pdf");
    second = dir.file("second.pdf");
    testsupport::write_file(file, numbered({"1", "2", "3", "4", "5"}));
    testsupport::write_file(second, numbered({"A", "B"}));
  }

  std::vector<json> run(const json& steps, const std::string& input = "") {
    testsupport::write_file(dir.file("steps.json"), steps.dump());
    const ProcessResult r =
        run_process({testsupport::built_program("tests/tools/pdfprobe"), input.empty() ? file : input,
                     "--edit-script", dir.file("steps.json"), "--out", out, "--now", "1700000000"});
    EXPECT_NE(r.status, 2) << r.err;
    std::vector<json> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }

  // Opens `input` as an engine session, applies the edits one batch each
  // (stopping at the first failure), then writes the checked save to OUT.
  // Gives the first error, or "".
  std::string apply(const std::vector<Edit>& edits, const std::string& input = "") {
    const std::string path = input.empty() ? file : input;
    engine::Engine e;
    const support::SharedBytes bytes = file_bytes(path);
    auto id = e.open_bytes_guarded("in.pdf", path, bytes, std::nullopt);
    if (!id) return "open: " + id.error().message();
    std::string error;
    for (const Edit& edit : edits)
      if (auto r = engine::apply_edit_batch(e, *id, edit); !r) {
        error = r.error().message();
        break;
      }
    auto saved = engine::current_bytes(e, *id);
    if (!saved) return "save: " + saved.error().message();
    if (auto ok = engine::check_reopens(e, *id, *saved); !ok) return "reopen: " + ok.error().message();
    EXPECT_TRUE(support::write_file_atomic(out, **saved));
    return error;
  }

  // The error of the first failing step, or "".
  static std::string first_error(const std::vector<json>& lines) {
    for (const json& l : lines)
      if (l.contains("error")) return l["error"].get<std::string>();
    return "";
  }

  // The text of each page, in order.
  std::vector<std::string> texts(const std::string& path) const {
    const ProcessResult r = run_process({"pdftotext", path, "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> pages;
    std::string current;
    for (char c : r.out) {
      if (c == '\f') {
        pages.push_back(current);
        current.clear();
      } else if (c != '\n' && c != ' ') {
        current += c;
      }
    }
    return pages;
  }

  std::vector<PageInfo> pages(const std::string& path, std::size_t n) const {
    const ProcessResult r = run_process({"pdfinfo", "-f", "1", "-l", std::to_string(n), path});
    std::vector<PageInfo> result;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Page ", 0) != 0) continue;
      // "Page    1 size: 200 x 200 pts" comes before "Page    1 rot:  0".
      if (auto size = line.find("size:"); size != std::string::npos) {
        std::istringstream words(line.substr(size + 5));
        std::string w, x, h;
        words >> w >> x >> h;
        result.push_back({-1, w + "x" + h});
      } else if (auto at = line.find("rot:"); at != std::string::npos && !result.empty()) {
        result.back().rot = std::stoi(line.substr(at + 4));
      }
    }
    return result;
  }

  static std::string info(const std::string& path, const std::string& key) {
    const ProcessResult r = run_process({"pdfinfo", path});
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(key + ":", 0) == 0) {
        std::string v = line.substr(key.size() + 1);
        return v.substr(v.find_first_not_of(' '));
      }
    return "";
  }

  static void expect_checks(const std::string& path) {
    const ProcessResult r = run_process({"qpdf", "--check", path});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }

  struct OrderCase {
    const char* what;
    std::vector<Edit> edits;
    std::vector<std::string> order;
    std::vector<std::string> sizes;  // checked when not empty
  };

  // Each case on the numbered file: page order by text, page count and sizes.
  void check_orders(const std::vector<OrderCase>& cases) {
    for (const OrderCase& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_EQ(apply(c.edits), "");
      EXPECT_EQ(texts(out), c.order);
      const auto info = pages(out, c.order.size());
      EXPECT_EQ(info.size(), c.order.size());
      if (!c.sizes.empty()) {
        std::vector<std::string> sizes;
        for (const PageInfo& p : info) sizes.push_back(p.size);
        EXPECT_EQ(sizes, c.sizes);
      }
      expect_checks(out);
    }
  }

  testsupport::TempDir dir;
  std::string file, out, second;
};

TEST_F(PageEdits, RotationsIncludingAnInheritedOne) {
  const auto lines = run(json::array({
      {{"kind", "RotatePages"}, {"pages", {0}}, {"degrees", 90}},
      {{"kind", "RotatePages"}, {"pages", {2}}, {"degrees", -90}},
      {{"kind", "RotatePages"}, {"pages", {3}}, {"degrees", 180}},
      {{"kind", "RotatePages"}, {"pages", {4}}, {"degrees", 0}},
      {{"kind", "RotatePages"}, {"pages", {1}}, {"degrees", 45}},
      "save",
  }));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4]["error"], "rotation must be a multiple of 90 degrees");
  const auto info = pages(out, 5);
  ASSERT_EQ(info.size(), 5u);
  const int want[] = {90, 0, 0, 180, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(info[i].rot, want[i]) << "page " << i + 1;
  expect_checks(out);
}

TEST_F(PageEdits, ReorderingAgreesWithTheIntent) {
  check_orders({
      {"move last to first", {Edit::MovePages{.pages = {4}, .to = 0}}, {"5", "1", "2", "3", "4"}, {}},
      {"reverse", {Edit::ReversePages{.pages = {0, 1, 2, 3, 4}}}, {"5", "4", "3", "2", "1"}, {}},
      {"blank first and past the end",
       {Edit::InsertBlankPage{.at = 0, .width = 100, .height = 50},
        Edit::InsertBlankPage{.at = 99, .width = 612, .height = 792}},
       {"", "1", "2", "3", "4", "5", ""},
       {"100x50", "200x200", "200x200", "200x200", "200x200", "300x400", "612x792"}},
      {"delete", {Edit::DeletePages{.pages = {1, 3}}}, {"1", "3", "5"}, {}},
  });
}

TEST_F(PageEdits, CopiedPagesAgreeWithTheIntent) {
  const support::SharedBytes b = file_bytes(second);
  check_orders({
      {"duplicate", {Edit::DuplicatePages{.pages = {3, 0}}}, {"1", "2", "3", "4", "1", "4", "5"}, {}},
      {"duplicate at",
       {Edit::DuplicatePages{.pages = {4}, .mode = Edit::DuplicatePlacement::At, .value = 0}},
       {"5", "1", "2", "3", "4", "5"},
       {"300x400", "200x200", "200x200", "200x200", "200x200", "300x400"}},
      {"replace",
       {Edit::ReplacePages{.pages = {0, 2}, .source_name = "second.pdf", .source = b, .source_pages = {1, 0}}},
       {"B", "2", "A", "4", "5"},
       {}},
      {"insert every page",
       {Edit::InsertPagesFromFile{.name = "second.pdf", .source = b, .at = 2}},
       {"1", "2", "A", "B", "3", "4", "5"},
       {}},
      {"insert some pages",
       {Edit::InsertPagesFromFile{.name = "second.pdf", .source = b, .source_pages = {{1, 1}}, .at = 99}},
       {"1", "2", "3", "4", "5", "B", "B"},
       {}},
  });
}


TEST_F(PageEdits, LabelsInformationAndIdentification) {
  const auto lines = run(json::array({
      {{"kind", "NumberPages"}, {"pages", {1, 2}}, {"style", 1}, {"prefix", "x-"}, {"first", 3}},
      {{"kind", "SetDocumentInfo"}, {"key", "Title"}, {"value", "Numbers"}},
      {{"kind", "SetDocumentInfo"}, {"key", "Author"}, {"value", "Ann"}},
      {{"kind", "RemoveIdentification"}, {"standard", "PDF/X"}},
      "save",
  }));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0]["label"], "Number pages");
  EXPECT_EQ(lines[3]["error"], "the document doesn't declare PDF/X");
  EXPECT_EQ(info(out, "Title"), "Numbers");
  EXPECT_EQ(info(out, "Author"), "Ann");
  const ProcessResult r = run_process({"qpdf", "--json", "--json-key=pagelabels", out});
  const json labels = json::parse(r.out)["pagelabels"];
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[1]["index"], 1);
  EXPECT_EQ(labels[1]["label"]["/S"], "/R");
  EXPECT_EQ(labels[1]["label"]["/P"], "u:x-");
  EXPECT_EQ(labels[1]["label"]["/St"], 3);
  EXPECT_EQ(labels[2]["index"], 3);
  EXPECT_EQ(labels[2]["label"]["/St"], 4);
  expect_checks(out);
}

TEST_F(PageEdits, SaveShapesAndUndo) {
  const std::string before = testsupport::read_file(file);
  run(json::array({{{"kind", "MovePages"}, {"pages", {4}}, {"to", 0}}, "save"}));
  std::string saved = testsupport::read_file(out);
  EXPECT_EQ(saved.compare(0, before.size(), before), 0) << "starts with the file";
  EXPECT_EQ(saved.find("startxref", before.size()), saved.rfind("startxref")) << "one update";

  run(json::array({{{"kind", "DeletePages"}, {"pages", {1}}}, "save"}));
  saved = testsupport::read_file(out);
  EXPECT_NE(saved.compare(0, before.size(), before), 0);
  EXPECT_EQ(saved.find("startxref"), saved.rfind("startxref")) << "a full rewrite";
  expect_checks(out);

  run(json::array({{{"kind", "DeletePages"}, {"pages", {1}}},
                   {{"kind", "ReversePages"}, {"pages", {0, 1}}},
                   {{"kind", "InsertPagesFromFile"}, {"source", second}},
                   "undo", "undo", "undo", "save"}));
  EXPECT_EQ(testsupport::read_file(out), before);
}

TEST_F(PageEdits, RefusalsLeaveTheFileAsItWas) {
  const std::string before = testsupport::read_file(file);
  struct Case {
    Edit edit;
    std::string error;
  };
  const Case cases[] = {
      {Edit::SetPageBoxes{}, "Set page boxes: not available in this build"},
      {Edit::SaveAsPdfA{}, "Save as PDF/A-2b: not available in this build"},
      {Edit::AddBookmark{}, "Add bookmark: not available in this build"},
      {Edit::DeleteComment{}, "Delete comment: not available in this build"},
      {Edit::ClearForm{}, "Clear form: not available in this build"},
      {Edit::FixHairlines{}, "Fix hairlines: not available in this build"},
      {Edit::DeleteContent{}, "Delete content: not available in this build"},
      {Edit::AutoTagText{}, "Automatically tag text: not available in this build"},
      {Edit::RemoveSecurity{}, "Remove security: not available in this build"},
      {Edit::EditGroup{"Both", {Edit::RotatePages{.pages = {0}}, Edit::RunFormScript{}}},
       "a form script event can't be part of a batch of edits"},
      {Edit::RotatePages{.pages = {8}}, "page 9 does not exist"},
      {Edit::DeletePages{.pages = {0, 1, 2, 3, 4}}, "a document must keep at least one page"},
      {Edit::ReversePages{.pages = {2}}, "reversing needs at least two pages"},
      {Edit::RemoveIdentification{}, "the document doesn't declare PDF/A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apply({c.edit}), c.error);
    EXPECT_EQ(testsupport::read_file(out), before) << c.error;
  }
}

TEST_F(PageEdits, SourcesThatCantBeUsed) {
  const std::string notes = dir.file("notes.txt");
  testsupport::write_file(notes, "a few notes\n");
  const std::string locked = dir.file("locked.pdf");
  const std::string no_assembly = dir.file("no-assembly.pdf");
  const std::string no_copy = dir.file("no-copy.pdf");
  ASSERT_EQ(run_process({"qpdf", "--encrypt", "secret", "o", "256", "--", second, locked}).status, 0);
  ASSERT_EQ(run_process({"qpdf", "--encrypt", "", "o", "256", "--assemble=n", "--", second, no_assembly}).status, 0);
  ASSERT_EQ(run_process({"qpdf", "--encrypt", "", "o", "256", "--extract=n", "--", second, no_copy}).status, 0);
  auto insert = [&](const std::string& name, const std::string& into = "") {
    return apply({Edit::InsertPagesFromFile{.name = name, .source = file_bytes(dir.file(name))}}, into);
  };
  const std::string text_error = insert("notes.txt");
  EXPECT_EQ(text_error.rfind("couldn't use notes.txt: ", 0), 0u) << text_error;
  EXPECT_GT(text_error.size(), std::string("couldn't use notes.txt: ").size());
  EXPECT_EQ(insert("locked.pdf"), "couldn't use locked.pdf: it is password-protected");
  EXPECT_EQ(insert("no-assembly.pdf"), "couldn't use no-assembly.pdf: its security settings don't allow copying pages");
  EXPECT_EQ(insert("no-copy.pdf"), "couldn't use no-copy.pdf: its security settings don't allow copying pages");
  // Assembly without copying: accepted into a document with the same security.
  EXPECT_EQ(insert("no-copy.pdf", no_copy), "");
  EXPECT_EQ(texts(out), (std::vector<std::string>{"A", "B", "A", "B"}));
  expect_checks(out);
}

}  // namespace
}  // namespace sarnitex
