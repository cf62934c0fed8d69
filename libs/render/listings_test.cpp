// The report's listings over both document sources: link actions and file
// specifications, form fields (names, kinds, values, pages, cycles, depth,
// budget), comments, links and file-attachment comments, embedded files and
// the portfolio, and the hostile fixtures (a field Kids cycle, a shared
// Annots array, a 2,000-element State, 75 MB of comment text).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "render/annotation_listing.hpp"
#include "render/entry_readers.hpp"
#include "render/listings_fixture_test.hpp"

namespace sarnitex::render {
namespace {

using corvane::CorvaneObject;
using listings_test::FixtureSpec;
using listings_test::open_sources;

const CorvaneDictionary& object_dict(const DocSource& source, std::uint32_t number) {
  auto object = source.object(number, 0);
  EXPECT_TRUE(object && dictionary_of(**object)) << number;
  return *dictionary_of(**object);
}

LinkTarget action(const char* name) { return {LinkTarget::Action{name}}; }

TEST(LinkActions, EveryActionKindAndItsFallbacks) {
  std::string state = "[/ON";
  for (int i = 0; i < 1999; ++i) state += fmt::format(" {} 0 R", 500 + i);
  state += "]";
  const std::map<std::uint64_t, std::string> objects = {
      {10, "<< /S /URI /URI (http://example.com/abc) >>"},
      {11, "<< /S /URI /URI /name >>"},
      {12, "<< /S /URI >>"},
      {13, "<< /S /URI /URI <FF> >>"},
      {14, "<< /S /JavaScript /JS (app.alert\\(1\\)) >>"},
      {15, "<< /S /GoToR /F (other.pdf) /D [4 /FitH 500] /NewWindow true >>"},
      {16, "<< /S /GoToR /F (other.pdf) /D /Chapter /NewWindow 1 >>"},
      {17, "<< /S /GoToR /F (other.pdf) /D [-1 /Fit] >>"},
      {18, "<< /S /GoToR /F (other.pdf) /D [] >>"},
      {19, "<< /S /Launch /F (C:\\\\docs\\\\A.PDF) >>"},
      {20, "<< /S /Launch /F (setup.exe) >>"},
      {21, "<< /S /Launch /F (dir/.pdf) >>"},
      {22, "<< /S /Launch /Win << /F (a.pdf) >> /F (a.pdf) >>"},
      {23, "<< /S /GoToR /F << /FS /URL /F (http://x/a.pdf) >> >>"},
      {24, "<< /S /SetOCGState /State [/ON 5 0 R 6 0 R /Off 7 0 R /OFF 8 0 R] /PreserveRB false >>"},
      {25, "<< /S /SetOCGState /State " + state + " >>"},
      {26, "<< /S /GoTo /D [3 0 R /Fit] >>"},
      {27, "<< /S /GoTo >>"},
      {28, "<< /S /GoToR /F << /UF <FEFF> /F (f.pdf) >> >>"},
      {29, "<< /S /GoToR /F << /F (f.pdf) >> >>"},
      {30, "<< /D [3 0 R /Fit] >>"},
      {31, "<< /S /Named /N /NextPage >>"},
  };
  const auto sources = open_sources(FixtureSpec(1, "", objects));
  using RD = RemoteDestination;
  struct Case {
    std::uint32_t object;
    std::optional<LinkTarget> expected;
  };
  const Case cases[] = {
      {10, LinkTarget{LinkTarget::Uri{"http://example.com/abc"}}},
      {11, std::nullopt},
      {12, std::nullopt},
      {13, LinkTarget{LinkTarget::Uri{"\xEF\xBF\xBD"}}},
      {14, action("JavaScript")},
      {15, LinkTarget{LinkTarget::RemoteGoTo{"other.pdf", {RD::Page{4, {DestinationView::FitH{500.0f}}}}, true, false}}},
      {16, LinkTarget{LinkTarget::RemoteGoTo{"other.pdf", {RD::Named{"Chapter"}}, std::nullopt, false}}},
      {17, action("GoToR")},
      {18, action("GoToR")},
      {19, LinkTarget{LinkTarget::RemoteGoTo{"C:\\docs\\A.PDF", {RD::None{}}, std::nullopt, true}}},
      {20, action("Launch")},
      {21, action("Launch")},
      {22, action("Launch")},
      {23, action("GoToR")},
      {24, LinkTarget{LinkTarget::SetOcgState{{{OcgStateChange::State::On, 5, 0},
                                               {OcgStateChange::State::On, 6, 0},
                                               {OcgStateChange::State::Off, 8, 0}},
                                              false}}},
      {26, LinkTarget{LinkTarget::GoTo{{0, {DestinationView::Fit{}}}}}},
      {27, std::nullopt},
      {28, action("GoToR")},
      {29, LinkTarget{LinkTarget::RemoteGoTo{"f.pdf", {RD::None{}}, std::nullopt, false}}},
      {30, std::nullopt},
      {31, action("Named")},
  };
  for (const DocSource* source : sources.all()) {
    const InspectionContext context(*source);
    for (const Case& c : cases) {
      std::uint64_t budget = 1000;
      EXPECT_EQ(read_link_action(context, object_dict(*source, c.object), budget), c.expected)
          << sources.name(source) << " object " << c.object;
    }
    std::uint64_t budget = 100;
    read_link_action(context, object_dict(*source, 10), budget);
    EXPECT_EQ(budget, 78u);
    budget = 3;
    EXPECT_EQ(read_link_action(context, object_dict(*source, 10), budget), action("URI"));
    EXPECT_EQ(budget, 3u);
    budget = 10;
    read_link_action(context, object_dict(*source, 13), budget);
    EXPECT_EQ(budget, 7u);  // the decoded length, longer than the byte
    budget = 1000;
    auto big = read_link_action(context, object_dict(*source, 25), budget);
    ASSERT_TRUE(big);
    const auto& ocg = std::get<LinkTarget::SetOcgState>(big->kind);
    EXPECT_EQ(ocg.changes.size(), 1023u);
    EXPECT_TRUE(ocg.preserve_rb);
  }
}

const ListedField* field_named(const std::vector<ListedField>& fields, std::string_view name) {
  auto it = std::find_if(fields.begin(), fields.end(), [&](const ListedField& f) { return f.name == name; });
  return it == fields.end() ? nullptr : &*it;
}

TEST(FormFields, NamesKindsValuesPagesAndCycles) {
  const std::map<std::uint64_t, std::string> objects = {
      {10, "<< /T (address) /Kids [11 0 R 12 0 R] >>"},
      {11, "<< /T (street) /FT /Tx /Parent 10 0 R /Kids [13 0 R] >>"},
      {13, "<< /Subtype /Widget /Parent 11 0 R /Rect [10 10 0 0] /P 3 0 R >>"},
      {12, "<< /T (city) /FT /Tx /Parent 10 0 R /V (Paris) /TU (Town) /Subtype /Widget /Rect [1 2 3 4] >>"},
      {20, "<< /T (loop) /Kids [21 0 R] >>"},
      {21, "<< /T (child) /Parent 20 0 R /Kids [20 0 R 21 0 R 22 0 R] >>"},
      {22, "<< /Subtype /Widget /Parent 21 0 R /Rect [0 0 1 1] >>"},
      {30, "<< /T (cb) /FT /Btn /Ff 0 /V /Yes /Rect [0 0 1 1] >>"},
      {31, "<< /T (radio) /FT /Btn /Ff 32768 /Rect [0 0 1 1] >>"},
      {32, "<< /T (push) /FT /Btn /Ff 65536 /Rect [0 0 1 1] >>"},
      {33, "<< /T (ch) /FT /Ch /Ff 131072 /V [(a) (b) (c)] /Rect [0 0 1 1] >>"},
      {34, "<< /T (sig) /FT /Sig /V << /Type /Sig >> /Rect [0 0 1 1] >>"},
      {35, "<< /T (unsigned) /FT /Sig /Rect [0 0 1 1] >>"},
      {36, "<< /T (p7) /FT /Tx /Subtype /Widget /Rect [0 0 1 1] /P 7 >>"},
      {37, "<< /T (annotpage) /FT /Tx /Kids [38 0 R] >>"},
      {38, "<< /Subtype /Widget /Parent 37 0 R /Rect [0 0 5 5] >>"},
      {40, "<< /T (orphan) /FT /Tx /Kids [41 0 R] >>"},
      {41, "<< /Subtype /Widget /Parent 40 0 R /Rect [0 0 5 5] /A << /S /JavaScript /JS (x) >> >>"},
      {50, "<< /T (top) /FT /Tx /Rect [0 0 1 1] >>"},
      {51, "<< /T (other) /FT /Tx /Kids [50 0 R] /Rect [0 0 1 1] >>"},
      {52, "<< /T (host) /FT /Tx /Kids [53 0 R] /Rect [0 0 1 1] >>"},
      {53, "<< /T (guest) /FT /Tx /Parent 54 0 R /Rect [0 0 1 1] >>"},
      {54, "<< /T (realparent) >>"},
      {55, "<< /T (kidless) /Ff 3.5 >>"},
  };
  const auto sources = open_sources(FixtureSpec(
      3, "/AcroForm << /Fields [10 0 R 20 0 R 30 0 R 31 0 R 32 0 R 33 0 R 34 0 R 35 0 R 36 0 R 37 0 R 50 0 R 51 0 R 52 0 R 55 0 R] >>",
      objects, {{0, "/Annots [41 0 R]"}, {1, "/Annots [38 0 R 13 0 R]"}}));
  for (const DocSource* source : sources.all()) {
    InspectionContext context(*source);
    std::vector<ListedField> fields;
    bool scripts = false;
    auto catalog = source->catalog();
    ASSERT_TRUE(catalog);
    list_document_fields(context, **catalog, fields, scripts);
    std::vector<std::string> names;
    for (const ListedField& f : fields) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"address.street", "address.city", "loop.child", "cb", "radio", "push",
                                               "ch", "sig", "unsigned", "p7", "annotpage", "top", "other",
                                               "realparent.guest", "kidless", "orphan"}))
        << sources.name(source);
    const ListedField* street = field_named(fields, "address.street");
    ASSERT_NE(street, nullptr);
    EXPECT_EQ(street->kind, ListedFieldKind::Text);
    EXPECT_EQ(street->page, 0u);
    EXPECT_EQ(street->rect, (std::array<float, 4>{0, 0, 10, 10}));
    const ListedField* city = field_named(fields, "address.city");
    EXPECT_EQ(city->value, "Paris");
    EXPECT_EQ(city->tooltip, "Town");
    EXPECT_EQ(city->page, std::nullopt);
    EXPECT_EQ(field_named(fields, "cb")->kind, ListedFieldKind::CheckBox);
    EXPECT_EQ(field_named(fields, "cb")->value, "Yes");
    EXPECT_EQ(field_named(fields, "radio")->kind, ListedFieldKind::Radio);
    EXPECT_EQ(field_named(fields, "push")->kind, ListedFieldKind::PushButton);
    EXPECT_EQ(field_named(fields, "ch")->kind, ListedFieldKind::Combo);
    EXPECT_EQ(field_named(fields, "ch")->value, "a, b, c");
    EXPECT_EQ(field_named(fields, "sig")->value, "signed");
    EXPECT_EQ(field_named(fields, "unsigned")->value, std::nullopt);
    EXPECT_EQ(field_named(fields, "p7")->page, 7u);
    EXPECT_EQ(field_named(fields, "annotpage")->page, 1u);
    EXPECT_EQ(field_named(fields, "kidless")->kind, ListedFieldKind::Unknown);
    EXPECT_TRUE(field_named(fields, "orphan")->has_actions);
    EXPECT_EQ(field_named(fields, "orphan")->page, 0u);
    EXPECT_TRUE(scripts);
  }
}

