// Name trees, destinations and the outline, read from damaged and sound
// trees and written back.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "organize/destinations.hpp"
#include "organize/name_tree.hpp"
#include "organize/outline.hpp"
#include "organize/test_util.hpp"

namespace sarnitex::organize {
namespace {

using testing::dict_of;
using testing::Objects;
using testing::open_objects;

std::vector<std::string> keys(const std::vector<EmbeddedFileEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.key);
  return out;
}

// Catalog 1, one page 3 under 2, a Names dictionary 4 whose tree `key` is 5.
Objects with_tree(const std::string& key, Objects more) {
  Objects o{{1, "<< /Type /Catalog /Pages 2 0 R /Names 4 0 R >>"},
            {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
            {3, "<< /Type /Page /MediaBox [0 0 10 10] >>"},
            {4, "<< /" + key + " 5 0 R >>"}};
  o.insert(o.end(), more.begin(), more.end());
  return o;
}

TEST(NameTree, DamagedTreesReadWhatTheyCan) {
  // Kids pointing back at the root and at a sibling: each node once.
  cos::Document loop = open_objects(with_tree("EmbeddedFiles", {{5, "<< /Kids [6 0 R 5 0 R 6 0 R] >>"},
                                                                {6, "<< /Names [(a) 1 (b) 2] /Kids [5 0 R] >>"}}));
  EXPECT_EQ(keys(embedded_files(loop)), (std::vector<std::string>{"a", "b"}));

  // 40 nested levels, one entry each: depths 0 to 32 only.
  Objects deep;
  for (int i = 0; i < 40; ++i)
    deep.emplace_back(5 + i, "<< /Names [(k" + std::to_string(i) + ") 0] /Kids [" + std::to_string(6 + i) + " 0 R] >>");
  const auto entries = embedded_files(open_objects(with_tree("EmbeddedFiles", deep)));
  ASSERT_EQ(entries.size(), 33u);
  EXPECT_EQ(entries.back().key, "k32");

  // An odd last element, a Name key, a wrong-typed Names, a value kept as a reference.
  cos::Document odd = open_objects(with_tree(
      "EmbeddedFiles", {{5, "<< /Kids [6 0 R 7 0 R] >>"}, {6, "<< /Names [/n 3 (a) 9 0 R (b)] >>"}, {7, "<< /Names 5 >>"}}));
  const auto odd_entries = embedded_files(odd);
  ASSERT_EQ(keys(odd_entries), (std::vector<std::string>{"a"}));
  EXPECT_EQ(odd_entries[0].value.as_reference(), (cos::ObjectId{9, 0}));

  // Missing steps give nothing.
  EXPECT_TRUE(embedded_files(open_objects(with_tree("EmbeddedFiles", {{5, "7"}}))).empty());
  cos::Document direct_root = open_objects(with_tree("EmbeddedFiles", {{5, "<< /Names [(a) 1] >>"}}));
  direct_root.trailer.set("Root", cos::Dictionary{});
  EXPECT_TRUE(embedded_files(direct_root).empty());
}

TEST(NameTree, DestinationTableTakesNameKeysAndTheFirstEntry) {
  cos::Document d = open_objects(with_tree(
      "Dests", {{5, "<< /Kids [6 0 R 7 0 R] >>"}, {6, "<< /Names [(x) [3 0 R /Fit] /n [3 0 R /FitH 5]] >>"},
                {7, "<< /Names [(x) [3 0 R /XYZ null null null]] >>"}}));
  NameTable table = destination_name_table(d);
  ASSERT_TRUE(table.contains("x"));
  EXPECT_EQ(table["x"].as_array()->at(1).as_name()->bytes, "Fit");
  EXPECT_TRUE(table.contains("n"));
}

TEST(NameTree, WritingSortsAndMakesNamesUnique) {
  cos::Document d = open_objects(with_tree("EmbeddedFiles", {{5, "<< /Names [(old) 1] >>"}}));
  const auto before = d.edited_numbers();
  ASSERT_TRUE(write_embedded_files(d, {}, true));
  EXPECT_EQ(d.edited_numbers(), before);  // an empty list leaves the document as it was

  std::vector<EmbeddedFileEntry> entries{{"b", cos::Object(1)}, {"a", cos::Object(2)}, {"B", cos::Object(3)}};
  ASSERT_TRUE(write_embedded_files(d, entries, false));
  EXPECT_EQ(keys(embedded_files(d)), (std::vector<std::string>{"B", "a", "b"}));
  // The Names object was changed in place; the catalog was not.
  EXPECT_FALSE(d.is_edited(1));
  EXPECT_TRUE(d.is_edited(4));

  std::vector<EmbeddedFileEntry> clash{{"a", cos::Object(1)}, {"a (2)", cos::Object(2)}, {"a", cos::Object(3)},
                                       {std::string("\xFE\xFF\x00" "a", 4), cos::Object(4)}};
  ASSERT_TRUE(write_embedded_files(d, clash, true));
  EXPECT_EQ(keys(embedded_files(d)), (std::vector<std::string>{"a", "a (2)", "a (3)", "a (4)"}));

  // Many equal names: each later one goes on from the last number taken.
  std::vector<EmbeddedFileEntry> many(100'000, EmbeddedFileEntry{"report.pdf", cos::Object(0)});
  ASSERT_TRUE(write_embedded_files(d, many, true));
  const auto written = embedded_files(d);
  ASSERT_EQ(written.size(), 100'000u);
  std::set<std::string> distinct;
  for (const auto& e : written) distinct.insert(e.key);
  EXPECT_EQ(distinct.size(), 100'000u);
  EXPECT_TRUE(distinct.contains("report.pdf (100000)"));
}

TEST(NameTree, WritingCreatesNamesAndRefusesBadCatalogs) {
  cos::Document direct = open_objects({{1, "<< /Type /Catalog /Names << /Dests 9 0 R >> >>"}});
  ASSERT_TRUE(write_embedded_files(direct, {{"f", cos::Object(1)}}, false));
  const cos::Dictionary names = *dict_of(direct, 1).get("Names")->as_dictionary();
  EXPECT_TRUE(names.get("Dests"));
  EXPECT_EQ(keys(embedded_files(direct)), (std::vector<std::string>{"f"}));

  cos::Document no_root = testing::flat_pages(1);
  no_root.trailer.remove("Root");
  EXPECT_EQ(write_embedded_files(no_root, {{"f", cos::Object(1)}}, false).error().message(),
            "the document has no page tree");
  cos::Document array_catalog = testing::flat_pages(1);
  ASSERT_TRUE(array_catalog.replace_object({1, 0}, cos::Array{cos::Object(1)}));
  EXPECT_EQ(write_embedded_files(array_catalog, {{"f", cos::Object(1)}}, false).error().message(),
            "object 1 0 R is not a dictionary");
}

// ---------------------------------------------------------------- destinations

TEST(Destinations, ChainsAndFallbacks) {
  // A chain of names n0 -> n1 -> ... ending in an array.
  auto chain = [](int length) {
    std::string names;
    for (int i = 0; i + 1 < length; ++i) names += "(n" + std::to_string(i) + ") (n" + std::to_string(i + 1) + ") ";
    names += "(n" + std::to_string(length - 1) + ") [3 0 R /Fit]";
    return open_objects(with_tree("Dests", {{5, "<< /Names [" + names + "] >>"}}));
  };
  for (const auto& [length, resolves] : std::vector<std::pair<int, bool>>{{8, true}, {9, false}}) {
    cos::Document d = chain(length);
    DestinationResolver r;
    EXPECT_EQ(resolve_destination(r, d, cos::Object::string("n0")).has_value(), resolves) << length;
  }

  cos::Document d = open_objects({{1, "<< /Type /Catalog /Pages 2 0 R /Names 4 0 R /Dests 6 0 R >>"},
                                  {2, "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 >>"},
                                  {3, "<< /Type /Page >>"},
                                  {4, "<< /Dests 5 0 R >>"},
                                  {5, "<< /Names [(d) << /D [3 0 R /Fit] >>] >>"},
                                  {6, "<< /old [7 0 R /FitH 20] >>"},
                                  {7, "<< /Type /Page >>"}});
  DestinationResolver r = DestinationResolver::with_pages(d);
  auto dict_value = resolve_destination(r, d, cos::Object::name("d"));
  ASSERT_TRUE(dict_value);
  EXPECT_EQ(destination_page_index(r, *dict_value), 0u);
  auto fallback = resolve_destination(r, d, cos::Object::string("old"));  // missing from the tree, found in Dests
  ASSERT_TRUE(fallback);
  EXPECT_EQ(destination_page_index(r, *fallback), 1u);
  EXPECT_FALSE(resolve_destination(r, d, cos::Object::string("\xFE\xFF\x00o\x00l\x00d")));  // bytes, not text
  EXPECT_FALSE(resolve_destination(r, d, cos::Object(3)));
}

TEST(Destinations, PageIndicesAndViews) {
  DestinationResolver r;
  r.page_map = {{cos::ObjectId{3, 0}, 0}, {cos::ObjectId{4, 0}, 1}, {cos::ObjectId{5, 0}, 2}};
  EXPECT_FALSE(destination_page_index(r, cos::Array{cos::Object(5), cos::Object::name("XYZ")}));
  EXPECT_EQ(destination_page_index(r, cos::Array{cos::Object(2), cos::Object::name("Fit")}), 2u);
  EXPECT_FALSE(destination_page_index(r, cos::Array{cos::Object(-1)}));
  EXPECT_FALSE(destination_page_index(r, cos::Array{cos::Object(cos::ObjectId{9, 0})}));
  EXPECT_FALSE(destination_page_index(r, cos::Array{}));

  auto view = destination_view(cos::Array{cos::Object(cos::ObjectId{3, 0}), cos::Object::name("FitR"), cos::Object(10),
                                          cos::Object(20.0), cos::Object::string("x"), cos::Object(40),
                                          cos::Object(50)});
  ASSERT_TRUE(view);
  EXPECT_EQ(view->kind, "FitR");
  EXPECT_EQ(view->count, 4u);
  EXPECT_EQ(view->values[0], 10.0);
  EXPECT_EQ(view->values[1], 20.0);
  EXPECT_FALSE(view->values[2]);
  EXPECT_EQ(view->values[3], 40.0);
  EXPECT_FALSE(destination_view(cos::Array{cos::Object(1), cos::Object::string("Fit")}));

  for (const auto& [kind, count] : std::vector<std::pair<std::string, std::optional<std::size_t>>>{
           {"XYZ", 3}, {"Fit", 0}, {"FitH", 1}, {"FitV", 1}, {"FitR", 4}, {"FitB", 0}, {"FitBH", 1}, {"FitBV", 1},
           {"fit", std::nullopt}, {"Zoom", std::nullopt}})
    EXPECT_EQ(view_operand_count(kind), count) << kind;

  const cos::Array xyz = xyz_destination(cos::ObjectId{7, 0}, std::nullopt, 700.0);
  ASSERT_EQ(xyz.size(), 5u);
  EXPECT_EQ(xyz[0].as_reference(), (cos::ObjectId{7, 0}));
  EXPECT_TRUE(xyz[1].is_name("XYZ"));
  EXPECT_TRUE(xyz[2].is_null());
  EXPECT_EQ(xyz[3].as_real(), 700.0);
  EXPECT_TRUE(xyz[4].is_null());
}

// ---------------------------------------------------------------- outline reading

// Catalog 1 with Outlines 10, pages 3 and 4 under 2, and the given items.
cos::Document outline_doc(Objects items, const std::string& root = "<< /Type /Outlines /First 11 0 R >>") {
  Objects o{{1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R /Names << /Dests 5 0 R >> >>"},
            {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
            {3, "<< /Type /Page >>"},
            {4, "<< /Type /Page >>"},
            {5, "<< /Names [(second) [4 0 R /XYZ 1 2 null]] >>"},
            {10, root}};
  o.insert(o.end(), items.begin(), items.end());
  return open_objects(o);
}

// A flat list of items 11.. each pointing to the next; the last points at `last_next`.
Objects flat_items(int count, const std::string& last_next = "") {
  Objects o;
  for (int i = 0; i < count; ++i) {
    std::string next = i + 1 < count ? " /Next " + std::to_string(12 + i) + " 0 R" : last_next;
    o.emplace_back(11 + i, "<< /Title (t" + std::to_string(i) + ") /Parent 10 0 R" + next + " >>");
  }
  return o;
}

TEST(Outline, CyclesDepthAndPaging) {
  // The last item's Next points back at the first.
  const auto cyclic = outline_tree(outline_doc(flat_items(3, " /Next 11 0 R")), 32, 0, UINT64_MAX);
  ASSERT_EQ(cyclic.items.size(), 3u);
  EXPECT_FALSE(cyclic.more);

  // A chain of 40 nested items: depth 32 is listed, its children are not.
  Objects nested;
  for (int i = 0; i < 40; ++i)
    nested.emplace_back(11 + i, "<< /Title (d" + std::to_string(i) + ") /First " + std::to_string(12 + i) + " 0 R >>");
  const auto deep = outline_tree(outline_doc(nested), 32, 0, UINT64_MAX);
  ASSERT_EQ(deep.items.size(), 33u);
  EXPECT_EQ(deep.items.back().path.size(), 33u);
  EXPECT_EQ(outline_tree(outline_doc(nested), 0, 0, UINT64_MAX).items.size(), 1u);

  const auto fifteen = outline_tree(outline_doc(flat_items(15)), 32, 10, 5);
  ASSERT_EQ(fifteen.items.size(), 5u);
  EXPECT_EQ(fifteen.items.front().title, "t10");
  EXPECT_FALSE(fifteen.more);
  const auto sixteen = outline_tree(outline_doc(flat_items(16)), 32, 10, 5);
  ASSERT_EQ(sixteen.items.size(), 5u);
  EXPECT_TRUE(sixteen.more);
  EXPECT_EQ(sixteen.next_offset, 15u);
  EXPECT_TRUE(outline_tree(outline_doc(flat_items(3)), 32, 5, 5).items.empty());
  EXPECT_TRUE(outline_tree(open_objects({{1, "<< /Outlines << /First 2 0 R >> >>"}}), 32, 0, 9).items.empty());
}

TEST(Outline, ItemFields) {
  cos::Document d = outline_doc({
      {11, "<< /Title (a) /Dest /missing /A << /S /GoTo /D [4 0 R /Fit] >> /Next 12 0 R /Count 2 /First 20 0 R >>"},
      {12, "<< /Title (b) /A << /S /URI /URI (http://x) >> /Next 13 0 R /C [0 0 0] /F 3 >>"},
      {13, "<< /Title <FEFF0000002000E9007400E930000000> /Dest (second) /Next 14 0 R /C [2 0.5 -1] /F 2.5 >>"},
      {14, "<< /Title /Name#20X /Dest [9 0 R /Fit] /Next 15 0 R /C [1 0] /Count -3 >>"},
      {15, "<< /Title 5 /Dest [1 /FitH 3] /Count 2.0 /F 2 >>"},
      {20, "<< /Title (child) >>"},
  });
  const auto listing = outline_tree(d, 32, 0, UINT64_MAX);
  ASSERT_EQ(listing.items.size(), 6u);
  const OutlineItem& a = listing.items[0];
  EXPECT_EQ(a.page, 1u);
  ASSERT_TRUE(a.view);
  EXPECT_EQ(a.view->kind, "Fit");
  EXPECT_TRUE(a.open);
  EXPECT_EQ(listing.items[1].path, (BookmarkPath{0, 0}));
  const OutlineItem& b = listing.items[2];
  EXPECT_FALSE(b.page);
  EXPECT_FALSE(b.view);
  EXPECT_FALSE(b.colour);
  EXPECT_TRUE(b.bold && b.italic);
  const OutlineItem& c = listing.items[3];
  EXPECT_EQ(c.title, "\xC3\xA9t\xC3\xA9");  // NULs, then a space and an ideographic space trimmed
  EXPECT_EQ(c.page, 1u);
  EXPECT_EQ(c.view->kind, "XYZ");
  ASSERT_TRUE(c.colour);
  EXPECT_EQ(*c.colour, (std::array<float, 3>{1.0f, 0.5f, 0.0f}));
  EXPECT_FALSE(c.bold || c.italic);
  const OutlineItem& e = listing.items[4];
  EXPECT_EQ(e.title, "Name X");
  EXPECT_FALSE(e.page);
  EXPECT_FALSE(e.colour);
  EXPECT_FALSE(e.open);
  const OutlineItem& f = listing.items[5];
  EXPECT_EQ(f.title, "");
  EXPECT_EQ(f.page, 1u);  // a page number
  EXPECT_TRUE(f.open);
  EXPECT_TRUE(f.bold);
}

// ---------------------------------------------------------------- outline upkeep

std::optional<std::int64_t> count_of(const cos::Document& d, std::uint32_t n) { return dict_of(d, n).get_integer("Count"); }

TEST(OutlineUpkeep, RecountKeepsOpenStates) {
  // Three top-level items; the second has two children.
  auto doc = [](const std::string& count) {
    return outline_doc({{11, "<< /Title (1) /Next 12 0 R /Count 7 >>"},
                        {12, "<< /Title (2) /Next 13 0 R /First 20 0 R /Count " + count + " >>"},
                        {13, "<< /Title (3) >>"},
                        {20, "<< /Title (2.1) /Next 21 0 R >>"},
                        {21, "<< /Title (2.2) /First 30 0 R /Count 0 >>"},
                        {30, "<< /Title (2.2.1) >>"}},
                       "<< /Type /Outlines /First 11 0 R /Count 99 >>");
  };
  cos::Document open = doc("2");
  ASSERT_TRUE(recount_outline(open));
  EXPECT_EQ(count_of(open, 10), 5);
  EXPECT_EQ(count_of(open, 12), 2);
  EXPECT_EQ(count_of(open, 21), -1);  // Count 0 with one child: closed
  EXPECT_FALSE(count_of(open, 11));   // a leaf loses its Count
  cos::Document closed = doc("-2");
  ASSERT_TRUE(recount_outline(closed));
  EXPECT_EQ(count_of(closed, 10), 3);
  EXPECT_EQ(count_of(closed, 12), -2);

  // A Next cycle and wrong counts: the root gets the visible items.
  cos::Document cyclic = outline_doc(flat_items(4, " /Next 12 0 R"), "<< /First 11 0 R /Count -40 >>");
  ASSERT_TRUE(recount_outline(cyclic));
  EXPECT_EQ(count_of(cyclic, 10), 4);
  // Recounting again writes nothing new.
  const auto before = cyclic.edited_numbers();
  ASSERT_TRUE(recount_outline(cyclic));
  EXPECT_EQ(cyclic.edited_numbers(), before);
}

TEST(OutlineUpkeep, PathsParentsAndRelinking) {
  cos::Document d = outline_doc({{11, "<< /Title (1) /First 20 0 R /Next 12 0 R >>"},
                                 {12, "<< /Title (2) >>"},
                                 {20, "<< /Title (1.1) /Next 21 0 R >>"},
                                 {21, "<< /Title (1.2) >>"}});
  auto found = resolve_bookmark_path(d, {0, 1});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->item, (cos::ObjectId{21, 0}));
  EXPECT_EQ(found->parent, (cos::ObjectId{11, 0}));
  EXPECT_EQ(resolve_bookmark_path(d, {0, 5}).error().message(), "there is no bookmark at [0, 5]");
  EXPECT_EQ(resolve_bookmark_path(d, {}).error().message(), "there is no bookmark at []");

  ASSERT_TRUE(relink_children(d, cos::ObjectId{10, 0}, {cos::ObjectId{12, 0}, cos::ObjectId{11, 0}}));
  EXPECT_EQ(dict_of(d, 10).get_reference("First"), (cos::ObjectId{12, 0}));
  EXPECT_EQ(dict_of(d, 10).get_reference("Last"), (cos::ObjectId{11, 0}));
  EXPECT_EQ(dict_of(d, 12).get_reference("Next"), (cos::ObjectId{11, 0}));
  EXPECT_FALSE(dict_of(d, 11).get("Next"));
  EXPECT_EQ(dict_of(d, 11).get_reference("Prev"), (cos::ObjectId{12, 0}));
  ASSERT_TRUE(relink_children(d, cos::ObjectId{11, 0}, {}));
  EXPECT_FALSE(dict_of(d, 11).get("First"));
  EXPECT_EQ(dict_of(d, 20).get_reference("Next"), (cos::ObjectId{21, 0}));  // former children untouched

  ASSERT_TRUE(open_bookmark(d, cos::ObjectId{12, 0}, 1));
  EXPECT_EQ(count_of(d, 12), 1);

  cos::Document bare = testing::flat_pages(1);
  auto made = bookmark_parent(bare, {});
  ASSERT_TRUE(made);
  EXPECT_EQ(outline_root(bare), *made);
  EXPECT_EQ(bookmark_parent(bare, {}), *made);
  cos::Document no_root = testing::flat_pages(1);
  no_root.trailer.remove("Root");
  EXPECT_EQ(bookmark_parent(no_root, {}).error().message(), "the document has no page tree");
  EXPECT_EQ(set_item_key(d, cos::ObjectId{3, 0}, "X", cos::Object(1)).has_value(), true);
  cos::Document arr = outline_doc({{11, "[1]"}});
  EXPECT_EQ(set_item_key(arr, cos::ObjectId{11, 0}, "X", cos::Object(1)).error().message(),
            "object 11 0 R is not a dictionary");
}

TEST(OutlineUpkeep, BookmarkErrorMessages) {
  const std::vector<std::pair<BookmarkError, std::string>> cases = {
      {BookmarkError::not_found({1, 0}), "there is no bookmark at [1, 0]"},
      {BookmarkError::moved_inside_itself(), "a bookmark cannot be moved inside itself"},
      {BookmarkError::empty_title(), "the title must not be empty"},
      {BookmarkError::position_not_finite(), "a bookmark's position must be a finite number"},
      {BookmarkError::colour_out_of_range(), "a bookmark's colour must be three numbers from 0 to 1"},
      {BookmarkError::no_tagged_headings(), "this document has no tagged headings to make bookmarks from"},
      {BookmarkError::nothing_to_add(), "there are no bookmarks to add"},
      {BookmarkError::unknown_view({2}),
       "the bookmark at [2] has a view that is not a known destination type with its values"},
      {BookmarkError::too_deep(33), "bookmarks may nest at most 33 levels deep"},
      {BookmarkError::too_many(10000), "at most 10000 bookmarks can be added at once"},
      {BookmarkError::organize(OrganizeError::last_page()), "a document must keep at least one page"},
      {BookmarkError::cos(cos::Error::not_a_dictionary({4, 0})), "object 4 0 R is not a dictionary"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
  const OrganizeError invalid = bookmark_error_to_organize(BookmarkError::empty_title());
  EXPECT_EQ(invalid.kind(), OrganizeError::Kind::Invalid);
  EXPECT_EQ(invalid.message(), "the title must not be empty");
  EXPECT_EQ(bookmark_error_to_organize(BookmarkError::organize(OrganizeError::last_page())).kind(),
            OrganizeError::Kind::LastPage);
  EXPECT_EQ(bookmark_error_to_organize(BookmarkError::cos(cos::Error::not_a_dictionary({4, 0}))).kind(),
            OrganizeError::Kind::Cos);
}

}  // namespace
}  // namespace sarnitex::organize
