#include "maldrin_syntax/pages.hpp"

#include <gtest/gtest.h>

#include <string>

#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/resources.hpp"
#include "maldrin_syntax/test_support.hpp"

namespace sarnitex::maldrin_syntax {
namespace {

using testing::TestDoc;

SyntaxDocument with_root(TestDoc& t, std::uint32_t root) {
  SyntaxDocument doc = t.build();
  doc.make_private().page_tree_root = {root, 0};
  return doc;
}

// The object numbers of the listed pages.
std::vector<std::uint32_t> numbers(const std::optional<SyntaxPageList>& list) {
  std::vector<std::uint32_t> out;
  if (!list) return out;
  for (const auto& p : list->pages) out.push_back(p.dict.context().current_object().value_or(SyntaxObjRef{}).number);
  return out;
}

TEST(PageTree, EmptyKidsAndTheFallbackScan) {
  {
    TestDoc t;
    t.object(1, "<< /Type /Pages /Kids [] >>");
    t.object(2, "<< /Type /Page /Contents 3 0 R >>");
    auto list = maldrin_page_list(with_root(t, 1));
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->pages.empty());  // an empty tree is not scanned
  }
  {
    TestDoc t;
    t.object(1, "<< /Type /Pages >>");  // no Kids: the table is scanned
    t.object(5, "<< /Type /Page /Contents 9 0 R >>");
    t.object(2, "<< /Type /Annot /Contents (a comment, listed too) >>");
    t.object(3, "<< /Type /Page >>");  // no Contents: not a page to the scan
    EXPECT_EQ(numbers(maldrin_page_list(with_root(t, 1))), (std::vector<std::uint32_t>{5, 2}));
  }
  {
    TestDoc t;
    t.object(1, "<< /Type /Pages >>");
    t.object(3, "<< /Type /Page >>");
    EXPECT_FALSE(maldrin_page_list(with_root(t, 1)));
  }
  {
    // The scan lists an object stream's members after the in-file objects
    // before the stream, in index order.
    TestDoc t;
    t.object(1, "42");  // no page tree at all
    t.object(2, "<< /Contents 1 0 R /N 2 >>");
    t.object_stream(10, {{7, "<< /Contents 1 0 R /N 7 >>"}, {6, "<< /Contents 1 0 R /N 6 >>"}});
    t.object(3, "<< /Contents 1 0 R /N 3 >>");
    auto list = maldrin_page_list(with_root(t, 1));
    std::vector<std::int32_t> order;
    for (const auto& p : list->pages) order.push_back(*p.dict.get<std::int32_t>("N"));
    EXPECT_EQ(order, (std::vector<std::int32_t>{2, 7, 6, 3}));
  }
}

TEST(PageTree, DamagedTreesLoseOnlyTheirOwnPages) {
  {
    TestDoc t;
    t.object(1, "<< /Type /Pages /Kids [2 0 R 3 0 R 7 4 0 R] >>");
    t.object(2, "<< /Type /Page >>");
    t.object(3, "<< /Type /Page >>");
    t.object(4, "<< /Type /Page >>");
    EXPECT_EQ(numbers(maldrin_page_list(with_root(t, 1))), (std::vector<std::uint32_t>{2, 3}));
  }
  {
    // A node that lists its own parent.
    TestDoc t;
    t.object(1, "<< /Type /Pages /Kids [2 0 R 4 0 R] >>");
    t.object(2, "<< /Type /Pages /Kids [3 0 R 1 0 R] >>");
    t.object(3, "<< /Type /Page >>");
    t.object(4, "<< /Type /Page >>");
    EXPECT_EQ(numbers(maldrin_page_list(with_root(t, 1))), (std::vector<std::uint32_t>{3, 4}));
  }
  {
    // An inline Pages node shares its parent's id (a loop); an inline page
    // is listed.
    TestDoc t;
    t.object(1, "<< /Type /Pages /Kids [<< /Type /Pages /Kids [2 0 R] >> << /Type /Page /X 1 >> 2 0 R] >>");
    t.object(2, "<< /Type /Page >>");
    auto list = maldrin_page_list(with_root(t, 1));
    ASSERT_EQ(list->pages.size(), 2u);
    EXPECT_EQ(list->pages[0].dict.get<std::int32_t>("X"), 1);
  }
  {
    // 300 nested nodes: the page at the bottom is missing, the rest lists.
    TestDoc t;
    t.object(1, "<< /Type /Pages /Kids [2 0 R 1000 0 R] >>");
    for (std::uint32_t n = 2; n < 302; ++n)
      t.object(n, "<< /Type /Pages /Kids [" + std::to_string(n + 1) + " 0 R] >>");
    t.object(302, "<< /Type /Page >>");
    t.object(1000, "<< /Type /Page >>");
    EXPECT_EQ(numbers(maldrin_page_list(with_root(t, 1))), (std::vector<std::uint32_t>{1000}));
  }
}

TEST(PageTree, AKidThatLoopsBackIsSkippedAndItsSiblingsListed) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::string>> objects;
    std::vector<std::uint32_t> pages;
  } cases[] = {
      {"the root lists itself first",
       {{5, "<< /Type /Pages /Kids [5 0 R 10 0 R 11 0 R] >>"},
        {10, "<< /Type /Pages /Kids [20 0 R 21 0 R] >>"},
        {11, "<< /Type /Pages /Kids [22 0 R] >>"}},
       {20, 21, 22}},
      {"a kid refers to its grandparent",
       {{5, "<< /Type /Pages /Kids [10 0 R 22 0 R] >>"},
        {10, "<< /Type /Pages /Kids [20 0 R 5 0 R 21 0 R] >>"}},
       {20, 21, 22}},
      {"a loop three levels down",
       {{5, "<< /Type /Pages /Kids [10 0 R 22 0 R] >>"},
        {10, "<< /Type /Pages /Kids [11 0 R] >>"},
        {11, "<< /Type /Pages /Kids [12 0 R] >>"},
        {12, "<< /Type /Pages /Kids [10 0 R 20 0 R 11 0 R 21 0 R] >>"}},
       {20, 21, 22}},
      {"the loop goes through an object that is only a reference",
       {{5, "<< /Type /Pages /Kids [30 0 R 20 0 R 21 0 R 22 0 R] >>"}, {30, "31 0 R"}, {31, "5 0 R"}},
       {20, 21, 22}},
      {"a page listed twice is no loop: it is listed twice",
       {{5, "<< /Type /Pages /Kids [10 0 R 20 0 R] >>"}, {10, "<< /Type /Pages /Kids [20 0 R 21 0 R 22 0 R] >>"}},
       {20, 21, 22, 20}},
  };
  for (const Case& c : cases) {
    TestDoc t;
    for (const auto& [number, body] : c.objects) t.object(number, body);
    for (std::uint32_t page : {20, 21, 22}) t.object(page, "<< /Type /Page >>");
    EXPECT_EQ(numbers(maldrin_page_list(with_root(t, 5))), c.pages) << c.what;
  }
}

