// New documents from pages of others: labels, bookmarks and attachments
// carried, combining, extracting and splitting, pages as forms and the
// pruning of XObject names.
#include <gtest/gtest.h>

#include <string>

#include "organize/carry.hpp"
#include "organize/combine.hpp"
#include "organize/outline.hpp"
#include "organize/page_form.hpp"
#include "organize/test_util.hpp"

namespace sarnitex::organize {
namespace {

using testing::dict_of;
using testing::flat_pages;
using testing::Objects;
using testing::open_objects;

std::string stream_object(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// `count` pages 3... under 2, the catalog holding `catalog_extra`.
Objects pages_with(int count, const std::string& catalog_extra, Objects more = {}) {
  std::string kids;
  for (int i = 0; i < count; ++i) kids += std::to_string(3 + i) + " 0 R ";
  Objects o{{1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>"},
            {2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>"}};
  for (int i = 0; i < count; ++i) o.emplace_back(3 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
  o.insert(o.end(), more.begin(), more.end());
  return o;
}

TEST(CarryLabels, RangesMoveWithTheirPages) {
  // Combining an unlabelled 3-page document and one labelled i, ii.
  cos::Document plain = flat_pages(3);
  cos::Document roman = open_objects(pages_with(2, "/PageLabels << /Nums [0 << /S /r >>] >>"));
  std::vector<PageLabelRange> list;
  bool seen = false;
  const std::vector<std::size_t> three{0, 1, 2}, two{0, 1};
  ASSERT_TRUE(carry_page_labels(plain, three, 0, list, seen));
  EXPECT_FALSE(seen);
  ASSERT_TRUE(carry_page_labels(roman, two, 3, list, seen));
  EXPECT_TRUE(seen);
  EXPECT_EQ(list, (std::vector<PageLabelRange>{{"", 0, 1, LabelStyle::Decimal}, {"", 3, 1, LabelStyle::LowerRoman}}));

  // Pages 6, 7 and 3 of a decimal document; an empty label keeps its position number.
  cos::Document decimal = open_objects(pages_with(8, "/PageLabels << /Nums [0 << /S /D >> 4 << >> 5 << /S /D /St 6 >>] >>"));
  list.clear();
  const std::vector<std::size_t> chosen{5, 6, 2, 4};
  ASSERT_TRUE(carry_page_labels(decimal, chosen, 0, list, seen));
  EXPECT_EQ(list, (std::vector<PageLabelRange>{{"", 0, 6, LabelStyle::Decimal},
                                               {"", 2, 3, LabelStyle::Decimal},
                                               {"", 3, 5, LabelStyle::Decimal}}));
  // A damaged tree numbers pages by position and does not fail.
  cos::Document damaged = open_objects(pages_with(3, "/PageLabels << /Nums [0 << /S /D /St -4 >>] >>"));
  list.clear();
  const std::vector<std::size_t> reversed{2, 1};
  ASSERT_TRUE(carry_page_labels(damaged, reversed, 1, list, seen));
  EXPECT_EQ(list, (std::vector<PageLabelRange>{{"", 1, 3, LabelStyle::Decimal}, {"", 2, 2, LabelStyle::Decimal}}));
}

TEST(CarryOutline, DestinationsLeadToImportedPagesOnly) {
  // Item 10: a named destination to page 4; 11: Dest to the unimported page 3
  // with a GoTo to page 4 (Dest wins); 12: only a URI, with two children,
  // Count 3; 13, 14: children to page 4 and 3.
  cos::Document source = open_objects(pages_with(
      2, "/Outlines 9 0 R /Names << /Dests << /Names [(there) [4 0 R /Fit]] >> >>",
      {{9, "<< /Type /Outlines /First 10 0 R >>"},
       {10, "<< /Title (named) /Dest (there) /Next 11 0 R >>"},
       {11, "<< /Title (dest wins) /Dest [3 0 R /Fit] /A << /S /GoTo /D [4 0 R /Fit] >> /Next 12 0 R >>"},
       {12, "<< /Title (uri) /A << /S /URI /URI (http://x) >> /Count 3 /First 13 0 R /Next 10 0 R >>"},
       {13, "<< /Title (child) /Dest [4 0 R /XYZ 1 2 null] /Next 14 0 R >>"},
       {14, "<< /Title (lost child) /Dest [3 0 R /Fit] >>"}}));
  IdMap only_second{{cos::ObjectId{4, 0}, cos::ObjectId{40, 0}}};
  const std::vector<CarriedOutlineItem> items = read_source_outline(source, only_second);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].title->as_string()->bytes, "named");
  EXPECT_EQ((*items[0].destination->as_array())[0].as_reference(), (cos::ObjectId{40, 0}));
  EXPECT_EQ(items[1].title->as_string()->bytes, "uri");
  ASSERT_EQ(items[1].children.size(), 1u);
  EXPECT_FALSE(items[1].destination);

  // Every page imported: the whole outline, items without destinations included.
  IdMap both = only_second;
  both.emplace(cos::ObjectId{3, 0}, cos::ObjectId{30, 0});
  const std::vector<CarriedOutlineItem> whole = read_source_outline(source, both);
  ASSERT_EQ(whole.size(), 3u);
  EXPECT_EQ(whole[2].children.size(), 2u);
  EXPECT_TRUE(whole[2].open);

  cos::Document target = cos::Document::new_empty();
  auto root = bookmark_parent(target, {});
  ASSERT_TRUE(root);
  auto written = write_outline_items(target, *root, whole);
  ASSERT_TRUE(written && *written);
  EXPECT_EQ((*written)->count, 3u);
  const cos::Dictionary last = dict_of(target, (*written)->last.number);
  EXPECT_EQ(last.get("Count")->as_integer(), 2);
  EXPECT_TRUE(last.get("Prev"));
  EXPECT_FALSE(last.get("Next"));
}

TEST(Combine, OneClosedBookmarkPerSourceAndUniqueAttachmentNames) {
  const std::string attach = "/Names << /EmbeddedFiles << /Names [(data.csv) 20 0 R] >> >>";
  Objects with_file = pages_with(3, "/Outlines 9 0 R " + attach,
                                 {{9, "<< /Type /Outlines /First 10 0 R >>"},
                                  {10, "<< /Title (first) /Dest [3 0 R /Fit] >>"},
                                  {20, "<< /Type /Filespec /F (data.csv) /EF << /F 21 0 R >> >>"},
                                  {21, stream_object("/Type /EmbeddedFile", "1,2")}});
  const cos::Document a = open_objects(with_file);
  const cos::Document b = open_objects(pages_with(2, attach, {{20, "<< /Type /Filespec /F (data.csv) /EF << /F 21 0 R >> >>"},
                                                              {21, stream_object("/Type /EmbeddedFile", "3,4")}}));
  const cos::Document c = open_objects(pages_with(1, "/Names << /EmbeddedFiles << /Names [(data.csv \\(2\\)) 20 0 R] >> >>",
                                                  {{20, "<< /Type /Filespec /F (x) >>"}}));
  auto r = combine_whole_documents({{"A", &a}, {"B", &b}, {"C", &c}}, false);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(page_count(r->document).value_or(0), 6u);
  const OutlineListing top = outline_tree(r->document, 0, 0, 10);
  ASSERT_EQ(top.items.size(), 3u);
  EXPECT_EQ(top.items[0].title, "A");
  EXPECT_EQ(top.items[1].page, 3u);
  EXPECT_FALSE(top.items[0].open);
  const OutlineListing all = outline_tree(r->document, 5, 0, 10);
  EXPECT_EQ(all.items.size(), 4u);
  const cos::Dictionary catalog = dict_of(r->document, cos::trailer_root(r->document.trailer)->number);
  EXPECT_TRUE(catalog.get("PageMode")->is_name("UseOutlines"));
  std::vector<std::string> names;
  for (const EmbeddedFileEntry& e : embedded_files(r->document)) names.push_back(e.key);
  EXPECT_EQ(names, (std::vector<std::string>{"data.csv", "data.csv (2)", "data.csv (3)"}));

  // A page index past the end: nothing of that source arrives.
  auto missing = combine_sources({{"A", &a, std::vector<std::size_t>{3}, 0}}, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "page 4 does not exist");
}

TEST(Extract, PagesInOrderWithTheirBookmarksAndTitle) {
  const cos::Document source = open_objects(pages_with(
      3, "/Outlines 9 0 R",
      {{9, "<< /Type /Outlines /First 10 0 R >>"},
       {10, "<< /Title (to 2) /Dest [4 0 R /Fit] /Next 11 0 R >>"},
       {11, "<< /Title (to 3) /Dest [5 0 R /Fit] /Next 12 0 R >>"},
       {12, "<< /Title (none) >>"},
       {13, "<< /Title (T) /Author (A) /Creator (C) /Company (X) >>"}}));
  cos::Document with_info = source;
  with_info.trailer.set("Info", cos::Object(cos::ObjectId{13, 0}));
  const std::vector<std::size_t> pages{2, 0, 0};
  auto r = build_extracted_document(with_info, pages);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(page_count(*r).value_or(0), 3u);
  const OutlineListing outline = outline_tree(*r, 5, 0, 10);
  ASSERT_EQ(outline.items.size(), 1u);
  EXPECT_EQ(outline.items[0].title, "to 3");
  EXPECT_EQ(outline.items[0].page, 0u);
  const cos::Dictionary info = dict_of(*r, r->trailer.get_reference("Info")->number);
  EXPECT_TRUE(info.get("Title") && info.get("Author"));
  EXPECT_FALSE(info.get("Creator") || info.get("Company"));
  EXPECT_FALSE(dict_of(*r, cos::trailer_root(r->trailer)->number).find("PageLabels"));
}

TEST(Split, RangesCoverEveryPageOnce) {
  using R = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(split_ranges(10, SplitEvery{3}), (R{{0, 3}, {3, 6}, {6, 9}, {9, 10}}));
  EXPECT_EQ(split_ranges(3, SplitEvery{0}), (R{{0, 1}, {1, 2}, {2, 3}}));
  EXPECT_EQ(split_ranges(5, SplitEvery{5}), (R{{0, 5}}));
  EXPECT_EQ(split_ranges(5, SplitEvery{7}), (R{{0, 5}}));
  EXPECT_EQ(split_ranges(10, SplitBefore{{7, 3, 3, 0, 12}}), (R{{0, 3}, {3, 7}, {7, 10}}));
  EXPECT_EQ(split_ranges(0, SplitEvery{2}), R{});
  EXPECT_EQ(split_ranges(3, SplitEvery{~std::uint64_t{0}}), (R{{0, 3}}));
}

std::vector<double> numbers(const cos::Object* array) {
  std::vector<double> out;
  for (const cos::Object& o : *array->as_array()) out.push_back(o.as_real().value_or(-999));
  return out;
}

TEST(PageForm, MatrixPlacesTheDisplayedBoxAtTheOrigin) {
  struct Case {
    std::string page;
    std::vector<double> bbox, matrix;
    double w, h;
  };
  const Case cases[] = {
      {"/MediaBox [0 0 612 792]", {0, 0, 612, 792}, {1, 0, 0, 1, 0, 0}, 612, 792},
      {"/MediaBox [0 0 612 792] /Rotate 90", {0, 0, 612, 792}, {0, -1, 1, 0, 0, 612}, 792, 612},
      {"/MediaBox [0 0 612 792] /Rotate -90", {0, 0, 612, 792}, {0, 1, -1, 0, 792, 0}, 792, 612},
      {"/MediaBox [0 0 612 792] /Rotate 45", {0, 0, 612, 792}, {1, 0, 0, 1, 0, 0}, 612, 792},
      {"/MediaBox [0 0 612 792] /Rotate 180.0", {0, 0, 612, 792}, {-1, 0, 0, -1, 612, 792}, 612, 792},
      {"/MediaBox [0 0 612 792] /CropBox [300 400 100 100]", {100, 100, 300, 400}, {1, 0, 0, 1, -100, -100}, 200, 300},
  };
  for (const Case& c : cases) {
    const cos::Document source = open_objects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                               {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                               {3, "<< /Type /Page /Parent 2 0 R " + c.page + " >>"}});
    cos::Document target = cos::Document::new_empty();
    auto form = page_as_form(target, source, 0);
    ASSERT_TRUE(form) << c.page;
    EXPECT_EQ(form->width, c.w) << c.page;
    EXPECT_EQ(form->height, c.h) << c.page;
    cos::SharedObject o = target.object_or_null(form->id.number, 0);
    EXPECT_EQ(numbers(o->as_stream()->dictionary.get("BBox")), c.bbox) << c.page;
    EXPECT_EQ(numbers(o->as_stream()->dictionary.get("Matrix")), c.matrix) << c.page;
  }
  // Two content streams are joined with a space after each; an index past the end is refused.
  const cos::Document two = open_objects({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                          {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 5 5] >>"},
                                          {3, "<< /Type /Page /Parent 2 0 R /Contents [4 0 R 5 0 R] >>"},
                                          {4, stream_object("", "q")},
                                          {5, stream_object("", "Q")}});
  cos::Document target = cos::Document::new_empty();
  auto form = page_as_form(target, two, 0);
  ASSERT_TRUE(form);
  auto data = target.object_or_null(form->id.number, 0)->as_stream()->decoded(100);
  ASSERT_TRUE(data);
  EXPECT_EQ(std::string(data->begin(), data->end()), "q Q ");
  auto past = page_as_form(target, two, 1);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message(), "page 2 does not exist");
}

// Pages 3 and 4 share the XObject dictionary 9 (Im1, Im2 and the form Fm,
// whose own resources 11 list Im1 and Im2 and which draws Im1).
Objects xobject_fixture(const std::string& first_content, const std::string& second_content,
                        const std::string& font = "") {
  return {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
          {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
          {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Contents 5 0 R /Resources << /XObject 9 0 R " + font +
                  " >> >>"},
          {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Contents 6 0 R /Resources << /XObject 9 0 R >> >>"},
          {5, first_content},
          {6, second_content},
          {7, stream_object("/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "x")},
          {8, stream_object("/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "y")},
          {9, "<< /Im1 7 0 R /Im2 8 0 R /Fm 10 0 R >>"},
          {10, stream_object("/Subtype /Form /BBox [0 0 1 1] /Resources 11 0 R", "/Im1 Do")},
          {11, "<< /XObject << /Im1 7 0 R /Im2 8 0 R >> >>"}};
}

std::vector<std::string> keys_of(const cos::Dictionary& d) {
  std::vector<std::string> out;
  for (const auto& e : d.entries()) out.push_back(e.key);
  return out;
}

TEST(PruneXObjects, OnlyWhatNoContentDrawsGoes) {
  using V = std::vector<std::string>;
  cos::Document d = open_objects(xobject_fixture(stream_object("", "/Fm Do"), stream_object("", "/Im1 Do")));
  auto removed = prune_xobject_names(d);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 2u);
  EXPECT_EQ(keys_of(dict_of(d, 9)), (V{"Im1", "Fm"}));
  EXPECT_EQ(keys_of(*dict_of(d, 11).get("XObject")->as_dictionary()), (V{"Im1"}));

  // Content that cannot be decoded protects the dictionary it shares.
  cos::Document damaged =
      open_objects(xobject_fixture(stream_object("/Filter /FlateDecode", "not zlib"), stream_object("", "/Im1 Do")));
  ASSERT_TRUE(prune_xobject_names(damaged));
  EXPECT_EQ(keys_of(dict_of(damaged, 9)), (V{"Im1", "Im2", "Fm"}));

  // A Type 3 font without resources of its own draws with the page's.
  cos::Document type3 = open_objects(xobject_fixture(stream_object("", "/Im1 Do"), stream_object("", "/Im1 Do"),
                                                     "/Font << /T3 << /Subtype /Type3 >> >>"));
  EXPECT_EQ(prune_xobject_names(type3).value_or(99), 0u);
  EXPECT_EQ(keys_of(dict_of(type3, 9)).size(), 3u);
}

TEST(PruneXObjects, TooDeepChangesNothing) {
  // A page drawing a chain of forms, each with its own resources naming the next and an unused image.
  auto chain = [](int forms) {
    Objects o{{1, "<< /Type /Catalog /Pages 2 0 R >>"},
              {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
              {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Contents 4 0 R /Resources << /XObject << "
                  "/F 10 0 R /Unused 5 0 R >> >> >>"},
              {4, stream_object("", "/F Do")},
              {5, stream_object("/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "x")}};
    for (int i = 0; i < forms; ++i) {
      const std::string next = i + 1 < forms ? "<< /XObject << /F " + std::to_string(11 + i) + " 0 R >> >>" : "<< >>";
      o.emplace_back(10 + i, stream_object("/Subtype /Form /BBox [0 0 1 1] /Resources " + next, "/F Do"));
    }
    return o;
  };
  cos::Document deep = open_objects(chain(10));
  EXPECT_EQ(prune_xobject_names(deep).value_or(99), 0u);
  cos::Document nine = open_objects(chain(9));
  EXPECT_EQ(prune_xobject_names(nine).value_or(99), 1u);
}

}  // namespace
}  // namespace sarnitex::organize
