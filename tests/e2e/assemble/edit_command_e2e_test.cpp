// edit end to end: the options in order on the five-page document, one
// incremental update or a full rewrite, encryption kept, and every refusal
// with nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <fmt/format.h>

#include "assemble_fixture.hpp"
#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace sarnitex::assemble_test {
namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::run_process;
using testsupport::write_file;

using Pages = std::vector<std::string>;

// pdfinfo's "Page N size: W x H pts" and "Page N rot: R" lines as
// "WxH rR", one entry per page.
std::vector<std::string> page_geometry(const std::string& path, int pages, const std::string& password = "") {
  std::vector<std::string> argv = {"pdfinfo", "-f", "1", "-l", std::to_string(pages)};
  if (!password.empty()) argv.insert(argv.end(), {"-upw", password});
  argv.push_back(path);
  const ProcessResult r = run_process(argv);
  std::vector<std::string> out(static_cast<std::size_t>(pages));
  static const std::regex size(R"(Page +(\d+) size: +([\d.]+) x ([\d.]+) pts)");
  static const std::regex rot(R"(Page +(\d+) rot: +(\d+))");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), size), end; it != end; ++it)
    out.at(std::stoul((*it)[1]) - 1) += fmt::format("{}x{}", (*it)[2].str(), (*it)[3].str());
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), rot), end; it != end; ++it)
    out.at(std::stoul((*it)[1]) - 1) += " r" + (*it)[2].str();
  return out;
}

// The value of one pdfinfo line ("Title:", "Author:").
std::string info_value(const std::string& path, const std::string& key, const std::string& password = "") {
  std::vector<std::string> argv = {"pdfinfo"};
  if (!password.empty()) argv.insert(argv.end(), {"-upw", password});
  argv.push_back(path);
  const ProcessResult r = run_process(argv);
  const std::regex line("(^|\n)" + key + ": +([^\n]*)");
  std::smatch m;
  return std::regex_search(r.out, m, line) ? m[2].str() : "";
}