TEST(PageTree, BoxesRotationAndUserUnit) {
  TestDoc t;
  t.object(1, "<< /Type /Pages /Rotate 90 /MediaBox [0 0 500 700] /Kids [2 0 R 3 0 R 4 0 R 5 0 R 6 0 R 7 0 R "
              "8 0 R 9 0 R 10 0 R 11 0 R] /UserUnit 3 >>");
  t.object(2, "<< /Type /Page >>");
  t.object(3, "<< /Type /Page /Rotate -90 >>");
  t.object(4, "<< /Type /Page /Rotate 450 >>");
  t.object(5, "<< /Type /Page /Rotate 45 >>");
  t.object(6, "<< /Type /Page /MediaBox [0 0 0 0] >>");
  t.object(7, "<< /Type /Page /MediaBox [612 792 0 0] /CropBox [700 800 900 900] >>");
  t.object(8, "<< /Type /Page /CropBox [-10 100 300 1000] >>");
  t.object(9, "<< /Type /Page /UserUnit 0.5 >>");
  t.object(10, "<< /Type /Page /UserUnit 100000 >>");
  t.object(11, "<< /Type /Page /Rotate 12 0 R /MediaBox 13 0 R >>");
  t.object(12, "180");
  t.object(13, "[1 2 3 4]");
  auto list = maldrin_page_list(with_root(t, 1));
  ASSERT_EQ(list->pages.size(), 10u);
  const auto& p = list->pages;
  EXPECT_EQ(p[0].rotation, PageRotation::Rotate90);  // inherited
  EXPECT_EQ(p[1].rotation, PageRotation::Rotate270);
  EXPECT_EQ(p[2].rotation, PageRotation::Rotate90);
  EXPECT_EQ(p[3].rotation, PageRotation::None);
  EXPECT_EQ(p[9].rotation, PageRotation::Rotate180);
  EXPECT_EQ(p[0].media_box, (SyntaxRect{0, 0, 500, 700}));
  EXPECT_EQ(p[0].user_unit, 1.0f);  // not inherited from a node
  EXPECT_EQ(p[4].media_box, (SyntaxRect{0, 0, 500, 700}));  // unusable: the inherited box
  EXPECT_EQ(p[5].media_box, (SyntaxRect{0, 0, 612, 792}));
  EXPECT_EQ(p[5].crop_box, p[5].media_box);  // crop box outside the media box
  EXPECT_EQ(p[6].crop_box, (SyntaxRect{0, 100, 300, 700}));
  EXPECT_EQ(p[7].user_unit, 1.0f);
  EXPECT_EQ(p[8].user_unit, 75000.0f);
  EXPECT_EQ(p[9].media_box, (SyntaxRect{1, 2, 3, 4}));

  TestDoc bare;
  bare.object(1, "<< /Type /Pages /Kids [2 0 R] >>");
  bare.object(2, "<< /Type /Page /MediaBox [0 0 0 0] >>");
  auto defaults = maldrin_page_list(with_root(bare, 1));
  EXPECT_EQ(defaults->pages[0].media_box, (SyntaxRect{0, 0, 612, 792}));
}