TEST(FormFields, DepthAndBudgetBoundTheWalk) {
  // A 50-level chain, each field with a pure widget of its own.
  std::map<std::uint64_t, std::string> objects;
  for (int k = 0; k < 50; ++k) {
    const std::string child = k + 1 < 50 ? fmt::format("{} 0 R ", 100 + k + 1) : "";
    objects[100 + k] = fmt::format("<< /T (f{}) /FT /Tx /Kids [{}{} 0 R] >>", k, child, 200 + k);
    objects[200 + k] = fmt::format("<< /Subtype /Widget /Parent {} 0 R /Rect [0 0 1 1] >>", 100 + k);
  }
  objects[300] = "<< /T (a-long-name) /FT /Tx /Kids [301 0 R] >>";
  objects[301] = "<< /Subtype /Widget /Parent 300 0 R /AA << /K << /S /JavaScript /JS (x) >> >> >>";
  objects[302] = "<< /T (ch) /FT /Ch /V [(aaaa) (bbbb) (cccc)] /Rect [0 0 1 1] >>";
  objects[303] = "[100 0 R 302 0 R 300 0 R]";
  const auto sources = open_sources(FixtureSpec(1, "/AcroForm << /Fields [100 0 R] >>", objects));
  for (const DocSource* source : sources.all()) {
    InspectionContext context(*source);
    std::vector<ListedField> fields;
    FieldWalkState walk;
    auto starts = source->object(303, 0);
    ASSERT_TRUE(starts && (*starts)->as_array());
    const CorvaneObject& chain = (*(*starts)->as_array())[0];
    const CorvaneObject& choice = (*(*starts)->as_array())[1];
    const CorvaneObject& long_name = (*(*starts)->as_array())[2];
    list_form_fields(context, chain, {}, fields, walk, 0);
    EXPECT_EQ(fields.size(), 33u) << sources.name(source);

    // "ch" (2 for /T, 2 for the name), "aaaa" (4), "bbbb" (4) and its
    // separator (2): two of three fit in 15.
    fields.clear();
    context.text_budget = 15;
    list_form_fields(context, choice, {}, fields, walk, 0);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].value, "aaaa, bbbb, \xE2\x80\xA6");

    context.text_budget = 3;
    fields.clear();
    list_form_fields(context, long_name, {}, fields, walk, 0);
    EXPECT_TRUE(fields.empty());
    EXPECT_TRUE(context.skipped_field_has_action);
  }
}

