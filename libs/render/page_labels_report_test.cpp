// Page labels read from the number tree: styles, prefixes, duplicates and
// every limit, through both document sources.
#include "render/page_labels_report.hpp"

#include "render/report_fixture_test.hpp"

namespace sarnitex::render {
namespace {

using report_test::both_sources;
using report_test::report_file;

struct LabelResult {
  std::vector<std::string> labels;
  std::vector<std::string> warnings;
  bool operator==(const LabelResult&) const = default;
};

// The labels of `pages` pages under the catalog's /PageLabels, read through
// both sources (which must agree).
LabelResult labels_of(int pages, const std::string& page_labels, const std::map<std::uint64_t, std::string>& objects = {}) {
  const auto s = both_sources(report_file(pages, "/PageLabels " + page_labels, objects));
  std::vector<LabelResult> results;
  for (const DocSource* source : s.all()) {
    if (!source) continue;
    std::vector<PageView> views(static_cast<std::size_t>(pages));
    for (int i = 0; i < pages; ++i) views[i].label = std::to_string(i + 1);
    LabelResult r;
    apply_page_labels(*source, **source->catalog(), views, r.warnings);
    for (const PageView& v : views) r.labels.push_back(v.label);
    results.push_back(std::move(r));
  }
  if (results.size() == 2) {
    EXPECT_EQ(results[0], results[1]) << "the two sources disagree";
  }
  return results.empty() ? LabelResult{} : results[0];
}

using Labels = std::vector<std::string>;

TEST(PageLabels, StylesPrefixesAndStarts) {
  struct Case {
    const char* name;
    int pages;
    std::string tree;
    Labels labels;
  };
  const Case cases[] = {
      {"prefix without style, then letters", 4, "<< /Nums [0 << /P (A-) >> 2 << /S /A >>] >>",
       {"A-", "A-", "A", "B"}},
      {"St 0 and St -3 count from 1", 2, "<< /Nums [0 << /S /D /St 0 >> 1 << /S /D /St -3 >>] >>", {"1", "1"}},
      {"no prefix, unusable style", 2, "<< /Nums [0 << /S /X >>] >>", {"1", "2"}},
      {"two-byte style gives no number", 2, "<< /Nums [0 << /S /DD /P (x) >>] >>", {"x", "x"}},
      {"odd element ignored", 2, "<< /Nums [0 << /S /r >> 1] >>", {"i", "ii"}},
      {"letters repeat", 1, "<< /Nums [0 << /S /a /St 27 >>] >>", {"aa"}},
      {"letters thrice", 1, "<< /Nums [0 << /S /a /St 53 >>] >>", {"aaa"}},
      {"upper roman", 1, "<< /Nums [0 << /S /R /St 1994 >>] >>", {"MCMXCIV"}},
      {"prefix as a name", 2, "<< /Nums [0 << /P /Intro- /S /D >>] >>", {"Intro-1", "Intro-2"}},
      {"real and negative keys skipped", 3, "<< /Nums [0 << /S /r >> 1.0 << /S /A >> -1 << /S /a >>] >>",
       {"i", "ii", "iii"}},
      {"pages before the first range keep numbers", 3, "<< /Nums [1 << /S /A >>] >>", {"1", "A", "B"}},
      {"UTF-16 prefix, NULs trimmed", 1, "<< /Nums [0 << /P <FEFF00E90000> /S /D >>] >>", {"\xC3\xA9" "1"}},
  };
  for (const Case& c : cases) {
    const LabelResult r = labels_of(c.pages, c.tree);
    EXPECT_EQ(r.labels, c.labels) << c.name;
    EXPECT_TRUE(r.warnings.empty()) << c.name << ": " << r.warnings.front();
  }
}

TEST(PageLabels, RepeatedKeyUsesTheLaterRangeWithOneWarning) {
  const LabelResult r = labels_of(3, "<< /Nums [0 << /S /r >> 0 << /S /D /St 5 >>] >>");
  EXPECT_EQ(r.labels, (Labels{"5", "6", "7"}));
  EXPECT_EQ(r.warnings, (Labels{"Page labels: a range starts on page 1 twice; the later one is used."}));
}

TEST(PageLabels, OverlongNumeralKeepsPhysicalNumbersWithOneWarning) {
  const std::string prefix(1000, 'p');
  const LabelResult r = labels_of(3, "<< /Nums [0 << /P (" + prefix + ") /S /r /St 1000000 >>] >>");
  EXPECT_EQ(r.labels, (Labels{"1", "2", "3"}));
  EXPECT_EQ(r.warnings, (Labels{"Page labels: labels from page 1 exceed 1024 UTF-8 bytes; those pages show their "
                                "physical page numbers."}));
}

std::string skipped(std::string_view why) {
  return fmt::format("Page labels were skipped: {}; using physical page numbers.", why);
}

TEST(PageLabels, FatalProblemsSkipEveryLabel) {
  // A kid naming the root.
  LabelResult r = labels_of(2, "10 0 R", {{10, "<< /Nums [0 << /S /A >>] /Kids [10 0 R] >>"}});
  EXPECT_EQ(r.labels, (Labels{"1", "2"}));
  EXPECT_EQ(r.warnings, (Labels{skipped("the number tree repeats a node or contains a cycle")}));

  // A missing object inside the tree.
  r = labels_of(2, "<< /Nums [0 99 0 R] >>");
  EXPECT_EQ(r.warnings, (Labels{skipped("a number tree reference is missing or cyclic")}));

  // Prefix limits.
  r = labels_of(1, "<< /Nums [0 << /P (" + std::string(2051, 'x') + ") >>] >>");
  EXPECT_EQ(r.warnings, (Labels{skipped("a raw prefix exceeds 2050 bytes")}));
  r = labels_of(1, "<< /Nums [0 << /P (" + std::string(1025, 'x') + ") >>] >>");
  EXPECT_EQ(r.warnings, (Labels{skipped("a decoded prefix exceeds 1024 UTF-8 bytes")}));

}

TEST(PageLabels, LargestStartCountsOnPastTheSignedRange) {
  const LabelResult r = labels_of(2, "<< /Nums [0 << /S /D /St 9223372036854775807 >>] >>");
  EXPECT_EQ(r.labels, (Labels{"9223372036854775807", "9223372036854775808"}));
}

// A chain of kids with the leaf `levels` below the root.
std::map<std::uint64_t, std::string> chain(int levels) {
  std::map<std::uint64_t, std::string> objects;
  for (int i = 0; i < levels; ++i) objects[100 + i] = fmt::format("<< /Kids [{} 0 R] >>", 101 + i);
  objects[100 + levels] = "<< /Nums [0 << /S /A >>] >>";
  return objects;
}

TEST(PageLabels, LeavesMayLie32LevelsDown) {
  LabelResult r = labels_of(1, "100 0 R", chain(32));
  EXPECT_EQ(r.labels, (Labels{"A"}));
  EXPECT_TRUE(r.warnings.empty());
  r = labels_of(1, "100 0 R", chain(33));
  EXPECT_EQ(r.labels, (Labels{"1"}));
  EXPECT_EQ(r.warnings, (Labels{skipped("the number tree is too deep")}));
}

TEST(PageLabels, NoTreeOrWrongKindsChangeNothing) {
  for (const char* tree : {"[0 1]", "(x)", "99 0 R", "<< /Nums 5 /Kids (k) >>", "<< /Nums [(a) << >> 0 5] >>"}) {
    const LabelResult r = labels_of(2, tree);
    EXPECT_EQ(r.labels, (Labels{"1", "2"})) << tree;
    EXPECT_TRUE(r.warnings.empty()) << tree;
  }
}

}  // namespace
}  // namespace sarnitex::render