TEST(PageTree, RenderBoxTransforms) {
  SyntaxPage page;
  page.media_box = {0, 0, 1000, 1000};
  page.crop_box = {10, 20, 110, 220};
  struct Case {
    PageRotation rotation;
    bool y_down;
    SyntaxTransform expected;
  } cases[] = {
      {PageRotation::None, true, {1, 0, 0, -1, -10, 220}},     {PageRotation::Rotate90, true, {0, 1, 1, 0, -20, -10}},
      {PageRotation::Rotate180, true, {-1, 0, 0, 1, 110, -20}}, {PageRotation::Rotate270, true, {0, -1, -1, 0, 220, 110}},
      {PageRotation::None, false, {1, 0, 0, 1, -10, -20}},     {PageRotation::Rotate90, false, {0, -1, 1, 0, -20, 110}},
      {PageRotation::Rotate180, false, {-1, 0, 0, -1, 110, 220}},
      {PageRotation::Rotate270, false, {0, 1, -1, 0, 220, -10}},
  };
  for (const auto& c : cases) {
    page.rotation = c.rotation;
    EXPECT_EQ(maldrin_page_render_box(page, c.y_down), c.expected) << int(c.rotation) << c.y_down;
  }
  // A degenerate box renders 612 by 792 (times the user unit) from its
  // lower-left corner.
  page.rotation = PageRotation::None;
  page.crop_box = {5, 5, 5, 5};
  page.user_unit = 2;
  EXPECT_EQ(maldrin_page_render_box(page, true), (SyntaxTransform{2, 0, 0, -2, -10, 1584 + 10}));
}

TEST(Resources, InheritanceAndProperties) {
  TestDoc t;
  t.object(1, "<< /Type /Pages /Kids [2 0 R 3 0 R] /Resources << /Properties << /P0 << /Node true >> >> >> >>");
  t.object(2, "<< /Type /Page /Resources << /Font << /F1 4 0 R /F2 7 >> >> >>");
  t.object(3, "<< /Type /Page >>");
  t.object(4, "<< /Type /Font /Name /Page >>");
  t.object(5, "<< /Font << /F2 6 0 R >> /Properties << /P1 << /Form true >> >> >>");
  t.object(6, "<< /Type /Font /Name /Outer >>");
  // A chain of 40 references.
  for (std::uint32_t n = 100; n < 140; ++n) t.object(n, std::to_string(n + 1) + " 0 R");
  t.object(140, "<< /Type /Font >>");
  t.object(8, "<< /Font << /Long 100 0 R >> >>");
  SyntaxDocument doc = with_root(t, 1);
  auto list = maldrin_page_list(doc);
  ASSERT_EQ(list->pages.size(), 2u);
  const SharedResources& with_own = list->pages[0].resources;
  const SharedResources& without = list->pages[1].resources;
  // A page's own Resources without Properties hides the node's.
  EXPECT_FALSE(with_own->properties);
  ASSERT_TRUE(without->properties);
  EXPECT_TRUE(without->properties->contains_key("P0"));

  // A form nested in page 2 finds the page's font; its own F2 wins over the
  // page's number entry, which counts as absent.
  const SyntaxDict form_resources = resolve_object<SyntaxDict>(doc.context(), {5, 0}).value();
  const SharedResources form = maldrin_marked_content_properties(true, form_resources, with_own);
  EXPECT_EQ(maldrin_resources_font(*form, "F1")->get<SyntaxName>("Name")->str(), "Page");
  EXPECT_EQ(maldrin_resources_font(*form, "F2")->get<SyntaxName>("Name")->str(), "Outer");
  EXPECT_FALSE(maldrin_resources_font(*with_own, "F2"));
  EXPECT_TRUE(form->properties->contains_key("P1"));
  // Nested content without Resources sees the page's Properties.
  const SharedResources bare = maldrin_marked_content_properties(false, SyntaxDict(), without);
  ASSERT_TRUE(bare->properties);
  EXPECT_TRUE(bare->properties->contains_key("P0"));
  const SyntaxDict long_chain = resolve_object<SyntaxDict>(doc.context(), {8, 0}).value();
  EXPECT_FALSE(maldrin_resources_font(*maldrin_resources_with_parent(long_chain, nullptr), "Long"));
}

}  // namespace
}  // namespace sarnitex::maldrin_syntax