const AnnotationEntry* annotation_at(const ReportListings& r, std::size_t page, std::size_t index) {
  for (const AnnotationEntry& a : r.annotations)
    if (a.page == page && a.index == index) return &a;
  return nullptr;
}

TEST(AnnotationListing, CommentsLinksAndAttachments) {
  const std::string annots =
      "/Annots [100 0 R 101 0 R 102 0 R 100 0 R 103 0 R 104 0 R 105 0 R 106 0 R 107 0 R 108 0 R 109 0 R 110 0 R "
      "111 0 R 112 0 R 113 0 R 114 0 R 115 0 R 116 0 R 117 0 R 118 0 R 119 0 R "
      "<< /Subtype /Ink /Subj (Signature) /Rect [0 0 1 1] >> << /Subtype /Widget >> 130 0 R]";
  const std::map<std::uint64_t, std::string> objects = {
      {100, "<< /Subtype /Square /C [0 0 0 1] /Rect [0 0 10 700] >>"},
      {101, "<< /Subtype /Square /C [2 -1 0.5] /Rect [0 0 10 500] >>"},
      {102, "<< /Type /Annot /Subtype /Square /C [1 0] /Rect [0 0 10 700] >>"},
      {103, "<< /Type /Page /Subtype /Square /Rect [0 0 1 1] >>"},
      {104, "<< /Subtype /FreeText /C [1 0 0] /DA (0 0 1 rg /Helv 12 Tf) /CL [1 2 3 4 5 6] /RD [2 2 2 2] "
            "/Rect [0 0 10 10] >>"},
      {105, "<< /Subtype /FreeText /CL [1 2 3 4 5 6] /RD [5 5 5 5] /Rect [0 0 10 10] >>"},
      {106, "<< /Subtype /Highlight /QuadPoints [0 1 2 3 4 5 6 7 0 1 2 3 4 5 6 7 9] /Rect [0 0 8 8] >>"},
      {107, "<< /Subtype /Highlight /QuadPoints [0 null 2 3 4 5 6 7 0 1 2 3 4 5 6 7] /Rect [0 0 8 8] >>"},
      {108, "<< /Subtype /Text /StateModel /Review /F 128 /NM (parent) /T (Ann) /M (D:20240102030405Z) "
            "/Contents (a\\r\\nb\\rc) /Rect [0 0 1 1] >>"},
      {109, "<< /Subtype /Text /F 16.9 /Rect [0 0 1 1] >>"},
      {110, "<< /Subtype /Text /F -16 /Rect [0 0 1 1] >>"},
      {111, "<< /Subtype /FileAttachment /Rect [0 0 1 1] >>"},
      {112, "<< /Subtype /FileAttachment /FS (file.txt) /Rect [0 0 1 1] >>"},
      {113, "<< /Subtype /Link /Dest (undefined) /A << /S /URI /URI (http://x/) >> /Rect [0 0 1 1] >>"},
      {114, "<< /Subtype /Link /A << /S /JavaScript /JS (x) >> /Rect [0 0 1 1] >>"},
      {115, "<< /Subtype /Link /A << /S /JavaScript /JS (x) >> >>"},
      {116, "<< /Subtype /Link /A << /S /URI /URI (doc.pdf) >> /Rect [0 0 10 10] "
            "/QuadPoints [0 10 10 10 0 0 10 0] >>"},
      {117, "<< /Subtype /Text /IRT 108 0 R /Rect [0 0 1 1] >>"},
      {118, "<< /Subtype /Popup /Parent 119 0 R /Rect [3 4 1 2] /Open true >>"},
      {119, "<< /Subtype /Text /Popup 118 0 R /Rect [0 0 1 1] >>"},
      {120, "[121 0 R]"},
      {121, "<< /Subtype /Circle /Rect [0 0 1 1] >>"},
      {130, "<< /Subtype /Line /L [1 2 3 4] /Rect [0 0 1 1] >>"},
  };
  const auto sources = open_sources(FixtureSpec(3, "/URI << /Base (http://example.com/dir/) >>", objects,
                                                {{0, annots}, {1, "/Annots 120 0 R"}, {2, "/Annots 120 0 R"}}));
  for (const DocSource* source : sources.all()) {
    InspectionContext context(*source);
    ReportListings report;
    fill_report_listings(context, report);
    SCOPED_TRACE(sources.name(source));
    // Page 0 by top edge, then the circle of the shared array on page 1 only.
    std::vector<std::size_t> order;
    for (const AnnotationEntry& a : report.annotations) order.push_back(a.page * 100 + a.index);
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 2, 1, 5, 6, 7, 8, 9, 10, 11, 12, 13, 18, 20, 21, 23, 100}));
    EXPECT_EQ(annotation_at(report, 0, 0)->color, (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(annotation_at(report, 0, 1)->color, (std::array<float, 3>{1, 0, 0.5f}));
    EXPECT_EQ(annotation_at(report, 0, 2)->color, std::nullopt);
    const AnnotationEntry* callout = annotation_at(report, 0, 5);
    EXPECT_EQ(callout->color, (std::array<float, 3>{0, 0, 1}));
    EXPECT_EQ(callout->callout_box, (std::array<float, 4>{2, 2, 8, 8}));
    EXPECT_EQ(callout->points.size(), 2u);
    EXPECT_EQ(annotation_at(report, 0, 6)->callout_box, std::nullopt);
    EXPECT_EQ(annotation_at(report, 0, 7)->quads.size(), 2u);
    EXPECT_EQ(annotation_at(report, 0, 8)->quads.size(), 1u);
    const AnnotationEntry* text = annotation_at(report, 0, 9);
    EXPECT_EQ(text->state, "None");
    EXPECT_TRUE(text->locked);
    EXPECT_FALSE(text->no_rotate);
    EXPECT_EQ(text->modified, "2024-01-02 03:04");
    EXPECT_EQ(text->contents, "a\nb\nc");
    EXPECT_EQ(text->author, "Ann");
    EXPECT_TRUE(annotation_at(report, 0, 10)->no_rotate);
    EXPECT_FALSE(annotation_at(report, 0, 10)->locked);
    EXPECT_TRUE(annotation_at(report, 0, 11)->locked);
    EXPECT_FALSE(annotation_at(report, 0, 11)->no_rotate);
    const AnnotationEntry* reply = annotation_at(report, 0, 18);
    EXPECT_EQ(reply->in_reply_to, (AnnotationKey{0, 9}));
    EXPECT_EQ(reply->reply_name, "parent");
    EXPECT_EQ(annotation_at(report, 0, 20)->popup, (AnnotationPopup{{1, 2, 3, 4}, true}));
    EXPECT_TRUE(annotation_at(report, 0, 21)->fill_sign);
    EXPECT_EQ(annotation_at(report, 0, 23)->points.size(), 2u);

    ASSERT_EQ(report.links.size(), 2u);
    EXPECT_EQ(report.links[0].target, action("JavaScript"));
    EXPECT_EQ(report.links[1].target, (LinkTarget{LinkTarget::Uri{"http://example.com/dir/doc.pdf"}}));
    EXPECT_EQ(report.links[1].quads.size(), 1u);
    EXPECT_TRUE(report.has_javascript);

    ASSERT_EQ(report.attachments.size(), 1u);
    EXPECT_EQ(report.attachments[0].name, "attachment");
    EXPECT_EQ(report.attachments[0].key, (std::variant<std::string, AnnotationKey>(AnnotationKey{0, 13})));
  }
}

