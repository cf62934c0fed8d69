#include "organize/pages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "organize/test_util.hpp"

namespace sarnitex::organize {
namespace {

using testing::dict_of;
using testing::flat_pages;
using testing::open_objects;
using testing::page_numbers;

std::vector<std::size_t> idx(std::initializer_list<std::size_t> v) { return v; }

TEST(PageTree, RootsThatAreNoTreeAreRefused) {
  cos::Document direct_pages = open_objects({{1, "<< /Type /Catalog /Pages << /Type /Pages /Kids [] >> >>"}});
  EXPECT_EQ(page_tree_entries(direct_pages).error().message(), "the document has no page tree");
  cos::Document direct_root = flat_pages(1);
  cos::Dictionary catalog;
  catalog.set("Pages", cos::Object(cos::ObjectId{2, 0}));
  direct_root.trailer.set("Root", std::move(catalog));
  EXPECT_EQ(page_count(direct_root).error().kind(), OrganizeError::Kind::NoPageTree);
}

TEST(PageTree, InheritanceAndNodeKinds) {
  cos::Document d = open_objects({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 6 0 R 7 0 R 8 0 R] /MediaBox [0 0 10 10] /Resources 9 0 R >>"},
      {3, "<< /Type /Pages /Kids [4 0 R 5 0 R 4 0 R 2 0 R] /Rotate 90 >>"},  // a repeat and a cycle
      {4, "<< /Type /Page >>"},
      {5, "<< /Type /Page /Rotate 180 >>"},
      {6, "<< /Foo 1 >>"},                            // no Type, no Kids: a page
      {7, "<< /Type /Page /Kids [10 0 R] >>"},        // a page; its Kids are not walked
      {8, "<< /Type /Pages >>"},                      // contributes nothing
      {9, "<< >>"},
      {10, "<< /Type /Page >>"},
  });
  auto pages = page_tree_entries(d);
  ASSERT_TRUE(pages);
  EXPECT_EQ(page_numbers(d), (std::vector<std::uint32_t>{4, 5, 6, 7}));
  const cos::Dictionary& first = (*pages)[0].inherited;
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first.at(0).key, "Resources");
  EXPECT_EQ(first.get_reference("Resources"), (cos::ObjectId{9, 0}));  // references are kept
  EXPECT_EQ(first.at(1).key, "MediaBox");
  EXPECT_EQ(first.get_integer("Rotate"), 90);
  EXPECT_EQ((*pages)[1].inherited.get_integer("Rotate"), 180);
  EXPECT_FALSE((*pages)[2].inherited.get("Rotate"));
}

TEST(PageTree, RotationValues) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"450", 90}, {"-90", 270}, {"90.0", 90}, {"90.5", 0}, {"(90)", 0}, {"45", 45}, {"11 0 R", 180}};
  for (const auto& [value, expected] : cases) {
    cos::Document d = open_objects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                    {2, "<< /Type /Pages /Kids [3 0 R] /Rotate " + value + " >>"},
                                    {3, "<< /Type /Page >>"},
                                    {11, "180"}});
    EXPECT_EQ(page_rotation_at(d, 0), expected) << value;
  }
  cos::Document d = flat_pages(1);
  EXPECT_EQ(page_rotation_at(d, 1).error().message(), "page 2 does not exist");
}

TEST(PageTree, IndexCheck) {
  EXPECT_EQ(check_page_indices(3, idx({0, 3, 7})).error().message(), "page 4 does not exist");
  EXPECT_EQ(check_page_indices(0, idx({0})).error().message(), kNoPagesListed);
  EXPECT_TRUE(check_page_indices(3, idx({2, 0})));
  EXPECT_EQ(OrganizeError::page_not_found(std::numeric_limits<std::uint64_t>::max()).message(),
            "page 18446744073709551615 does not exist");
}

