// Ranges and regions of page text: plain text of a run, rectangles per
// line, rectangle selections, and regions read as rows of cells.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "text/page_text.hpp"
#include "text/search_test_page.hpp"

namespace sarnitex::text {
namespace {

using testing::add_char;
using testing::add_line;
using testing::page_of;

TEST(TextRange, LinesSpacesAndBounds) {
  const PageText page = page_of({"ab cd", "ef"});
  EXPECT_EQ(page.text_range(0, 6), "ab cd\nef");
  EXPECT_EQ(page.text_range(1, 1000), "b cd\nef");
  EXPECT_EQ(page.text_range(5, 5), "");
  EXPECT_EQ(page.text_range(8, 3), "");
  EXPECT_EQ(page.text_range(6, 9), "");
  // A new line gets a line feed even when its first character has a space.
  PageText spaced = page_of({"ab", "cd"});
  spaced.space_before[2] = 1;
  EXPECT_EQ(spaced.text_range(0, 4), "ab\ncd");
}

TEST(RangeRects, OnePerLine) {
  const PageText page = page_of({"abcd", "efgh"});
  const std::vector<Box> one = page.range_rects(1, 3);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].x0, 5);
  EXPECT_EQ(one[0].x1, 15);
  const std::vector<Box> two = page.range_rects(2, 6);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].x0, 10);
  EXPECT_EQ(two[0].x1, 20);
  EXPECT_EQ(two[0].y0, 0);
  EXPECT_EQ(two[1].x0, 0);
  EXPECT_EQ(two[1].x1, 10);
  EXPECT_EQ(two[1].y0, 12);
  EXPECT_TRUE(page.range_rects(3, 3).empty());
  EXPECT_EQ(page.range_rects(7, 100).size(), 1u);
}

TEST(TextInRect, CornerOrderEdgesAndNaN) {
  PageText page = page_of({"abcd"});
  // Centres at x 2.5, 7.5, 12.5, 17.5 and y 5.
  EXPECT_EQ(page.text_in_rect({7.5f, 0, 12.5f, 5}), (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(page.text_in_rect({12.5f, 5, 7.5f, 0}), (std::vector<std::size_t>{1, 2}));
  page.chars[2].box.x0 = NAN;
  EXPECT_EQ(page.text_in_rect({0, 0, 100, 100}), (std::vector<std::size_t>{0, 1, 3}));
}

std::vector<std::size_t> all(const PageText& page) {
  std::vector<std::size_t> v(page.chars.size());
  std::iota(v.begin(), v.end(), 0);
  return v;
}

TEST(RegionText, TableRowsAndCells) {
  // Two columns 40 points apart (more than three character heights) on two
  // rows; the second row's cells were read in the other order.
  PageText page;
  add_line(page, "Name", 0, 0, 0);
  add_line(page, "Age", 60, 0, 0);
  add_line(page, "42", 60, 12, 1);
  add_line(page, "Ann Lee", 0, 12, 2);
  EXPECT_EQ(page.region_text(all(page)), "Name\tAge\nAnn Lee\t42");
  EXPECT_EQ(page.region_text({}), "");
  EXPECT_EQ(page.region_text({100, 200}), "");
}

TEST(RegionText, HebrewCellsRightmostFirst) {
  PageText page;
  add_line(page, "\u05D0\u05D1", 0, 0, 0);
  add_line(page, "\u05D2\u05D3", 60, 0, 1);
  EXPECT_EQ(page.region_text(all(page)), "\u05D2\u05D3\t\u05D0\u05D1");
  PageText mixed;
  add_line(mixed, "\u05D0\u05D1", 0, 0, 0);
  add_line(mixed, "ab", 60, 0, 1);
  EXPECT_EQ(mixed.region_text(all(mixed)), "\u05D0\u05D1\tab");
}

TEST(RegionText, RotatedSelectionOneFragmentPerLine) {
  PageText page;
  add_line(page, "ab", 0, 0, 0);
  add_line(page, "cd", 60, 0, 0);
  add_char(page, "e", {0, 20, 5, 30}, 1, false, {0.2f, 0.98f});
  EXPECT_EQ(page.region_text(all(page)), "ab\ncd\ne");
}

TEST(IndicesText, SpacesAtWordSpacesAndJumps) {
  const PageText page = page_of({"ab cd"});
  EXPECT_EQ(page.indices_text({0, 1, 2, 3}), "ab cd");
  EXPECT_EQ(page.indices_text({0, 3, 9}), "a d");
  EXPECT_EQ(page.indices_text({2, 3}), "cd");
}

}  // namespace
}  // namespace sarnitex::text