TEST(AnnotationListing, CommentTextPastTheEstimateStopsCommentsButNotLinks) {
  // Comments sharing one 12 MB text, 84 MB in all: the first is listed,
  // the second would pass 64 MiB and stops the comments.
  const std::map<std::uint64_t, std::string> objects = {
      {100, "<< /Subtype /Text /Contents 200 0 R /Rect [0 0 1 1] >>"},
      {101, "<< /Subtype /Text /Contents (small) /Rect [0 0 1 1] >>"},
      {102, "<< /Subtype /Text /T 200 0 R /Contents 200 0 R /M 200 0 R /NM 200 0 R /State 200 0 R /DA 200 0 R "
            "/Rect [0 0 1 1] >>"},
      {103, "<< /Subtype /Text /Contents (small) /Rect [0 0 1 1] >>"},
      {104, "<< /Subtype /Link /A << /S /URI /URI (http://example.com/) >> /Rect [0 0 1 1] >>"},
      {200, "(" + std::string(12'000'000, 'x') + ")"},
  };
  const std::string file = listings_test::fixture_file(
      FixtureSpec(1, "", objects, {{0, "/Annots [100 0 R 101 0 R 102 0 R 103 0 R 104 0 R]"}}));
  auto read = corvane::corvane_read_document(support::as_bytes(file));
  ASSERT_TRUE(read);
  const SecondaryReaderSource source(std::move(*read));
  InspectionContext context(source);
  ReportListings report;
  fill_report_listings(context, report);
  EXPECT_EQ(report.annotations.size(), 2u);
  EXPECT_EQ(report.links.size(), 1u);
}

