// Deleting, duplicating and replacing pages: what pointed at deleted
// pages is removed, labels keep their pages, replaced pages keep what
// refers to them.
#include "organize/delete_pages.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "cos/save.hpp"
#include "organize/name_tree.hpp"
#include "organize/outline.hpp"
#include "organize/page_labels.hpp"
#include "organize/test_util.hpp"

namespace sarnitex::organize {
namespace {

using testing::dict_of;
using testing::flat_pages;
using testing::Objects;
using testing::open_bytes;
using testing::open_objects;
using testing::page_numbers;

std::vector<std::size_t> idx(std::initializer_list<std::size_t> v) { return v; }

// Three pages 3, 4, 5 and everything that can point at page 4.
Objects navigation_fixture(const std::string& acroform) {
  return {
      {1, "<< /Type /Catalog /Pages 2 0 R /PageLabels 30 0 R /Outlines 40 0 R /Dests 50 0 R"
          " /Names << /Dests 51 0 R >> /OpenAction << /S /GoTo /D [4 0 R /Fit] >> /AcroForm " + acroform + " >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 200 200] >>"},
      {3, "<< /Type /Page /Parent 2 0 R /Annots [70 0 R 71 0 R] >>"},
      {4, "<< /Type /Page /Parent 2 0 R /Annots [61 0 R 62 0 R 63 0 R 72 0 R] >>"},
      {5, "<< /Type /Page /Parent 2 0 R /Annots [66 0 R] >>"},
      {30, "<< /Nums [0 << /S /r >> 2 << /S /D /P (x-) >>] >>"},
      {40, "<< /Type /Outlines /First 41 0 R /Last 43 0 R /Count 3 >>"},
      {41, "<< /Title (Intro) /Dest /Intro /Parent 40 0 R /Next 42 0 R >>"},
      {42, "<< /Title (Both) /Dest [4 0 R /Fit] /A << /S /GoTo /D (b) >> /Parent 40 0 R /Prev 41 0 R /Next 43 0 R >>"},
      {43, "<< /Title (Last) /Dest [5 0 R /Fit] /A << /S /URI /URI (http://x) >> /Parent 40 0 R /Prev 42 0 R >>"},
      {50, "<< /Intro [4 0 R /XYZ null null null] /Other [3 0 R /Fit] /Num [1 /Fit] >>"},
      {51, "<< /Kids [52 0 R 53 0 R] >>"},
      {52, "<< /Names [(a) [3 0 R /Fit] (b) [4 0 R /Fit] (c) << /D [5 0 R /Fit] >>] /Limits [(a) (c)] >>"},
      {53, "<< /Names [(d) [5 0 R /Fit]] /Limits [(d) (d)] >>"},
      {60, "<< /Fields [64 0 R 63 0 R 65 0 R] >>"},
      {61, "<< /Type /Annot /Subtype /Widget /Parent 64 0 R /AS /On >>"},
      {62, "<< /Type /Annot /Subtype /Widget /Parent 64 0 R /AS /Off >>"},
      {63, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (solo) >>"},
      {64, "<< /FT /Btn /T (group) /Kids [61 0 R 62 0 R] >>"},
      {65, "<< /FT /Btn /T (kept) /Kids [66 0 R 67 0 R] >>"},
      {66, "<< /Type /Annot /Subtype /Widget /Parent 65 0 R >>"},
      {67, "<< /Type /Annot /Subtype /Widget /Parent 65 0 R >>"},
      {70, "<< /Type /Annot /Subtype /Link /A << /S /GoTo /D (Intro) >> >>"},
      {71, "<< /Type /Annot /Subtype /Link /Dest [5 0 R /Fit] >>"},
      {72, "<< /Type /Annot /Subtype /Link /Dest [3 0 R /Fit] >>"},
  };
}

std::vector<std::string> name_keys(const cos::Document& d, std::uint32_t n) {
  std::vector<std::string> out;
  const cos::Dictionary node = dict_of(d, n);
  const cos::Array& names = *node.get("Names")->as_array();
  for (std::size_t i = 0; i < names.size(); i += 2) out.push_back(names[i].as_string()->bytes);
  return out;
}

std::vector<std::uint32_t> refs(const cos::Object* array) {
  std::vector<std::uint32_t> out;
  if (!array || !array->as_array()) return out;
  for (const cos::Object& o : *array->as_array())
    if (auto r = o.as_reference()) out.push_back(r->number);
  return out;
}

TEST(DeletePages, RemovesEverythingThatPointedAtThePage) {
  for (const std::string acroform : {"60 0 R", "<< /Fields [64 0 R 63 0 R 65 0 R] >>"}) {
    cos::Document d = open_objects(navigation_fixture(acroform));
    ASSERT_TRUE(delete_pages(d, idx({1}))) << acroform;
    EXPECT_EQ(page_numbers(d), (std::vector<std::uint32_t>{3, 5}));

    // Labels keep starting on the same pages.
    auto labels = read_page_labels(d);
    ASSERT_TRUE(labels);
    ASSERT_EQ(labels->size(), 2u);
    EXPECT_EQ((*labels)[1].start_page, 1u);
    EXPECT_EQ((*labels)[1].prefix, "x-");

    // Named destinations to the page are gone; the others and the leaf's Limits stay.
    const cos::Dictionary catalog = dict_of(d, 1);
    const cos::Dictionary dests = dict_of(d, 50);
    EXPECT_FALSE(dests.get("Intro"));
    EXPECT_TRUE(dests.get("Other") && dests.get("Num"));
    EXPECT_EQ(name_keys(d, 52), (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(dict_of(d, 52).get("Limits"));
    EXPECT_FALSE(d.is_edited(53));

    // Bookmarks stay without their targets; a URI action stays.
    EXPECT_EQ(dict_of(d, 41).get("Title")->as_string()->bytes, "Intro");
    EXPECT_FALSE(dict_of(d, 41).get("Dest"));
    EXPECT_FALSE(dict_of(d, 42).get("Dest"));
    EXPECT_FALSE(dict_of(d, 42).get("A"));
    EXPECT_TRUE(dict_of(d, 43).get("Dest") && dict_of(d, 43).get("A"));
    const auto outline = outline_tree(d, 32, 0, UINT64_MAX);
    ASSERT_EQ(outline.items.size(), 3u);
    EXPECT_FALSE(outline.items[0].page);
    EXPECT_EQ(outline.items[2].page, 1u);

    // The link naming the removed destination loses its action; the other keeps its Dest.
    EXPECT_FALSE(dict_of(d, 70).get("A"));
    EXPECT_TRUE(dict_of(d, 71).get("Dest"));
    EXPECT_FALSE(catalog.get("OpenAction"));

    // The radio group (both widgets gone) and the top-level widget leave the form.
    const cos::Dictionary form_object = dict_of(d, 60);
    const cos::Object* fields = catalog.get("AcroForm")->as_dictionary()
                                    ? catalog.get("AcroForm")->as_dictionary()->get("Fields")
                                    : form_object.get("Fields");
    EXPECT_EQ(refs(fields), (std::vector<std::uint32_t>{65}));
    EXPECT_TRUE(refs(dict_of(d, 64).get("Kids")).empty());
    EXPECT_EQ(refs(dict_of(d, 65).get("Kids")), (std::vector<std::uint32_t>{66, 67}));

    // The page's number is free with its generation raised.
    const cos::Edit* edit = d.find_edit(4);
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->kind, cos::Edit::Kind::Deleted);
    EXPECT_EQ(edit->generation, 1);

    // The incremental update begins with the input's bytes and reads back.
    auto saved = cos::write_objects_and_xref(d, {});
    ASSERT_TRUE(saved);
    const std::string bytes(reinterpret_cast<const char*>(saved->data()), saved->size());
    ASSERT_GE(bytes.size(), d.source->size());
    EXPECT_EQ(0, std::memcmp(bytes.data(), d.source->data(), d.source->size()));
    cos::Document reread = open_bytes(bytes);
    EXPECT_EQ(page_numbers(reread), (std::vector<std::uint32_t>{3, 5}));
  }
}

TEST(DeletePages, IndicesLabelsAndRefusals) {
  cos::Document five = flat_pages(5);
  ASSERT_TRUE(delete_pages(five, idx({2, 2, 0})));
  EXPECT_EQ(page_numbers(five), (std::vector<std::uint32_t>{4, 6, 7}));
  EXPECT_FALSE(dict_of(five, 1).get("PageLabels"));  // no labels written

  cos::Document all = flat_pages(2);
  EXPECT_EQ(delete_pages(all, idx({0, 1, 0})).error().message(), "a document must keep at least one page");
  EXPECT_EQ(delete_pages(all, idx({2})).error().message(), "page 3 does not exist");
  EXPECT_TRUE(all.edited_numbers().empty());

  cos::Document none = flat_pages(3);
  ASSERT_TRUE(delete_pages(none, idx({})));
  EXPECT_EQ(page_numbers(none), (std::vector<std::uint32_t>{3, 4, 5}));

  // Ranges at 0, 3 and 5 of six pages.
  auto with_labels = [] {
    std::string kids;
    Objects o{{1, "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /r >> 3 << /S /D >> 5 << /S /A >>] >> >>"}};
    for (int i = 0; i < 6; ++i) {
      kids += std::to_string(3 + i) + " 0 R ";
      o.emplace_back(3 + i, "<< /Type /Page >>");
    }
    o.emplace_back(2, "<< /Type /Pages /Kids [" + kids + "] /Count 6 >>");
    return open_objects(o);
  };
  auto starts = [](const cos::Document& d) {
    std::vector<std::uint64_t> out;
    const auto ranges = read_page_labels(d);
    for (const auto& r : *ranges) out.push_back(r.start_page);
    return out;
  };
  const std::vector<std::pair<std::vector<std::size_t>, std::vector<std::uint64_t>>> cases = {
      {{1, 2}, {0, 1, 3}},  // the second range moves to 1
      {{3, 4}, {0, 3}},     // the second range (at 3, deleted) and the third land on 3: the later wins
      {{0}, {0, 2, 4}},
  };
  for (const auto& [deleted, expected] : cases) {
    cos::Document d = with_labels();
    ASSERT_TRUE(delete_pages(d, deleted));
    EXPECT_EQ(starts(d), expected);
  }
  // Labels that cannot be read are left as they are.
  cos::Document damaged = open_objects({{1, "<< /Type /Catalog /Pages 2 0 R /PageLabels 9 0 R >>"},
                                        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
                                        {3, "<< /Type /Page >>"},
                                        {4, "<< /Type /Page >>"},
                                        {9, "<< /Kids [9 0 R] >>"}});
  ASSERT_TRUE(delete_pages(damaged, idx({0})));
  EXPECT_EQ(dict_of(damaged, 1).get_reference("PageLabels"), (cos::ObjectId{9, 0}));
}

TEST(DeletePages, ManyWidgetsOfOneFieldLeaveInOneRewrite) {
  constexpr int kWidgets = 100'000;
  std::string annots, kids;
  Objects o{{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R] >> >>"},
            {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
            {3, "<< /Type /Page >>"}};
  for (int i = 0; i < kWidgets; ++i) {
    annots += std::to_string(100 + i) + " 0 R ";
    o.emplace_back(100 + i, "<< /Subtype /Widget /Parent 10 0 R >>");
  }
  o.emplace_back(4, "<< /Type /Page /Annots [" + annots + "] >>");
  o.emplace_back(10, "<< /FT /Btn /T (big) /Kids [" + annots + "] >>");
  cos::Document d = open_objects(o);
  ASSERT_TRUE(delete_pages(d, idx({1})));
  EXPECT_TRUE(refs(dict_of(d, 10).get("Kids")).empty());
  EXPECT_TRUE(refs(dict_of(d, 1).get("AcroForm")->as_dictionary()->get("Fields")).empty());
}

// ---------------------------------------------------------------- duplicate and replace

std::vector<std::uint32_t> widths(const cos::Document& d) {
  std::vector<std::uint32_t> out;
  const auto pages = page_tree_entries(d);
  for (const PageEntry& p : *pages) {
    const cos::Dictionary page = dict_of(d, p.id.number);
    out.push_back(static_cast<std::uint32_t>(*page.get("MediaBox")->as_array()->at(2).as_integer()));
  }
  return out;
}

TEST(DuplicatePages, CopiesOneBlockInPageOrder) {
  const std::vector<std::tuple<std::vector<std::size_t>, std::optional<std::size_t>, std::vector<std::uint32_t>>> cases = {
      {{3, 1}, std::nullopt, {100, 101, 102, 103, 101, 103, 104}},
      {{2, 0}, 0, {100, 102, 100, 101, 102, 103, 104}},
      {{2, 2}, std::nullopt, {100, 101, 102, 102, 103, 104}},
      {{}, std::nullopt, {100, 101, 102, 103, 104}},
  };
  for (const auto& [indices, position, expected] : cases) {
    cos::Document d = flat_pages(5);
    ASSERT_TRUE(duplicate_pages(d, indices, position));
    EXPECT_EQ(widths(d), expected);
  }
  cos::Document d = flat_pages(5);
  EXPECT_EQ(duplicate_pages(d, idx({5})).error().message(), "page 6 does not exist");
}

TEST(ReplacePages, TargetsKeepTheirObjectsAndAnnotations) {
  cos::Document d = open_objects({
      {1, "<< /Type /Catalog /Pages 2 0 R /Outlines 40 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 50 50] >>"},
      {3, "<< /Type /Page /Parent 2 0 R /CropBox [0 0 10 10] /Annots [20 0 R] /Contents 30 0 R >>"},
      {4, "<< /Type /Page /Parent 2 0 R >>"},
      {5, "<< /Type /Page /Parent 2 0 R /Rotate 90 >>"},
      {20, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest [5 0 R /Fit] >>"},
      {30, "<< /Length 0 >>\nstream\n\nendstream"},
      {40, "<< /Type /Outlines /First 41 0 R /Last 41 0 R /Count 1 >>"},
      {41, "<< /Title (three) /Parent 40 0 R /Dest [5 0 R /Fit] >>"},
  });
  cos::Document source = flat_pages(6);
  ASSERT_TRUE(replace_pages(d, idx({0, 2}), source, idx({5, 5})));
  EXPECT_EQ(page_numbers(d), (std::vector<std::uint32_t>{3, 4, 5}));
  EXPECT_EQ(widths(d), (std::vector<std::uint32_t>{105, 50, 105}));
  const cos::Dictionary first = dict_of(d, 3);
  EXPECT_FALSE(first.get("CropBox"));  // the source page has none
  EXPECT_FALSE(first.get("Contents"));
  EXPECT_EQ(refs(first.get("Annots")), (std::vector<std::uint32_t>{20}));
  EXPECT_FALSE(dict_of(d, 5).get("Rotate"));
  EXPECT_TRUE(dict_of(d, 20).get("Dest"));
  EXPECT_EQ(outline_tree(d, 32, 0, UINT64_MAX).items.at(0).page, 2u);

  const auto before = d.edited_numbers();
  EXPECT_EQ(replace_pages(d, idx({0, 1, 2}), source, idx({0, 1})).error().message(), "2 pages can't replace 3");
  EXPECT_EQ(replace_pages(d, idx({}), source, idx({})).error().message(), "0 pages can't replace 0");
  EXPECT_EQ(replace_pages(d, idx({3}), source, idx({0})).error().message(), "page 4 does not exist");
  EXPECT_EQ(d.edited_numbers(), before);
}

}  // namespace
}  // namespace sarnitex::organize
