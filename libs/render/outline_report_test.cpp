// The outline summary: cycles, item and level limits, targets, colours
// and styles, folded into a tree.
#include "render/outline_report.hpp"

#include "render/report_fixture_test.hpp"

namespace sarnitex::render {
namespace {

using report_test::both_sources;
using report_test::report_file;

OutlineSummary outline_of(const std::map<std::uint64_t, std::string>& objects, int pages = 3,
                          const std::string& catalog_extra = "") {
  const auto s = both_sources(report_file(pages, "/Outlines 10 0 R " + catalog_extra, objects));
  std::vector<OutlineSummary> results;
  for (const DocSource* source : s.all()) {
    if (!source) continue;
    InspectionContext context(*source);
    std::uint64_t budget = 16777216;
    results.push_back(read_outline(context, **source->catalog(), budget));
  }
  if (results.size() == 2) {
    EXPECT_EQ(results[0].items, results[1].items);
    EXPECT_EQ(results[0].more, results[1].more);
  }
  return results.empty() ? OutlineSummary{} : results[0];
}

// A chain of `n` siblings from object 100, each titled by its number.
std::map<std::uint64_t, std::string> siblings(int n, const std::string& last_next = "") {
  std::map<std::uint64_t, std::string> objects{{10, "<< /Type /Outlines /First 100 0 R >>"}};
  for (int i = 0; i < n; ++i) {
    const std::string next = i + 1 < n ? fmt::format("/Next {} 0 R", 101 + i) : last_next;
    objects[100 + i] = fmt::format("<< /Title ({}) {} >>", i, next);
  }
  return objects;
}

std::size_t count_items(const std::vector<OutlineItem>& items) {
  std::size_t n = items.size();
  for (const OutlineItem& i : items) n += count_items(i.children);
  return n;
}

TEST(OutlineSummary, CycleListsEachItemOnce) {
  const OutlineSummary o = outline_of(siblings(3, "/Next 100 0 R"));
  ASSERT_EQ(o.items.size(), 3u);
  EXPECT_EQ(o.items[2].title, "2");
  EXPECT_FALSE(o.more);
}

TEST(OutlineSummary, TenThousandItemsAndNoMore) {
  OutlineSummary o = outline_of(siblings(10000));
  EXPECT_EQ(o.items.size(), 10000u);
  EXPECT_FALSE(o.more);
  o = outline_of(siblings(10001));
  EXPECT_EQ(o.items.size(), 10000u);
  EXPECT_TRUE(o.more);
}

TEST(OutlineSummary, FortyLevelsListThirtyThree) {
  std::map<std::uint64_t, std::string> objects{{10, "<< /First 100 0 R >>"}};
  for (int i = 0; i < 40; ++i) objects[100 + i] = fmt::format("<< /Title (L{}) /First {} 0 R >>", i, 101 + i);
  objects[140] = "<< /Title (L40) >>";
  const OutlineSummary o = outline_of(objects);
  EXPECT_TRUE(o.more);
  EXPECT_EQ(count_items(o.items), 33u);
  const OutlineItem* deepest = &o.items.at(0);
  while (!deepest->children.empty()) deepest = &deepest->children[0];
  EXPECT_EQ(deepest->title, "L32");
}

TEST(OutlineSummary, TargetsColoursAndStyles) {
  const std::map<std::uint64_t, std::string> objects = {
      {10, "<< /First 100 0 R >>"},
      {100, "<< /Title (goto) /A << /S /GoTo /D [5 0 R /Fit] >> /Next 101 0 R /First 110 0 R /Count 2 >>"},
      {101, "<< /Title (uri) /A << /S /URI /URI (https://example.org/) >> /Next 102 0 R /C [0 0 0] /Count -4 >>"},
      {102, "<< /Title (unknown) /Dest (nowhere) /Next 103 0 R /C [2 0.5 -1] /F 3 >>"},
      {103, "<< /Dest [3 0 R /XYZ 10 20 0] /C [1 1 1 1] /F 1 /Count 0 /Next 104 0 R >>"},
      {104, "<< /Title (  ) /A << /D [4 0 R /FitH 30] >> /F 2 >>"},
      {110, "<< /Title <FEFF0043006800690078> >>"},
  };
  const OutlineSummary o = outline_of(objects);
  ASSERT_EQ(o.items.size(), 5u);
  const OutlineItem& go = o.items[0];
  EXPECT_EQ(go.page, 2u);
  EXPECT_FALSE(go.action);
  EXPECT_EQ(go.view, DestinationView{DestinationView::Fit{}});
  EXPECT_TRUE(go.open);
  ASSERT_EQ(go.children.size(), 1u);
  EXPECT_EQ(go.children[0].title, "Chix");

  const OutlineItem& uri = o.items[1];
  EXPECT_FALSE(uri.page);
  ASSERT_TRUE(uri.action);
  EXPECT_TRUE(std::holds_alternative<LinkTarget::Uri>(uri.action->kind));
  EXPECT_FALSE(uri.color);
  EXPECT_FALSE(uri.open);

  const OutlineItem& unknown = o.items[2];
  EXPECT_FALSE(unknown.page);
  EXPECT_FALSE(unknown.action);
  EXPECT_EQ(unknown.color, (std::array<float, 3>{1, 0.5f, 0}));
  EXPECT_TRUE(unknown.italic && unknown.bold);

  const OutlineItem& untitled = o.items[3];
  EXPECT_EQ(untitled.title, "");
  EXPECT_EQ(untitled.page, 0u);
  EXPECT_FALSE(untitled.color);
  EXPECT_TRUE(untitled.italic && !untitled.bold);
  EXPECT_FALSE(untitled.open);

  const OutlineItem& blank = o.items[4];
  EXPECT_EQ(blank.title, "");
  EXPECT_EQ(blank.page, 1u);
  EXPECT_TRUE(blank.bold && !blank.italic);
}

TEST(OutlineSummary, UnreadableItemEndsItsSiblingList) {
  std::map<std::uint64_t, std::string> objects = siblings(3);
  objects[101] = "(not a dictionary)";
  EXPECT_EQ(outline_of(objects).items.size(), 1u);
  EXPECT_TRUE(outline_of({{10, "<< /Count 3 >>"}}).items.empty());
  EXPECT_TRUE(outline_of({{10, "[1 2]"}}).items.empty());
}

}  // namespace
}  // namespace sarnitex::render