TEST(EmbeddedFiles, NamesSizesDescriptionsAndPortfolio) {
  const std::map<std::uint64_t, std::string> objects = {
      {10, "<< /Type /Filespec /F (f.txt) /UF (u.txt) /EF << /F 12 0 R /UF 13 0 R >> /Desc () >>"},
      {11, "<< /EF << /F 14 0 R >> /Desc (About) >>"},
      {12, "stream:|hello"},
      {13, "stream:|xx"},
      {14, "stream:/Params << /Size 1234 >>|abc"},
  };
  const std::string names =
      "/Names << /EmbeddedFiles << /Names [(one) 10 0 R (two) 11 0 R (three) (not a dictionary)] >> /JavaScript << >> >>";
  for (const auto& [collection, view, initial] :
       {std::tuple{"/Collection << /View /T /D (two) >>", PortfolioView::Tile, std::optional<std::size_t>(1)},
        std::tuple{"/Collection << /View /D /D (zzz) >>", PortfolioView::Details, std::optional<std::size_t>()},
        std::tuple{"/Collection << /View /Tile >>", PortfolioView::Details, std::optional<std::size_t>()}}) {
    const auto sources = open_sources(FixtureSpec(1, names + " " + collection, objects));
    for (const DocSource* source : sources.all()) {
      InspectionContext context(*source);
      ReportListings report;
      fill_report_listings(context, report);
      ASSERT_EQ(report.attachments.size(), 3u) << sources.name(source);
      EXPECT_EQ(report.attachments[0], (AttachmentEntry{"u.txt", std::string("one"), std::nullopt, 5, true}));
      EXPECT_EQ(report.attachments[1], (AttachmentEntry{"two", std::string("two"), "About", 1234, true}));
      EXPECT_EQ(report.attachments[2], (AttachmentEntry{"three", std::string("three"), std::nullopt, std::nullopt, false}));
      EXPECT_TRUE(report.has_javascript);
      ASSERT_TRUE(report.portfolio);
      EXPECT_EQ(report.portfolio->view, view);
      EXPECT_EQ(report.portfolio->initial, initial);
    }
  }
}

}  // namespace
}  // namespace sarnitex::render

namespace sarnitex::render {
namespace {

TEST(EmbeddedFiles, ANegativeSizeIsNoSize) {
  // A /Size of -5 would wrap to a huge byte count: the stored length is used.
  const auto sources = open_sources(FixtureSpec(1, "/Names << /EmbeddedFiles << /Names [(neg) 10 0 R] >> >>",
                                                {{10, "<< /EF << /F 11 0 R >> >>"},
                                                 {11, "stream:/Params << /Size -5 >>|abc"}}));
  for (const DocSource* source : sources.all()) {
    InspectionContext context(*source);
    ReportListings report;
    fill_report_listings(context, report);
    ASSERT_EQ(report.attachments.size(), 1u);
    EXPECT_EQ(report.attachments[0].size, 3u) << sources.name(source);
  }
}

}  // namespace
}  // namespace sarnitex::render