std::size_t count_of(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// Five numbered pages whose catalog holds an XMP packet with a title.
std::string document_with_xmp() {
  std::string pdf = numbered_document(5);
  testsupport::PdfBuilder b;
  b.raw(pdf);
  const std::string xmp =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old</rdf:li></rdf:Alt></dc:title>"
      "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
  b.stream(30, "/Type /Metadata /Subtype /XML", xmp);
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 30 0 R >>");
  const std::size_t previous = pdf.rfind("startxref\n");
  b.xref_table(fmt::format("/Root 1 0 R /Size 31 /Prev {}", std::stoull(pdf.substr(previous + 10))));
  return b.str();
}

TEST(Edit, AppliesTheOptionsInOrder) {
  if (!have_pdf_tools()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  Fixture f;
  const std::string out = f.dir.file("o.pdf");
  const ProcessResult r = f.run({"edit", f.five, "--out", out, "--rotate", "1,3:90", "--delete", "2", "--move", "4:1",
                                 "--insert-blank", "1", "--title", "T", "--author", "A"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(page_texts(out), (Pages{"", "Page 5", "Page 1", "Page 3", "Page 4"}));
  EXPECT_EQ(page_geometry(out, 5), (std::vector<std::string>{"612x792 r0", "612x792 r0", "612x792 r90",
                                                              "612x792 r90", "612x792 r0"}));
  EXPECT_EQ(info_value(out, "Title"), "T");
  EXPECT_EQ(info_value(out, "Author"), "A");
  EXPECT_TRUE(qpdf_check_clean(out));

  // The XMP packet follows the document information.
  const std::string with_xmp = f.dir.file("xmp.pdf");
  write_file(with_xmp, document_with_xmp());
  const ProcessResult x = f.run({"edit", with_xmp, "--out", out, "--title", "New", "--author", "Someone"});
  ASSERT_EQ(x.status, 0) << x.err;
  const ProcessResult meta = run_process({"pdfinfo", "-meta", out});
  EXPECT_NE(meta.out.find("New"), std::string::npos) << meta.out;
  EXPECT_NE(meta.out.find("Someone"), std::string::npos) << meta.out;
  EXPECT_EQ(meta.out.find(">Old<"), std::string::npos) << meta.out;
}

TEST(Edit, SavesOneIncrementalUpdateOrAFullRewrite) {
  if (!have_pdf_tools()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  Fixture f;
  const std::string original = read_file(f.five);
  const std::string out = f.dir.file("o2.pdf");
  const ProcessResult r = f.run({"edit", f.five, "--out", out, "--rotate", "2:-90"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string updated = read_file(out);
  EXPECT_EQ(updated.substr(0, original.size()), original);
  EXPECT_EQ(count_of(updated, "startxref"), count_of(original, "startxref") + 1);
  EXPECT_EQ(page_geometry(out, 2)[1], "612x792 r270");
  EXPECT_TRUE(qpdf_check_clean(out));

  const ProcessResult full = f.run({"edit", f.five, "--out", out, "--rotate", "2:-90", "--full"});
  ASSERT_EQ(full.status, 0) << full.err;
  const std::string rewritten = read_file(out);
  EXPECT_NE(rewritten.substr(0, original.size()), original);
  EXPECT_EQ(count_of(rewritten, "startxref"), 1u);
  EXPECT_EQ(page_geometry(out, 2)[1], "612x792 r270");
  EXPECT_TRUE(qpdf_check_clean(out));

  // Without an editing option the file is written as it was opened.
  const ProcessResult same = f.run({"edit", f.five, "--out", out});
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(read_file(out), original);
}

TEST(Edit, RotationsAddUpAndReduceWithoutOverflow) {
  if (!have_pdf_tools()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  Fixture f;
  const std::string out = f.dir.file("o.pdf");
  struct Case {
    std::string value;
    std::string first_page;
  };
  for (const Case& c : std::vector<Case>{{"1,1:90", "612x792 r180"},
                                         {"1:+180", "612x792 r180"},
                                         {"1:0", "612x792 r0"},
                                         {"1:-9223372036854775800", "612x792 r0"},
                                         {"1:-9223372036854775710", "612x792 r90"},
                                         {"1-2:450", "612x792 r90"}}) {
    const ProcessResult r = f.run({"edit", f.five, "--out", out, "--rotate", c.value});
    ASSERT_EQ(r.status, 0) << c.value << ": " << r.err;
    EXPECT_EQ(page_geometry(out, 1)[0], c.first_page) << c.value;
  }
}

TEST(Edit, EditingTheInputInPlace) {
  if (!have_pdf_tools()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  Fixture f;
  const std::string a = f.dir.file("a.pdf");
  fs::copy_file(f.five, a);
  const ProcessResult r = f.run({"edit", a, "--out", a, "--delete", "1-2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(page_texts(a), (Pages{"Page 3", "Page 4", "Page 5"}));
  // Deleted pages leave the file: it is rewritten in full.
  EXPECT_EQ(read_file(a).find("(Page 1)"), std::string::npos);
}

TEST(Edit, RefusesArgumentsAndValuesBeforeReadingTheFile) {
  Fixture f;
  const std::string out = f.dir.file("o.pdf");
  const std::string none = f.dir.file("none.pdf");
  const std::string rotate_number = "bad --rotate degrees: expected a whole number of degrees, got ";
  const std::string rotate_multiple = "bad --rotate degrees: expected a multiple of 90 (such as 90, -90 or 180), got ";
  const std::string unknown =
      " (expected one of: --out, --password, --full, --rotate, --delete, --move, --insert-blank, --title, --author)";
  expect_refusals(
      f,
      {
          {{"edit"}, "edit: missing file"},
          {{"edit", "--full"}, "edit: missing file"},
          {{"edit", none}, "edit: missing --out"},
          {{"edit", none, "--out"}, "edit: --out needs a value"},
          {{"edit", none, "--out", ""}, "edit: --out needs a value"},
          {{"edit", none, "--out", "--full"},
           "edit: --out needs a value and `--full` is another option; write `./--full` for a file of that name"},
          {{"edit", none, "--bogus"}, "edit: --bogus needs a value"},
          {{"edit", none, "--bogus", "x"}, "edit: unknown option --bogus" + unknown},
          {{"edit", none, "extra.pdf"}, "edit: unexpected argument extra.pdf (one input file, then options)"},
          {{"edit", none, "-", "--out", out}, "edit: unexpected argument - (one input file, then options)"},
          {{"edit", none, "--rotate", "1"}, "--rotate PAGES:DEGREES"},
          {{"edit", none, "--rotate", "1:"}, rotate_number},
          {{"edit", none, "--rotate", "1:-"}, rotate_number + "-"},
          {{"edit", none, "--rotate", "1:9x"}, rotate_number + "9x"},
          {{"edit", none, "--rotate", "1:9223372036854775808"}, rotate_number + "9223372036854775808"},
          {{"edit", none, "--rotate", "1:45"}, rotate_multiple + "45"},
          {{"edit", none, "--rotate", "1:+45"}, rotate_multiple + "45"},
          {{"edit", none, "--rotate", "1:-9223372036854775808"}, rotate_multiple + "-9223372036854775808"},
          {{"edit", none, "--rotate", "3-1:90"}, "bad page range 3-1: it ends before it starts"},
          {{"edit", none, "--delete", "x"}, "bad page number x"},
          {{"edit", none, "--move", "2"}, "--move PAGES:TO"},
          {{"edit", none, "--move", "2:0"}, "bad --move target: expected a page number of at least 1, got 0"},
          {{"edit", none, "--move", "2:-1"}, "bad --move target: expected a page number of at least 1, got -1"},
          {{"edit", none, "--move", "0:1"}, "bad page number 0"},
          {{"edit", none, "--insert-blank", "0"},
           "bad --insert-blank position: expected a page position of at least 1, got 0"},
          {{"edit", none, "--insert-blank", "18446744073709551616"},
           "bad --insert-blank position: expected a page position of at least 1, got 18446744073709551616"},
          // The walk ends at the first failure, before missing --out.
          {{"edit", none, "--rotate", "1:45", "--out"}, rotate_multiple + "45"},
          {{"edit", none, "--title", "--full"}, "edit: missing --out"},
          {{"edit", none, "--out", out}, none + ": No such file or directory"},
      },
      {out});
}

TEST(Edit, RefusesPagesThatDoNotExistAfterTheEarlierOptions) {
  Fixture f;
  const std::string out = f.dir.file("o.pdf");
  const std::string three = f.dir.file("three.pdf");
  write_file(three, numbered_document(3));
  expect_refusals(
      f,
      {
          {{"edit", three, "--out", out, "--delete", "3", "--rotate", "3:90"},
           "--rotate: page 3 does not exist; after the earlier options the document has 2 pages"},
          {{"edit", three, "--out", out, "--delete", "4"},
           "--delete: page 4 does not exist; after the earlier options the document has 3 pages"},
          {{"edit", three, "--out", out, "--move", "1:5"},
           "--move target 5 is past the end: it must be between 1 and 4 (the document has 3 pages)"},
          {{"edit", three, "--out", out, "--move", "4:1"},
           "--move: page 4 does not exist; after the earlier options the document has 3 pages"},
          {{"edit", three, "--out", out, "--insert-blank", "5"},
           "--insert-blank 5 is past the end: it must be between 1 and 4 (the document has 3 pages)"},
          {{"edit", three, "--out", out, "--insert-blank", "4", "--rotate", "5:90"},
           "--rotate: page 5 does not exist; after the earlier options the document has 4 pages"},
      },
      {out});
  if (!have_pdf_tools()) return;
  const ProcessResult moved = f.run({"edit", three, "--out", out, "--move", "1:4", "--insert-blank", "4"});
  ASSERT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(page_texts(out), (Pages{"Page 2", "Page 3", "Page 1", ""}));
  EXPECT_EQ(page_geometry(out, 4)[3], "612x792 r0");
}

TEST(Edit, KeepsTheEncryptionAndAsksForTheOwnerWhereNeeded) {
  if (!have_pdf_tools()) GTEST_SKIP() << "qpdf and poppler-utils are needed";
  Fixture f;
  const std::string locked = f.encrypted("locked.pdf", {"--extract=n", "--assemble=n"});
  const std::string out = f.dir.file("o.pdf");
  expect_refusals(f,
                  {
                      {{"edit", locked, "--out", out, "--rotate", "1:90"}, "the document is protected by a password"},
                      {{"edit", locked, "--out", out, "--rotate", "1:90", "--password", "u"},
                       "the document's security settings don't allow page changes; open it with the owner "
                       "password to make this change"},
                  },
                  {out});
  auto encryption = [](const std::string& path, const std::string& password) {
    const ProcessResult r = run_process({"qpdf", "--show-encryption", "--password=" + password, path});
    std::string kept;
    for (const std::string key : {"R = ", "P = "})
      if (const std::size_t at = r.out.find(key); at != std::string::npos)
        kept += r.out.substr(at, r.out.find('\n', at) - at) + ";";
    return kept;
  };
  const std::string before = encryption(locked, "o");
  ASSERT_NE(before, "");
  for (const bool full : {false, true}) {
    std::vector<std::string> args = {"edit", locked, "--out", out, "--rotate", "1:90", "--password", "o"};
    if (full) args.push_back("--full");
    const ProcessResult r = f.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(encryption(out, "o"), before) << full;
    EXPECT_EQ(encryption(out, "u"), before) << full;
    EXPECT_EQ(page_texts(out, "u"), (Pages{"Page 1", "Page 2", "Page 3", "Page 4", "Page 5"})) << full;
    EXPECT_EQ(page_geometry(out, 1, "u")[0], "612x792 r90") << full;
    EXPECT_TRUE(qpdf_check_clean(out, "o")) << full;
  }
}

}  // namespace
}  // namespace sarnitex::assemble_test