TEST(PageTree, RebuildFlattensAThreeLevelTree) {
  cos::Document d = open_objects({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /MediaBox [0 0 10 10] /Resources << /Font << >> >> /Rotate 0 >>"},
      {3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Rotate 90 >>"},
      {4, "<< /Type /Page /Parent 3 0 R >>"},
      {5, "<< /Type /Page /Parent 3 0 R /Rotate 270 >>"},
      {6, "<< /Type /Page /Parent 2 0 R /CropBox [0 0 5 5] >>"},
  });
  auto pages = page_tree_entries(d);
  ASSERT_TRUE(pages);
  std::vector<PageEntry> order = {(*pages)[2], (*pages)[0], (*pages)[1]};
  ASSERT_TRUE(rebuild_page_tree(d, order));
  EXPECT_EQ(page_numbers(d), (std::vector<std::uint32_t>{6, 4, 5}));
  const cos::Dictionary root = dict_of(d, 2);
  EXPECT_EQ(root.get_integer("Count"), 3);
  for (const char* key : {"Resources", "MediaBox", "CropBox", "Rotate", "Parent"}) EXPECT_FALSE(root.get(key)) << key;
  const cos::Dictionary p4 = dict_of(d, 4);
  EXPECT_EQ(p4.get_reference("Parent"), (cos::ObjectId{2, 0}));
  EXPECT_EQ(p4.get_integer("Rotate"), 90);
  EXPECT_TRUE(p4.get("MediaBox") && p4.get("Resources"));
  EXPECT_EQ(p4.at(1).key, "Parent");  // an existing Parent keeps its place
  EXPECT_EQ(dict_of(d, 5).get_integer("Rotate"), 270);
  EXPECT_EQ(dict_of(d, 6).get_integer("Rotate"), 0);
  // The former intermediate node is left as it was.
  EXPECT_EQ(dict_of(d, 3).get_reference("Parent"), (cos::ObjectId{2, 0}));
}

TEST(PageTree, PagesNamingAPageGetsANewRootAbove) {
  cos::Document d = open_objects({{1, "<< /Type /Catalog /Pages 3 0 R >>"}, {3, "<< /Type /Page /MediaBox [0 0 1 1] >>"}});
  EXPECT_EQ(page_numbers(d), (std::vector<std::uint32_t>{3}));
  auto id = insert_blank_page(d, 1, 612, 792);
  ASSERT_TRUE(id) << id.error().message();
  const auto root = page_tree_root(d);
  ASSERT_TRUE(root);
  EXPECT_NE(root->number, 3u);
  EXPECT_EQ(page_numbers(d), (std::vector<std::uint32_t>{3, id->number}));
  EXPECT_EQ(dict_of(d, 3).get_reference("Parent"), *root);
}

TEST(PageTree, UnchangedPagesAreNotStored) {
  cos::Document d = flat_pages(3);
  ASSERT_TRUE(rotate_pages(d, idx({1}), 90));
  EXPECT_EQ(d.edited_numbers(), (std::vector<std::uint32_t>{4}));
  ASSERT_TRUE(move_pages(d, idx({}), 0));  // already one level, Parent set: nothing to store
  EXPECT_EQ(d.edited_numbers(), (std::vector<std::uint32_t>{4}));
}

TEST(PageOps, Move) {
  struct Case {
    std::vector<std::size_t> indices;
    std::size_t to;
    std::vector<std::uint32_t> order;  // old indices
  };
  const std::vector<Case> cases = {
      {{4, 1}, 0, {1, 4, 0, 2, 3, 5}},
      {{0}, 99, {1, 2, 3, 4, 5, 0}},
      {{}, 0, {0, 1, 2, 3, 4, 5}},
      {{2, 2, 3}, 1, {0, 2, 3, 1, 4, 5}},
  };
  for (const Case& c : cases) {
    cos::Document d = flat_pages(6);
    ASSERT_TRUE(move_pages(d, c.indices, c.to));
    std::vector<std::uint32_t> expected;
    for (auto i : c.order) expected.push_back(3 + i);
    EXPECT_EQ(page_numbers(d), expected);
  }
  cos::Document d = flat_pages(2);
  EXPECT_EQ(move_pages(d, idx({0, 2}), 0).error().message(), "page 3 does not exist");
  EXPECT_TRUE(d.edited_numbers().empty());
}

TEST(PageOps, Reverse) {
  cos::Document d = flat_pages(5);
  ASSERT_TRUE(reverse_pages(d, idx({4, 0, 2})));
  EXPECT_EQ(page_numbers(d), (std::vector<std::uint32_t>{7, 4, 5, 6, 3}));
  EXPECT_EQ(reverse_pages(d, idx({2, 2})).error().message(), "reversing needs at least two pages");
  EXPECT_EQ(reverse_pages(d, idx({})).error().message(), "reversing needs at least two pages");
  ASSERT_TRUE(reverse_pages(d, idx({0, 1, 2, 3, 4})));
  EXPECT_EQ(page_numbers(d), (std::vector<std::uint32_t>{3, 6, 5, 4, 7}));
}

TEST(PageOps, Rotate) {
  cos::Document d = open_objects({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Rotate 90 >>"},
      {3, "<< /Type /Page /Parent 2 0 R >>"},
      {4, "<< /Type /Page /Parent 2 0 R /Rotate 45 >>"},
  });
  EXPECT_EQ(rotate_pages(d, idx({}), 45).error().message(), "rotation must be a multiple of 90 degrees");
  ASSERT_TRUE(rotate_pages(d, idx({0}), -90));
  EXPECT_EQ(dict_of(d, 3).get_integer("Rotate"), 0);
  ASSERT_TRUE(rotate_pages(d, idx({0, 0, 1}), 90));
  EXPECT_EQ(dict_of(d, 3).get_integer("Rotate"), 180);
  EXPECT_EQ(dict_of(d, 4).get_integer("Rotate"), 135);
  EXPECT_EQ(dict_of(d, 4).at(2).key, "Rotate");  // kept in place
  ASSERT_TRUE(rotate_pages(d, idx({1}), 0));
  EXPECT_EQ(dict_of(d, 4).get_integer("Rotate"), 135);
  EXPECT_EQ(rotate_pages(d, idx({2}), 90).error().message(), "page 3 does not exist");
}

TEST(PageOps, InsertBlankPage) {
  for (const auto& [position, expected_index] : std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {10, 3}}) {
    cos::Document d = flat_pages(3);
    auto id = insert_blank_page(d, position, 200.5, 300);
    ASSERT_TRUE(id);
    EXPECT_EQ(page_numbers(d)[expected_index], id->number);
    const cos::Dictionary page = dict_of(d, id->number);
    EXPECT_EQ(page.get_reference("Parent"), (cos::ObjectId{2, 0}));
    const cos::Array& box = *page.get("MediaBox")->as_array();
    EXPECT_EQ(box[0].as_integer(), 0);
    EXPECT_EQ(box[2].as_real(), 200.5);
    EXPECT_EQ(box[3].as_real(), 300.0);
    EXPECT_FALSE(page.get("Contents"));
  }
  const double nan = std::nan("");
  for (const auto& [w, h] : std::vector<std::pair<double, double>>{
           {0, 792}, {nan, 792}, {14400.5, 792}, {612, 2.9}, {std::numeric_limits<double>::infinity(), 792}}) {
    cos::Document d = flat_pages(1);
    EXPECT_EQ(insert_blank_page(d, 0, w, h).error().message(), "invalid page size");
    EXPECT_TRUE(d.edited_numbers().empty());
  }
}

}  // namespace
}  // namespace sarnitex::organize
