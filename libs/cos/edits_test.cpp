// The edits map, new object numbers, snapshots, stamps and absorbing the
// changes of an edited copy.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cos/caches.hpp"
#include "cos/document.hpp"
#include "cos/test_util.hpp"

namespace sarnitex::cos {
namespace {

using testing::open_ok;
using testsupport::PdfBuilder;
using testsupport::XrefTableOptions;
using TEntry = testsupport::XrefEntry;

TEST(Edits, NewEmptyDocument) {
  Document d = Document::new_empty();
  EXPECT_EQ(d.version, "1.7");
  EXPECT_EQ(trailer_root(d.trailer), (ObjectId{2, 0}));
  EXPECT_EQ(d.object(1, 0).value()->as_dictionary()->get_name("Type"), "Pages");
  const Dictionary* catalog = d.object(2, 0).value()->as_dictionary();
  ASSERT_TRUE(catalog);
  EXPECT_EQ(catalog->at(0).key, "Type");
  EXPECT_EQ(catalog->get_reference("Pages"), (ObjectId{1, 0}));
  EXPECT_EQ(d.add_object(Object(5)), 3u);
  EXPECT_EQ(d.object_numbers(), (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST(Edits, NumbersAfterAnExhaustedSize) {
  PdfBuilder b = PdfBuilder::minimal(1);  // 1 to 4
  std::string file = b.str();
  file.replace(file.rfind("/Size 5"), 7, "/Size 4294967295");
  Document d = open_ok(file);
  // Object 0 is free in the table and is never handed out; 1 to 4 are used.
  EXPECT_EQ(d.new_object_number(), 5u);
  EXPECT_EQ(d.new_object_number(), 5u);  // not taken until something is stored
  EXPECT_EQ(d.add_object(Object(1)), 5u);
  EXPECT_EQ(d.add_object(Object(1)), 6u);
  d.delete_object(3, 0);
  EXPECT_EQ(d.add_object(Object(1)), 7u);  // a deleted number counts as used
}

TEST(Edits, StoreRaisesTheCounter) {
  Document d = Document::new_empty();
  d.next_number = 50;
  d.store_object(100, 0, Object(1));
  EXPECT_EQ(d.next_number, 101u);
  d.store_object(4294967295u, 0, Object(1));
  EXPECT_EQ(d.next_number, 4294967295u);
}

TEST(Edits, DeleteAndReplace) {
  Document d = open_ok(PdfBuilder::minimal(2).str());
  d.delete_object(4, 0);
  EXPECT_TRUE(d.object(4, 0).value()->is_null());
  EXPECT_EQ(d.object_numbers(), (std::vector<std::uint32_t>{1, 2, 3, 5, 6}));
  EXPECT_EQ(d.find_edit(4)->generation, 1);
  d.delete_object(5, 65535);
  EXPECT_EQ(d.find_edit(5)->generation, 65535);

  auto r = d.replace_object({77, 0}, Object(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "object 77 is missing");
  EXPECT_FALSE(d.is_edited(77));
  EXPECT_TRUE(d.replace_object({3, 0}, Object(9)));
  EXPECT_EQ(d.object(3, 0).value()->as_integer(), 9);
  EXPECT_FALSE(d.needs_full_rewrite());
}

TEST(Edits, ReplacingAnObjectKnownUnderTwoGenerationsAliasesIt) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object(12, "(twelve)", 1);
  XrefTableOptions opts;
  opts.replace[12] = TEntry::in_use(12, b.entry(12)->field2, 0);
  b.xref_table("/Root 1 0 R", opts);
  Document d = open_ok(b.str());
  ASSERT_TRUE(d.replace_object({12, 1}, Object(5)));
  const Edit* e = d.find_edit(12);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, Edit::Kind::Aliased);
  EXPECT_EQ(e->generation, 1);
  EXPECT_EQ(e->second_generation, 0);
  EXPECT_TRUE(d.needs_full_rewrite());
  EXPECT_EQ(d.known_generations(12), (std::vector<std::uint16_t>{0, 1}));
  EXPECT_EQ(d.object(12, 0).value()->as_integer(), 5);
}

TEST(Edits, AdoptCopiesForeignSlices) {
  Document d = Document::new_empty();
  auto foreign = std::make_shared<const Bytes>(support::to_bytes("0123456789"));
  Object slice(Stream(Dictionary{}, foreign, 2, 5));
  Object adopted = d.adopt_object(slice);
  EXPECT_NE(adopted.as_stream()->buffer, foreign);
  EXPECT_EQ(support::as_chars(adopted.as_stream()->data()), "234");
  Object whole(Stream(Dictionary{}, foreign, 0, 10));
  EXPECT_EQ(d.adopt_object(whole).as_stream()->buffer, foreign);
}

TEST(Edits, StampsAndCopies) {
  Document d = open_ok(PdfBuilder::minimal(1).str());
  const EditStamp stamp = d.edit_stamp();
  Document copy = d;
  EXPECT_TRUE(copy.matches_edit_stamp(stamp));
  EXPECT_TRUE(d.matches_edit_stamp(copy.edit_stamp()));
  // Storing an equal object is still a change (a new shared object).
  d.store_object(3, 0, d.object(3, 0).value()->clone());
  EXPECT_FALSE(d.matches_edit_stamp(stamp));
  EXPECT_TRUE(copy.matches_edit_stamp(stamp));
  EXPECT_FALSE(copy.is_edited(3));
}

TEST(Edits, AbsorbChanges) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object_stream(5, {{6, "(six)"}, {7, "<< /A 1 >>"}});
  b.object(8, "<< /A 1 >>");
  b.xref_stream(9, "/Root 1 0 R");
  const Document base = open_ok(b.str());

  // One changed dictionary value: one Object edit.
  {
    Document target = base;
    Document edited = base;
    Dictionary d = *edited.object(8, 0).value()->as_dictionary();
    d.set("A", Object(2));
    edited.store_object(8, 0, Object(d));
    auto r = Document::absorb_changes(target, edited);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(target.edited_numbers(), std::vector<std::uint32_t>{8});
    EXPECT_EQ(target.object(8, 0).value()->as_dictionary()->get_integer("A"), 2);
  }
  // One deleted object: one Deleted edit.
  {
    Document target = base;
    Document edited = base;
    edited.delete_object(8, 0);
    ASSERT_TRUE(Document::absorb_changes(target, edited));
    EXPECT_EQ(target.edited_numbers(), std::vector<std::uint32_t>{8});
    EXPECT_EQ(target.find_edit(8)->kind, Edit::Kind::Deleted);
  }
  // The container changed: its members count as changed too.
  {
    Document target = base;
    Document edited = base;
    Object container = edited.object(5, 0).value()->clone();
    container.as_stream()->dictionary.set("X", Object(1));
    edited.store_object(5, 0, std::move(container));
    auto r = Document::absorb_changes(target, edited);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(target.edited_numbers(), (std::vector<std::uint32_t>{5, 6, 7}));
  }
}

TEST(Edits, RevisionEnds) {
  PdfBuilder b = PdfBuilder::minimal(1);
  std::string file = b.str();
  file.replace(file.rfind("%%EOF\n"), 6, "%%EOF\r\n");
  const auto first_end = file.size();
  PdfBuilder c(file);
  // An update appended by hand.
  const auto at = c.object(9, "(nine)");
  c.raw(fmt::format("xref\n9 1\n{:010} 00000 n\r\ntrailer\n<< /Size 10 /Root 1 0 R /Prev {} >>\nstartxref\n{}\n%%EOF\r\n",
                    at, file.rfind("\nxref\n") + 1, c.offset()));
  Document d = open_ok(c.str());
  EXPECT_EQ(d.revision_ends(), (std::vector<std::uint64_t>{first_end, c.str().size()}));
}

TEST(Edits, SnapshotsHaveTheirOwnCaches) {
  Document d = open_ok(PdfBuilder::minimal(3).str());
  Document s = d.snapshot();
  EXPECT_NE(s.object_cache, d.object_cache);
  EXPECT_EQ(s.xref, d.xref);
  for (std::uint32_t n = 1; n <= 8; ++n) ASSERT_TRUE(s.object_bounded(n, 0));
  EXPECT_EQ(s.object_or_null_unchecked(3, 0)->as_dictionary()->get_name("Type"), "Page");
  const ImageBudget budget = d.image_decode_budget();
  EXPECT_EQ(budget.remaining, d.source->size() * 8192 + (16ull << 30));
}

}  // namespace
}  // namespace sarnitex::cos
