#include <gtest/gtest.h>

#include "organize/pages.hpp"
#include "organize/test_util.hpp"

namespace sarnitex::organize {
namespace {

using testing::dict_of;
using testing::open_bytes;
using testing::open_objects;
using testing::page_numbers;

TEST(RecoverPageTree, PagesFoundInFileOrder) {
  // No Pages in the catalog; the page objects stand at offsets in the order
  // 5, 3, 4. An object whose Type is a reference, and a Pages node, are
  // not pages.
  cos::Document d = open_objects({
      {1, "<< /Type /Catalog >>"},
      {5, "<< /Type /Page /MediaBox [0 0 5 5] >>"},
      {3, "<< /Type /Page /MediaBox [0 0 3 3] >>"},
      {6, "<< /Type 8 0 R >>"},
      {7, "<< /Type /Pages /Kids [] >>"},
      {4, "<< /Type /Page /MediaBox [0 0 4 4] >>"},
      {8, "/Page"},
  });
  auto n = recover_page_tree(d);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(page_numbers(d), (std::vector<std::uint32_t>{5, 3, 4}));
  const auto root = page_tree_root(d);
  ASSERT_TRUE(root);
  EXPECT_EQ(dict_of(d, 3).get_reference("Parent"), *root);
  EXPECT_EQ(dict_of(d, root->number).get_integer("Count"), 3);
}

TEST(RecoverPageTree, ObjectStreamMembersSortByTheirStream) {
  // A broken tree (Kids name nothing); pages 10 and 11 are packed, in that
  // order reversed, in an object stream written before page 4.
  testsupport::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [99 0 R] /Count 1 >>");
  b.object_stream(20, {{11, "<< /Type /Page /MediaBox [0 0 11 11] >>"}, {10, "<< /Type /Page /MediaBox [0 0 10 10] >>"}});
  b.object(4, "<< /Type /Page /MediaBox [0 0 4 4] >>");
  b.xref_stream(30, "/Root 1 0 R");
  cos::Document d = open_bytes(b.str());
  ASSERT_EQ(recover_page_tree(d), 3u);
  EXPECT_EQ(page_numbers(d), (std::vector<std::uint32_t>{11, 10, 4}));
}

TEST(RecoverPageTree, NothingToRecover) {
  cos::Document intact = testing::flat_pages(2);
  EXPECT_EQ(recover_page_tree(intact), 0u);
  EXPECT_TRUE(intact.edited_numbers().empty());
  cos::Document empty = open_objects({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] >>"}});
  EXPECT_EQ(recover_page_tree(empty), 0u);
  EXPECT_TRUE(empty.edited_numbers().empty());
  cos::Document rootless = open_objects({{1, "<< /Type /Catalog >>"}, {3, "<< /Type /Page >>"}});
  rootless.trailer.remove("Root");
  EXPECT_EQ(recover_page_tree(rootless).error().message(), "the document has no page tree");
}

}  // namespace
}  // namespace sarnitex::organize
