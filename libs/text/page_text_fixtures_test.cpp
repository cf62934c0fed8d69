// Whole pages through the page text run: two columns, fake bold, a
// superscript, dot leaders, Hebrew and Arabic lines with numbers, a turned
// page, a vertical label inside a table. Every result keeps the page text's
// invariants; single-column pages give the same words as pdftotext.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testsupport/process.hpp"
#include "text/page_text_fixture.hpp"

namespace sarnitex::text {
namespace {

using fixture::PageSpec;
using fixture::text_of;

// Line numbers never fall, a line's first character has no space flag,
// every list has one entry per character and no character is empty.
void expect_invariants(const PageText& t, const std::string& name) {
  const std::size_t n = t.chars.size();
  ASSERT_EQ(t.line_numbers.size(), n) << name;
  ASSERT_EQ(t.space_before.size(), n) << name;
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_FALSE(t.chars[i].text.empty()) << name << " " << i;
    if (i > 0) { EXPECT_GE(t.line_numbers[i], t.line_numbers[i - 1]) << name << " " << i; }
    if (i == 0 || t.line_numbers[i] != t.line_numbers[i - 1]) { EXPECT_EQ(t.space_before[i], 0) << name << " " << i; }
  }
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string bt(const std::string& font, double size, double x, double y, const std::string& shown) {
  std::ostringstream s;
  s << "BT /" << font << " " << size << " Tf " << x << " " << y << " Td (" << shown << ") Tj ET\n";
  return s.str();
}

struct Fixture {
  const char* name;
  PageSpec spec;
  std::string expected;
  // Compared with pdftotext's words.
  bool single_column;
};

std::vector<Fixture> fixtures() {
  std::vector<Fixture> list;
  {
    // Two columns under a heading, a footer at the foot of the page.
    std::string c = bt("F1", 18, 200, 750, "Heading of the page");
    const char* left[] = {"left one", "left two", "left three", "left four"};
    const char* right[] = {"right one", "right two", "right three", "right four"};
    for (int i = 0; i < 4; ++i) {
      c += bt("F1", 10, 50, 700 - 14 * i, left[i]);
      c += bt("F1", 10, 320, 700 - 14 * i, right[i]);
    }
    c += bt("F1", 8, 280, 40, "Page 1");
    list.push_back({"two columns",
                    {c},
                    "Heading of the page\nleft one\nleft two\nleft three\nleft four\nright one\nright two\nright "
                    "three\nright four\nPage 1",
                    false});
  }
  // Fake bold: offset copies, then fill-and-stroke.
  list.push_back({"fake bold",
                  {bt("F1", 12, 100, 700, "Bold words here") + bt("F1", 12, 100.4, 700, "Bold words here") +
                   bt("F1", 12, 100, 700.3, "Bold words here") +
                   "BT /F1 12 Tf 2 Tr 100 680 Td (Stroked too) Tj ET"},
                  "Bold words here\nStroked too",
                  true});
  // A footnote mark raised on its line.
  list.push_back({"superscript",
                  {"BT /F1 12 Tf 100 700 Td (A claim) Tj /F1 7 Tf 5 Ts (1) Tj /F1 12 Tf 0 Ts ( holds.) Tj ET " +
                   bt("F1", 12, 100, 686, "Next line.")},
                  "A claim1 holds.\nNext line.",
                  true});
  // Dot leaders in a table of contents.
  const std::string dots(50, '.');
  list.push_back({"dot leaders",
                  {bt("F1", 11, 72, 700, "Introduction") + bt("F1", 11, 140, 700, dots) + bt("F1", 11, 300, 700, "5") +
                   bt("F1", 11, 72, 686, "Methods") + bt("F1", 11, 140, 686, dots) + bt("F1", 11, 300, 686, "12")},
                  "Introduction " + dots + " 5\nMethods " + dots + " 12",
                  true});
  // Hebrew and Arabic stored in visual order, with numbers: read right to
  // left, the numbers left to right.
  list.push_back({"hebrew and arabic",
                  {bt("F2", 12, 100, 700, "2024 CBA") + bt("F2", 12, 100, 680, "15 cba")},
                  "\u05D0\u05D1\u05D2 2024\n\u0627\u0628\u0629 15",
                  false});
  {
    // A page turned a quarter: its text still reads in lines.
    PageSpec s{bt("F1", 12, 100, 700, "Turned page text") + bt("F1", 12, 100, 686, "second line")};
    s.page_entries = "/Rotate 90";
    list.push_back({"rotate 90", s, "Turned page text\nsecond line", true});
  }
  {
    // A table with a label running upwards in its first column: the label
    // joins the table's flow where its glyphs fall.
    std::string c = bt("F1", 10, 100, 700, "Table heading across") ;
    c += bt("F1", 10, 140, 680, "row one cells") + bt("F1", 10, 140, 666, "row two cells") +
         bt("F1", 10, 140, 652, "row three cells");
    c += "BT /F1 8 Tf 0 1 -1 0 120 650 Tm (Label) Tj ET\n";
    c += bt("F1", 10, 100, 620, "After the table");
    list.push_back({"vertical label", {c}, "", false});
  }
  return list;
}

TEST(PageTextFixtures, ReadingOrderOfWholePages) {
  for (const Fixture& f : fixtures()) {
    const std::expected<PageText, std::string> t = fixture::run(f.spec);
    ASSERT_TRUE(t) << f.name << ": " << t.error();
    expect_invariants(*t, f.name);
    const std::string text = text_of(t);
    if (!f.expected.empty()) { EXPECT_EQ(text, f.expected) << f.name; }
    if (std::string(f.name) == "vertical label") {
      // The label comes after the heading and before the text after the
      // table, as one line of its own.
      const std::size_t heading = text.find("Table heading"), label = text.find("Label"),
                        after = text.find("After the table");
      ASSERT_NE(label, std::string::npos) << text;
      EXPECT_LT(heading, label) << text;
      EXPECT_LT(label, after) << text;
      EXPECT_NE(text.find("\nLabel\n"), std::string::npos) << text;
    }
  }
}

TEST(PageTextFixtures, SingleColumnWordsMatchPdftotext) {
  if (!testsupport::have_program("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  testsupport::TempDir dir;
  for (const Fixture& f : fixtures()) {
    if (!f.single_column) continue;
    testsupport::write_file(dir.file("in.pdf"), fixture::pdf(f.spec));
    const testsupport::ProcessResult r = testsupport::run_process({"pdftotext", dir.file("in.pdf"), "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(words(text_of(fixture::run(f.spec))), words(r.out)) << f.name;
  }
}

}  // namespace
}  // namespace sarnitex::text
