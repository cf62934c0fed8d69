#include <gtest/gtest.h>

#include "organize/import.hpp"
#include "organize/test_util.hpp"

namespace sarnitex::organize {
namespace {

using testing::dict_of;
using testing::open_objects;

std::vector<cos::ObjectId> ids(std::initializer_list<std::uint32_t> numbers) {
  std::vector<cos::ObjectId> out;
  for (auto n : numbers) out.push_back({n, 0});
  return out;
}

testing::Objects base_objects() {
  return {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] /Count 0 >>"}};
}

TEST(Dedupe, EqualStreamsMergeIntoTheLowerNumber) {
  testsupport::PdfBuilder b;
  for (const auto& [n, body] : base_objects()) b.object(n, body);
  b.stream(5, "/Type /XObject /Subtype /Image /Width 1 /Height 1", "abc");
  b.stream(6, "/Subtype /Image /Type /XObject /Height 1 /Width 1 /Length 9 0 R", "abc");
  b.stream(7, "/Type /XObject /Subtype /Image /Width 1 /Height 1", "abd");  // other bytes
  b.object(8, "<< /XObject << /A 5 0 R /B 6 0 R /C 7 0 R >> >>");
  b.object(9, "3");
  b.xref_table("/Root 1 0 R");
  cos::Document d = testing::open_bytes(b.str());
  EXPECT_EQ(dedupe_resources(d, ids({5, 6, 7, 8}), false), 1u);
  EXPECT_TRUE(d.object_or_null(6, 1)->is_null());
  EXPECT_EQ(d.generation_of(6), 1);
  const cos::Dictionary x = *dict_of(d, 8).get("XObject")->as_dictionary();
  EXPECT_EQ(x.get_reference("B"), (cos::ObjectId{5, 0}));
  EXPECT_EQ(x.get_reference("C"), (cos::ObjectId{7, 0}));
}

TEST(Dedupe, ExistingObjectsRemainAndChainsMergeOverPasses) {
  testing::Objects objects = base_objects();
  objects.insert(objects.end(), {
      {5, "<< /Type /Font /BaseFont /A /FontDescriptor 7 0 R >>"},  // existing
      {6, "<< /Type /Font /BaseFont /A /FontDescriptor 8 0 R >>"},  // listed, equal once 8 merges
      {7, "<< /Type /FontDescriptor /FontName /A >>"},
      {8, "<< /FontName /A /Type /FontDescriptor >>"},
      {9, "<< /F 6 0 R >>"},
  });
  {
    cos::Document d = open_objects(objects);
    EXPECT_EQ(dedupe_resources(d, ids({6, 8, 9}), true), 2u);
    EXPECT_EQ(dict_of(d, 9).get_reference("F"), (cos::ObjectId{5, 0}));
    EXPECT_EQ(dict_of(d, 5).get_reference("FontDescriptor"), (cos::ObjectId{7, 0}));  // never rewritten
  }
  {
    // Without the existing objects, the listed ones are alone: nothing merges.
    cos::Document d = open_objects(objects);
    EXPECT_EQ(dedupe_resources(d, ids({6, 8}), false), 0u);
    EXPECT_TRUE(d.edited_numbers().empty());
  }
  {
    // Two listed fonts numbered below their equal descriptors: two merges.
    cos::Document d = open_objects(objects);
    EXPECT_EQ(dedupe_resources(d, ids({5, 6, 7, 8}), false), 2u);
  }
  cos::Document d = open_objects(objects);
  EXPECT_EQ(dedupe_resources(d, {}, true), 0u);
  EXPECT_TRUE(d.edited_numbers().empty());
}

TEST(Dedupe, StructureObjectsAreNotCandidates) {
  testing::Objects objects = base_objects();
  objects.insert(objects.end(), {
      {5, "<< /Type /Page /MediaBox [0 0 1 1] >>"},
      {6, "<< /Type /Page /MediaBox [0 0 1 1] >>"},
      {7, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] >>"},
      {8, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] >>"},
      {9, "[/ICCBased 10 0 R]"},
      {11, "[/ICCBased 10 0 R]"},
      {12, "<< /Missing 99 0 R >>"},
  });
  cos::Document d = open_objects(objects);
  EXPECT_EQ(dedupe_resources(d, ids({5, 6, 7, 8, 9, 11, 99}), false), 1u);  // only the colour spaces
  EXPECT_FALSE(d.object_or_null(9, 0)->is_null());
  EXPECT_TRUE(d.object_or_null(11, 1)->is_null());
}

TEST(Dedupe, ImportedTwiceAddsNoFont) {
  cos::Document source = open_objects({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 9 9] >>"},
      {3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 4 0 R >> >> >>"},
      {4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
  });
  cos::Document target = testing::flat_pages(1);
  ASSERT_TRUE(import_pages_with_rollback(target, source, std::vector<std::size_t>{0}, 1, false));
  const std::size_t after_first = target.object_numbers().size();
  ASSERT_TRUE(import_pages_with_rollback(target, source, std::vector<std::size_t>{0}, 2, false));
  std::size_t fonts = 0;
  for (const std::uint32_t n : target.object_numbers()) {
    const cos::Dictionary d = dict_of(target, n);
    const cos::Object* type = d.get("Type");
    if (type && type->is_name("Font")) ++fonts;
  }
  EXPECT_EQ(fonts, 1u);
  EXPECT_GT(target.object_numbers().size(), after_first);
}

}  // namespace
}  // namespace sarnitex::organize
