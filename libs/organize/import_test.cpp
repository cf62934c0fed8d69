#include "organize/import.hpp"

#include <gtest/gtest.h>

#include "cos/parser.hpp"
#include "cos/save.hpp"
#include "organize/test_util.hpp"

namespace sarnitex::organize {
namespace {

using testing::dict_of;
using testing::open_objects;
using testing::page_numbers;

std::vector<std::size_t> idx(std::initializer_list<std::size_t> v) { return v; }

// The page widths (MediaBox x1) of a document, in page order.
std::vector<std::int64_t> widths(const cos::Document& d) {
  std::vector<std::int64_t> out;
  for (const std::uint32_t n : page_numbers(d)) {
    const cos::Dictionary page = dict_of(d, n);
    const cos::Object* box = page.get("MediaBox");
    cos::SharedObject resolved = box ? d.resolve(*box) : cos::shared_null();
    const cos::Array* a = resolved->as_array();
    out.push_back(a && a->size() == 4 ? (*a)[2].as_integral().value_or(-1) : -1);
  }
  return out;
}

cos::Object resolved(const cos::Document& d, const cos::Dictionary& dict, std::string_view key) {
  const cos::Object* v = dict.get(key);
  return v ? *d.resolve(*v) : cos::Object();
}

support::Bytes saved(const cos::Document& d) {
  auto bytes = cos::write_objects_and_xref(d, cos::SaveOptions{});
  EXPECT_TRUE(bytes) << bytes.error().message();
  return bytes ? *bytes : support::Bytes{};
}

TEST(ObjectCopier, SharedObjectsCycleAndDepth) {
  cos::Document source = open_objects({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [] >>"},
      {5, "<< /Type /Font /Self 5 0 R >>"},
      {6, "<< /A 5 0 R /B 5 0 R >>"},
  });
  cos::Document target = testing::flat_pages(1);
  ObjectCopier copier(source);
  auto first = copy_reference(copier, target, {6, 0});
  ASSERT_TRUE(first);
  const cos::Dictionary holder = dict_of(target, first->number);
  ASSERT_EQ(holder.get_reference("A"), holder.get_reference("B"));
  const cos::ObjectId font = *holder.get_reference("A");
  EXPECT_EQ(dict_of(target, font.number).get_reference("Self"), font);
  EXPECT_EQ(copy_reference(copier, target, {5, 0}), font);

  auto nested = [](int depth) {
    cos::Object o = cos::Array{};
    for (int i = 1; i < depth; ++i) o = cos::Array{std::move(o)};
    return o;
  };
  EXPECT_TRUE(copy_object(copier, target, nested(256)));
  EXPECT_EQ(copier.depth, 0u);
  auto deep = copy_object(copier, target, nested(257));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "the pages refer to objects nested more than 256 levels deep");
  EXPECT_EQ(copier.depth, 0u);
}

TEST(ObjectCopier, FieldScopeCutsFieldListsAndActions) {
  cos::Document source = open_objects({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [] >>"},
      {5, "<< /Subtype /Widget /Rect [0 0 1 1] >>"},  // in scope
      {6, "<< /Subtype /Widget /Rect [0 0 1 1] >>"},  // left behind
  });
  cos::Document target = testing::flat_pages(1);
  ObjectCopier copier(source);
  copier.field_scope = std::make_shared<const IdSet>(IdSet{{5, 0}});
  struct Case {
    std::string value;
    std::string key;
    std::size_t kept;  // elements of the copied array under `key`
  };
  const std::vector<Case> cases = {
      {"<< /FT /Tx /Kids [5 0 R 6 0 R << /Direct 1 >>] >>", "Kids", 2},
      {"<< /FT /Tx /Kids 7 >>", "Kids", 0},
      {"<< /S /Hide /T (Text1) >>", "T", 1},
      {"<< /S /ResetForm /Fields [5 0 R 6 0 R] >>", "Fields", 1},
  };
  for (const Case& c : cases) {
    cos::Lexer lexer(support::as_bytes(std::string_view(c.value)));
    auto value = cos::parse_object(lexer);
    ASSERT_TRUE(value);
    auto copy = copy_object(copier, target, *value);
    ASSERT_TRUE(copy) << c.value;
    const cos::Array* kept = copy->as_dictionary()->get(c.key)->as_array();
    ASSERT_TRUE(kept) << c.value;
    EXPECT_EQ(kept->size(), c.kept) << c.value;
  }
  // A reset naming only fields left behind is no action at all; with the
  // exclude flag it stays.
  cos::Lexer reset(support::as_bytes(std::string_view("<< /S /ResetForm /Fields [6 0 R] /Flags 0 >>")));
  EXPECT_TRUE(copy_object(copier, target, *cos::parse_object(reset))->is_null());
  cos::Lexer exclude(support::as_bytes(std::string_view("<< /S /ResetForm /Fields [6 0 R] /Flags 1 >>")));
  EXPECT_FALSE(copy_object(copier, target, *cos::parse_object(exclude))->is_null());
}

// A three-page source: page 3 has links by named destination (to page 1
// and page 2), a GoTo with a Next chain, a URI action, a reset-form action
// naming the field of page 2, and one naming it in exclude mode.
cos::Document linked_source() {
  return open_objects({
      {1, "<< /Type /Catalog /Pages 2 0 R /Dests << /one [3 0 R /Fit] /two [4 0 R /Fit] >> >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 100 100] >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] >>"},
      {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 2 2] /Annots [20 0 R] >>"},
      {5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 3 3] /Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R] >>"},
      {10, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest /one /P 5 0 R >>"},
      {11, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest (two) >>"},
      {12, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /S /GoTo /D [3 0 R /XYZ 0 0 0] /Next 16 0 R >> >>"},
      {13, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /S /URI /URI (http://example.com) >> >>"},
      {14, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /S /ResetForm /Fields [20 0 R] /Flags 0 >> >>"},
      {15, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /S /ResetForm /Fields [20 0 R] /Flags 1 >> >>"},
      {16, "<< /S /JavaScript /JS (app.alert(1)) >>"},
      {20, "<< /FT /Tx /T (Text1) /Subtype /Widget /Rect [0 0 1 1] /P 4 0 R >>"},
  });
}

TEST(ImportPages, LinksAreTranslatedOrDropped) {
  cos::Document source = linked_source();
  cos::Document target = testing::flat_pages(1);
  auto r = import_pages(target, source, idx({0, 2}), 1, false);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->pages.size(), 2u);
  const cos::ObjectId first = r->pages[0], third = r->pages[1];
  EXPECT_EQ(widths(target), (std::vector<std::int64_t>{100, 1, 3}));
  const cos::Dictionary page = dict_of(target, third.number);
  const cos::Array& annots = *page.get("Annots")->as_array();
  ASSERT_EQ(annots.size(), 6u);
  auto annot = [&](std::size_t i) { return dict_of(target, annots[i].as_reference()->number); };

  // A named destination to a page that came along becomes explicit; one to
  // a page that did not is dropped. P names the new page.
  EXPECT_EQ(annot(0).get("Dest")->as_array()->at(0).as_reference(), first);
  EXPECT_EQ(annot(0).get_reference("P"), third);
  EXPECT_FALSE(annot(1).get("Dest"));
  // GoTo with a Next chain: exactly S and D.
  const cos::Dictionary a2 = annot(2);
  const cos::Dictionary& go = *a2.get("A")->as_dictionary();
  EXPECT_EQ(go.size(), 2u);
  EXPECT_EQ(go.get("D")->as_array()->at(0).as_reference(), first);
  EXPECT_EQ(resolved(target, *annot(3).get("A")->as_dictionary(), "URI").as_string()->bytes, "http://example.com");
  // A reset naming only a field left behind is dropped; in exclude mode kept.
  EXPECT_FALSE(annot(4).get("A"));
  EXPECT_TRUE(annot(5).get("A"));
}

TEST(ImportPages, ActionsBringingAnnotationsAreFinishedToo) {
  // A named action carrying a link annotation whose Dest names a source page:
  // the annotation brought along by the finishing pass gets its link
  // translated instead of naming the source's objects.
  cos::Document source = open_objects({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 9 9] >>"},
      {3, "<< /Type /Page /Parent 2 0 R /Annots [10 0 R] >>"},
      {4, "<< /Type /Page /Parent 2 0 R >>"},
      {10, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /A << /S /Named /N /NextPage /X 11 0 R >> >>"},
      {11, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest [3 0 R /Fit] /P 3 0 R >>"},
  });
  cos::Document target = testing::flat_pages(1);
  auto r = import_pages(target, source, idx({0}), 0, false);
  ASSERT_TRUE(r) << r.error().message();
  const cos::Dictionary link = dict_of(target, dict_of(target, r->pages[0].number).get("Annots")->as_array()->at(0).as_reference()->number);
  const auto carried = link.get("A")->as_dictionary()->get_reference("X");
  ASSERT_TRUE(carried);
  const cos::Dictionary inner = dict_of(target, carried->number);
  EXPECT_EQ(inner.get("Dest")->as_array()->at(0).as_reference(), r->pages[0]);
  EXPECT_FALSE(inner.get("P"));
}

TEST(ImportPages, OrderRepeatsInheritanceAndResources) {
  cos::Document source = open_objects({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 50 50] /Rotate 90 "
          "/Resources << /Font << /F1 20 0 R /F2 21 0 R >> /XObject << /Im1 22 0 R >> >> >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] /Contents 6 0 R "
          "/Resources << /Font << /F1 23 0 R >> >> /Annots [30 0 R] >>"},
      {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 2 2] /Annots 7 0 R >>"},
      {5, "<< /Type /Page /Parent 2 0 R /Annots [<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] >>] >>"},
      {6, "<< /Length 0 >>"},
      {7, "(not an array)"},
      {20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
      {21, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"},
      {22, "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>"},
      {23, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"},
      {30, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] >>"},
  });
  cos::Document target = testing::flat_pages(2);
  auto r = import_pages(target, source, idx({2, 0, 0, 1}), 0, false);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(widths(target), (std::vector<std::int64_t>{50, 1, 1, 2, 100, 101}));
  const cos::Dictionary p3 = dict_of(target, r->pages[0].number);
  EXPECT_EQ(p3.get_integer("Rotate"), 90);
  // The direct annotation became an indirect object.
  ASSERT_TRUE(p3.get("Annots")->as_array()->at(0).as_reference());
  // Page 1's own F1 wins over the tree's; F2 and Im1 join it.
  const cos::Dictionary p1 = dict_of(target, r->pages[1].number);
  const cos::Dictionary res = *target.resolve_dictionary(*p1.get("Resources"));
  const cos::Dictionary fonts = *target.resolve_dictionary(*res.get("Font"));
  EXPECT_EQ(resolved(target, *target.resolve_dictionary(*fonts.get("F1")), "BaseFont").as_name()->bytes, "Times-Roman");
  EXPECT_TRUE(fonts.get("F2"));
  EXPECT_TRUE(target.resolve_dictionary(*res.get("XObject"))->get("Im1"));
  // The repeat shares content and resources, not annotations; the first
  // copy is the one links go to.
  const cos::Dictionary again = dict_of(target, r->pages[2].number);
  EXPECT_TRUE(again.get("Contents")->eq(*p1.get("Contents")));
  EXPECT_TRUE(again.get("Resources")->eq(*p1.get("Resources")));
  EXPECT_FALSE(again.get("Annots")->eq(*p1.get("Annots")));
  EXPECT_EQ(r->page_map.at(cos::ObjectId{3, 0}), r->pages[1]);
  // Annots that were not an array become an empty one.
  EXPECT_TRUE(dict_of(target, r->pages[3].number).get("Annots")->as_array()->empty());
}

TEST(ImportPages, BadIndexAndDeepNestingLeaveTheTargetAsItWas) {
  cos::Document source = testing::flat_pages(3);
  cos::Document target = testing::flat_pages(2);
  const support::Bytes before = saved(target);
  auto r = import_pages_with_rollback(target, source, idx({0, 3}), 0, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "page 4 does not exist");
  EXPECT_EQ(saved(target), before);

  // The parser keeps direct nesting shallow; a chain of arrays through
  // references nests as deep as it likes.
  testing::Objects objects = {
      {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] >> >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] /Annots [<< /FT /Tx /T (A) /Subtype /Widget /Rect [0 0 1 1] >>] >>"},
      {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] /X [100 0 R] >>"},
  };
  for (int i = 0; i < 140; ++i) objects.emplace_back(100 + i, "[" + std::to_string(101 + i) + " 0 R]");
  cos::Document nested = open_objects(objects);
  r = import_pages_with_rollback(target, nested, idx({0, 1}), 1, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "the pages refer to objects nested more than 256 levels deep");
  EXPECT_EQ(saved(target), before);
}

TEST(ImportPages, AttachmentLeftEncryptedStopsTheImport) {
  // Only embedded files are encrypted, and the document is opened without
  // its password: the attachment of the page's annotation can't be copied.
  const std::string key32(64, 'A');
  testsupport::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Annots [6 0 R] >>");
  b.stream(4, "/Type /EmbeddedFile", "0123456789abcdef0123456789abcdef");
  b.object(5, "<< /Type /Filespec /F (f.txt) /EF << /F 4 0 R >> >>");
  b.object(6, "<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 1 1] /FS 5 0 R >>");
  b.object(9, "<< /Filter /Standard /V 4 /R 4 /Length 128 /CF << /StdCF << /CFM /AESV2 /AuthEvent /EFOpen "
              "/Length 16 >> >> /StmF /Identity /StrF /Identity /EFF /StdCF /O <" + key32 + "> /U <" + key32 +
              "> /P -4 >>");
  b.xref_table("/Root 1 0 R /Encrypt 9 0 R /ID [<0102030405060708090a0b0c0d0e0f10> <0102030405060708090a0b0c0d0e0f10>]");
  auto source = cos::Document::open(std::make_shared<const support::Bytes>(b.bytes()), std::nullopt,
                                    cos::Document::kMaxDecodeLimit);
  if (!source) GTEST_SKIP() << "the attachments-only file does not open: " << source.error().message();
  cos::Document target = testing::flat_pages(1);
  const support::Bytes before = saved(target);
  auto r = import_pages_with_rollback(target, *source, idx({0}), 1, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "an attached file is encrypted and the document was opened without its password: open it with the "
            "password to copy it");
  EXPECT_EQ(saved(target), before);
}

// Fields: Text1 with widgets on pages 1 and 2, and a merged field and
// widget Sig on page 2.
cos::Document form_source() {
  return open_objects({
      {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R 13 0 R] >> >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 9 9] >>"},
      {3, "<< /Type /Page /Parent 2 0 R /Annots [11 0 R] >>"},
      {4, "<< /Type /Page /Parent 2 0 R /Annots [12 0 R 13 0 R] >>"},
      {10, "<< /FT /Tx /T (Text1) /Kids [11 0 R 12 0 R] >>"},
      {11, "<< /Type /Annot /Subtype /Widget /Rect [0 0 1 1] /Parent 10 0 R /P 3 0 R >>"},
      {12, "<< /Type /Annot /Subtype /Widget /Rect [0 0 1 1] /Parent 10 0 R /P 4 0 R >>"},
      {13, "<< /FT /Tx /T (Merged) /Type /Annot /Subtype /Widget /Rect [0 0 1 1] /AA << /K 14 0 R /U 14 0 R >> >>"},
      {14, "<< /S /JavaScript /JS (1) >>"},
  });
}

std::vector<std::string> acroform_names(const cos::Document& d) {
  std::vector<std::string> out;
  const cos::Dictionary catalog = dict_of(d, cos::trailer_root(d.trailer)->number);
  const cos::Dictionary form = *d.resolve_dictionary(*catalog.get("AcroForm"));
  const cos::SharedObject fields = d.resolve(*form.get("Fields"));
  for (const cos::Object& f : *fields->as_array())
    out.push_back(resolved(d, dict_of(d, f.as_reference()->number), "T").as_string()->bytes);
  return out;
}

TEST(ImportPages, FieldsScopedRenamedAndSplit) {
  cos::Document source = form_source();
  cos::Document target = testing::flat_pages(1);
  auto r = import_pages(target, source, idx({1}), 1, false);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->renamed_fields.empty());
  const cos::Dictionary text1 = dict_of(target, r->copied.at(cos::ObjectId{10, 0}).number);
  EXPECT_EQ(text1.get("Kids")->as_array()->size(), 1u);  // only the page-2 widget
  // The merged field and widget became a field with one widget kid; AA split.
  const cos::ObjectId widget = *dict_of(target, r->pages[0].number).get("Annots")->as_array()->at(1).as_reference();
  const cos::Dictionary w = dict_of(target, widget.number);
  const auto field = w.get_reference("Parent");
  ASSERT_TRUE(field);
  const cos::Dictionary f = dict_of(target, field->number);
  EXPECT_EQ(f.get("Kids")->as_array()->size(), 1u);
  EXPECT_TRUE(f.get("AA")->as_dictionary()->get("K") && !f.get("AA")->as_dictionary()->get("U"));
  EXPECT_TRUE(w.get("AA")->as_dictionary()->get("U"));
  EXPECT_TRUE(w.get("Rect"));
  EXPECT_EQ(acroform_names(target), (std::vector<std::string>{"Text1", "Merged"}));

  // The same page again: the names clash and take the next free numbers;
  // imported twice in one import, the merged field gets two widgets.
  r = import_pages(target, source, idx({1}), 0, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->renamed_fields, (std::vector<std::pair<std::string, std::string>>{{"Text1", "Text1-1"}, {"Merged", "Merged-1"}}));
  r = import_pages(target, source, idx({1, 1}), 0, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->renamed_fields, (std::vector<std::pair<std::string, std::string>>{{"Text1", "Text1-2"}, {"Merged", "Merged-2"}}));
  const cos::ObjectId w1 = *dict_of(target, r->pages[0].number).get("Annots")->as_array()->at(1).as_reference();
  const cos::ObjectId w2 = *dict_of(target, r->pages[1].number).get("Annots")->as_array()->at(1).as_reference();
  EXPECT_NE(w1, w2);
  EXPECT_EQ(dict_of(target, w1.number).get_reference("Parent"), dict_of(target, w2.number).get_reference("Parent"));
  EXPECT_EQ(dict_of(target, dict_of(target, w1.number).get_reference("Parent")->number).get("Kids")->as_array()->size(), 2u);

  // Every page: no scope, all kids kept; merge_fields keeps the names.
  cos::Document all = testing::flat_pages(1);
  r = import_pages(all, source, idx({0, 1}), 0, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(dict_of(all, r->copied.at(cos::ObjectId{10, 0}).number).get("Kids")->as_array()->size(), 2u);
}

TEST(FieldNames, ClashesWithKidsAndWidgetOnlyNames) {
  // The target uses Text1 only through a widget on its page (not listed in
  // AcroForm); the imported Text1 has a kid named a.
  cos::Document target = open_objects({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /Annots [4 0 R] >>"},
      {4, "<< /Subtype /Widget /Rect [0 0 1 1] /Parent 5 0 R >>"},
      {5, "<< /FT /Tx /T (Text1) /Kids [4 0 R] >>"},
      {10, "<< /FT /Tx /T (Text1) /Kids [11 0 R] >>"},
      {11, "<< /T (a) /Parent 10 0 R /Kids [12 0 R] >>"},
      {12, "<< /Subtype /Widget /Parent 11 0 R >>"},
      {13, "<< /FT /Tx /T (Text1-1) >>"},
  });
  auto r = resolve_field_name_clashes(target, {{10, 0}, {13, 0}});
  ASSERT_TRUE(r) << r.error().message();
  // Text1-1 is among the incoming names, so the clash takes Text1-2.
  EXPECT_EQ(*r, (std::vector<std::pair<std::string, std::string>>{{"Text1", "Text1-2"}}));
  EXPECT_EQ(dict_of(target, 11).get("T")->as_string()->bytes, "a");
  ASSERT_TRUE(append_root_fields(target, {{10, 0}, {13, 0}, {10, 0}}));
  const cos::Dictionary catalog = dict_of(target, 1);
  const auto form = catalog.get_reference("AcroForm");
  ASSERT_TRUE(form);
  EXPECT_EQ(dict_of(target, form->number).get("Fields")->as_array()->size(), 2u);
}

TEST(Layers, DeclaredWithTheSourcesVisibility) {
  struct Case {
    std::string source_d;
    std::vector<bool> off;  // for groups 10 and 11
  };
  const std::vector<Case> cases = {
      {"<< /ON [10 0 R] /OFF [11 0 R] >>", {false, true}},
      {"<< /BaseState /OFF /ON [10 0 R] >>", {false, true}},
      {"<< /BaseState /OFF >>", {true, true}},
      {"(damaged)", {false, false}},
  };
  for (const Case& c : cases) {
    cos::Document source = open_objects({
        {1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [10 0 R 11 0 R] /D " + c.source_d + " >> >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 9 9] >>"},
        {3, "<< /Type /Page /Parent 2 0 R /Resources << /Properties << /a 10 0 R /b [[11 0 R]] >> >> >>"},
        {10, "<< /Type /OCG /Name (one) >>"},
        {11, "<< /Type /OCG /Name (two) >>"},
    });
    cos::Document target = open_objects({
        {1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [5 0 R] /D 6 0 R >> >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] >>"},
        {5, "<< /Type /OCG /Name (mine) >>"},
        {6, "<< /Order [5 0 R] /ON [5 0 R] >>"},
    });
    auto r = import_pages(target, source, idx({0}), 1, false);
    ASSERT_TRUE(r) << r.error().message();
    const cos::ObjectId g10 = r->copied.at({10, 0}), g11 = r->copied.at({11, 0});
    const cos::Dictionary props = *dict_of(target, 1).get("OCProperties")->as_dictionary();
    const cos::Dictionary& d = *props.get("D")->as_dictionary();  // written directly now
    auto in = [&](std::string_view key, cos::ObjectId id) {
      const cos::Array& a = *d.get(key)->as_array();
      return std::any_of(a.begin(), a.end(), [&](const cos::Object& o) { return o.as_reference() == id; });
    };
    EXPECT_EQ(props.get("OCGs")->as_array()->size(), 3u);
    EXPECT_EQ(d.get("Order")->as_array()->size(), 3u);
    EXPECT_EQ(in("OFF", g10), c.off[0]) << c.source_d;
    EXPECT_EQ(in("ON", g10), !c.off[0]) << c.source_d;
    EXPECT_EQ(in("OFF", g11), c.off[1]) << c.source_d;
  }
}

}  // namespace
}  // namespace sarnitex::organize
