// The document information report: metadata, tagging, transitions, XFA
// kind, opening destination, the whole pass through both sources and the
// guarded opener, and the named-destination lookup in a target file.
#include "render/info_report.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "render/open_document.hpp"
#include "render/report_fixture_test.hpp"
#include "render/target_destination.hpp"

namespace sarnitex::render {
namespace {

using report_test::both_sources;
using report_test::report_file;

// The whole pass over each source; the two reports must agree on what both
// read the same way.
DocumentInfoReport report_of(const std::string& text, int pages = 1) {
  const auto s = both_sources(text);
  std::vector<DocumentInfoReport> reports;
  for (const DocSource* source : s.all()) {
    if (!source) continue;
    InspectionContext context(*source);
    DocumentInfoReport report;
    report.pages.resize(static_cast<std::size_t>(pages));
    for (int i = 0; i < pages; ++i) report.pages[i].label = std::to_string(i + 1);
    document_info_report(context, report);
    reports.push_back(std::move(report));
  }
  if (reports.size() == 2) {
    EXPECT_EQ(reports[0].title, reports[1].title);
    EXPECT_EQ(reports[0].custom, reports[1].custom);
    EXPECT_EQ(reports[0].transitions, reports[1].transitions);
    EXPECT_EQ(reports[0].xfa_layout, reports[1].xfa_layout);
    EXPECT_EQ(reports[0].open_destination, reports[1].open_destination);
    EXPECT_EQ(reports[0].has_javascript, reports[1].has_javascript);
    EXPECT_EQ(reports[0].warnings, reports[1].warnings);
  }
  return reports.empty() ? DocumentInfoReport{} : std::move(reports[0]);
}

TEST(InfoReport, MetadataAndCustomProperties) {
  const DocumentInfoReport r = report_of(report_file(
      1, "/MarkInfo << /Marked true >>",
      {{9, "<< /Title (  Report  ) /Author <FEFF004A006F> /Subject (   ) /Keywords /k /Producer 90 0 R /Company "
           "(ACME) /Empty ( ) /Number 5 /CreationDate (D:2020) >>"},
       {90, "(prod)"}},
      {}, "/Info 9 0 R"));
  EXPECT_EQ(r.title, "Report");
  EXPECT_EQ(r.author, "Jo");
  EXPECT_FALSE(r.subject);
  EXPECT_EQ(r.keywords, "k");
  EXPECT_EQ(r.producer, "prod");
  EXPECT_EQ(r.custom, (std::vector<std::pair<std::string, std::string>>{{"Company", "ACME"}}));
  EXPECT_TRUE(r.tagged);
  EXPECT_FALSE(r.encrypted);
}

TEST(InfoReport, WrongKindsLeaveDefaults) {
  DocumentInfoReport r = report_of(report_file(1, "/MarkInfo << /Marked 1 >>", {{9, "[(x)]"}}, {}, "/Info 9 0 R"));
  EXPECT_FALSE(r.title);
  EXPECT_TRUE(r.custom.empty());
  EXPECT_FALSE(r.tagged);

  // No catalog: metadata only.
  testsupport::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /A >>] >> >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R >>");
  b.object(9, "<< /Title (kept) >>");
  b.xref_table("/Root 5 0 R /Info 9 0 R");
  const std::string text = b.str();
  auto read = corvane::corvane_read_document(support::as_bytes(text));
  ASSERT_TRUE(read);
  const SecondaryReaderSource secondary(std::move(*read));
  InspectionContext context(secondary);
  DocumentInfoReport report;
  report.pages.resize(1);
  report.pages[0].label = "1";
  document_info_report(context, report);
  EXPECT_EQ(report.title, "kept");
  EXPECT_EQ(report.pages[0].label, "1");
}

TEST(InfoReport, Transitions) {
  const DocumentInfoReport r = report_of(
      report_file(6, "", {},
                  {{0, "/Dur -2"},
                   {1, "/Dur 3"},
                   {2, "/Trans << /S /Blinds /Di 45 /SS 0 /D -1 >>"},
                   {3, "/Trans << /S /fly /Di /None /Dm /V /M /O /B true /SS 2 /D 0.5 >>"},
                   {4, "/Trans << /S /Fade /Di 315 >> /Dur -0.0"}}),
      6);
  ASSERT_EQ(r.transitions.size(), 4u);
  EXPECT_EQ(r.transitions[0], (PageTransition{.page = 1, .display = 3.0f}));
  EXPECT_EQ(r.transitions[1], (PageTransition{.page = 2, .style = TransitionStyle::Blinds}));
  EXPECT_EQ(r.transitions[2], (PageTransition{.page = 3,
                                              .style = TransitionStyle::R,
                                              .duration = 0.5f,
                                              .horizontal = false,
                                              .inward = false,
                                              .direction = std::nullopt,
                                              .scale = 2.0f,
                                              .opaque = true}));
  EXPECT_EQ(r.transitions[3], (PageTransition{.page = 4, .display = 0.0f, .style = TransitionStyle::Fade,
                                              .direction = std::uint16_t{315}}));
  EXPECT_FALSE(std::signbit(*r.transitions[3].display));
  EXPECT_EQ(transition_style_name(TransitionStyle::Uncover), "Uncover");
}

TEST(InfoReport, XfaLayout) {
  const std::string dynamic_render = "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><config><acrobat><acrobat7>"
                                     "<dynamicRender> forbidden </dynamicRender></acrobat7></acrobat></config></xdp:xdp>";
  struct Case {
    const char* name;
    std::string catalog;
    std::map<std::uint64_t, std::string> objects;
    XfaLayout layout;
  };
  const Case cases[] = {
      {"no XFA", "/AcroForm << /Fields [] >>", {}, XfaLayout::None},
      {"no packet", "/AcroForm << /XFA [(template) 30 0 R] >>", {{30, "stream:|<template/>"}}, XfaLayout::Dynamic},
      {"forbidden", "/AcroForm << /XFA [(config) 30 0 R] >>", {{30, "stream:|" + dynamic_render}}, XfaLayout::Static},
      {"forbidden, stream packet", "/AcroForm << /XFA 30 0 R >>", {{30, "stream:|" + dynamic_render}},
       XfaLayout::Static},
      {"NeedsRendering wins", "/NeedsRendering true /AcroForm << /XFA [(config) 30 0 R] >>",
       {{30, "stream:|" + dynamic_render}}, XfaLayout::Dynamic},
      {"config last", "/AcroForm << /XFA [(template) 30 0 R (config)] >>", {{30, "stream:|" + dynamic_render}},
       XfaLayout::Dynamic},
      {"required", "/AcroForm << /XFA [(config) 30 0 R] >>",
       {{30, "stream:|<config><acrobat><acrobat7><dynamicRender>required</dynamicRender></acrobat7></acrobat></config>"}},
       XfaLayout::Dynamic},
      {"broken filter", "/AcroForm << /XFA [(config) 30 0 R] >>", {{30, "stream:/Filter /FlateDecode|garbage"}},
       XfaLayout::Dynamic},
  };
  for (const Case& c : cases) EXPECT_EQ(report_of(report_file(1, c.catalog, c.objects)).xfa_layout, c.layout) << c.name;
}

TEST(InfoReport, XfaPacketTextByByteOrderMark) {
  using namespace std::string_literals;
  EXPECT_EQ(xfa_packet_text("\xFF\xFE<\0a\0"s), "<a");
  EXPECT_EQ(xfa_packet_text("\xFE\xFF\0<\0a"s), "<a");
  EXPECT_EQ(xfa_packet_text("<\0a\0b"s), "<a");              // odd last byte dropped
  EXPECT_EQ(xfa_packet_text("\0<\xD8\x00\0a"s), "<\xEF\xBF\xBD" "a");  // unpaired high surrogate
  EXPECT_EQ(xfa_packet_text("\xFF\xFE\x3D\xD8\x00\xDE"s), "\xF0\x9F\x98\x80");
  EXPECT_EQ(xfa_packet_text("\xEF\xBB\xBF<a\xFF"s), "<a\xEF\xBF\xBD");
  EXPECT_EQ(xfa_packet_text("<"), "<");
}

TEST(InfoReport, OpeningDestinationAndScripts) {
  DocumentInfoReport r = report_of(report_file(3, "/OpenAction [4 0 R /Fit]"), 3);
  ASSERT_TRUE(r.open_destination);
  EXPECT_EQ(r.open_destination->page, 1u);
  EXPECT_EQ(r.open_destination->view, DestinationView{DestinationView::Fit{}});

  EXPECT_FALSE(report_of(report_file(3, "/OpenAction << /S /GoTo /D [9 /Fit] >>"), 3).open_destination);
  r = report_of(report_file(3, "/OpenAction << /S /GoTo /D [5 0 R /XYZ 1 2 3] >>"), 3);
  ASSERT_TRUE(r.open_destination);
  EXPECT_EQ(r.open_destination->page, 2u);

  r = report_of(report_file(1, "/OpenAction << /S /JavaScript /JS (app.alert(1)) >>"));
  EXPECT_TRUE(r.has_javascript);
  EXPECT_FALSE(r.open_destination);
  EXPECT_TRUE(report_of(report_file(1, "/Names << /JavaScript << /Names [] >> >>")).has_javascript);
  EXPECT_FALSE(report_of(report_file(1, "")).has_javascript);
}

TEST(InfoReport, WholePassFillsTheSections) {
  const std::string text = report_file(
      2,
      "/PageLabels << /Nums [0 << /S /r >>] >> /Outlines 10 0 R /OCProperties << /OCGs [20 0 R] /D << >> >>",
      {{10, "<< /First 11 0 R >>"},
       {11, "<< /Title (Start) /Dest [4 0 R /Fit] >>"},
       {20, "<< /Type /OCG /Name (Notes) >>"},
       {21, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}},
      {{0, "/Resources << /Font << /F1 21 0 R >> >>"}});
  const DocumentInfoReport r = report_of(text, 2);
  EXPECT_EQ(r.pages[0].label, "i");
  EXPECT_EQ(r.pages[1].label, "ii");
  ASSERT_EQ(r.outline.size(), 1u);
  EXPECT_EQ(r.outline[0].page, 1u);
  ASSERT_EQ(r.layers.size(), 1u);
  EXPECT_EQ(r.layers[0].name, "Notes");
  ASSERT_EQ(r.fonts.size(), 1u);
  EXPECT_EQ(r.fonts[0].substitute, "Courier");

  // The guarded opener gives the same sections beside its own fields.
  auto opened = open_document_checked(support::SharedBytes(support::to_bytes(text)), std::nullopt);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->pdf_version, "1.7");
  EXPECT_EQ(opened->file_size, text.size());
  EXPECT_EQ(opened->pages[1].label, "ii");
  EXPECT_EQ(opened->pages[1].width, 612.0f);
  EXPECT_EQ(opened->outline, r.outline);
  EXPECT_EQ(opened->fonts, r.fonts);
  EXPECT_TRUE(opened->warnings.empty());
}

TEST(InfoReport, OpenerReadsDamagedFilesThroughTheSecondaryReader) {
  // A table offset that misses its object: the object layer repairs, so the
  // secondary reader's repair reads the structure.
  testsupport::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /P (p) >>] >> >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
  b.xref_table("/Root 1 0 R", testsupport::XrefTableOptions{.replace = {{1, testsupport::XrefEntry::in_use(1, 3)}}});
  auto opened = open_document_checked(support::SharedBytes(support::to_bytes(b.str())), std::nullopt);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->pages.at(0).label, "p");
}

// A document larger than what the object-layer walk keeps converted: each
// page has five links to named destinations, a comment, a form field and a
// font of its own with a long width table. Read through the object layer,
// which lets objects go as the walk goes on, the report equals the
// secondary reader's (which holds the whole document), and the objects
// held at once stay a fraction of the document.
TEST(InfoReport, LargeWalksLetConvertedObjectsGoAndReadTheSame) {
  constexpr int kPages = 160;
  constexpr std::uint64_t kFirst = 1000;  // objects of page i from kFirst + 10 i
  std::map<std::uint64_t, std::string> objects;
  std::map<int, std::string> pages;
  std::string names, fields, widths;
  for (int w = 0; w < 400; ++w) widths += fmt::format("{} ", 250 + w % 300);
  for (int i = 0; i < kPages; ++i) {
    const std::uint64_t base = kFirst + 10 * static_cast<std::uint64_t>(i);
    std::string annots;
    for (int k = 0; k < 5; ++k) {
      objects[base + k] = fmt::format(
          "<< /Type /Annot /Subtype /Link /Rect [{} {} {} {}] /Border [0 0 0] /C [1 0 0] "
          "/A << /S /GoTo /D (d{}.{}) >> >>",
          10 * k, 700 - i % 7, 10 * k + 8, 712 - i % 7, i, k);
      annots += fmt::format("{} 0 R ", base + k);
      names += fmt::format("(d{}.{}) [{} 0 R /XYZ 0 {} 0] ", i, k, 3 + (i + k) % kPages, 100 + k);
    }
    objects[base + 5] = fmt::format("<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] /Contents (note {}) >>", i);
    objects[base + 6] = fmt::format("<< /Type /Annot /Subtype /Widget /FT /Tx /T (field{}) /V (v{}) "
                                    "/Rect [0 30 90 50] /P {} 0 R >>",
                                    i, i, 3 + i);
    objects[base + 7] = fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /Font{} /FirstChar 0 /LastChar 399 "
                                    "/Widths [{}] >>",
                                    i, widths);
    annots += fmt::format("{} 0 R {} 0 R", base + 5, base + 6);
    fields += fmt::format("{} 0 R ", base + 6);
    pages[i] = fmt::format("/Annots [{}] /Resources << /Font << /F1 {} 0 R >> >> /Trans << /S /Dissolve >>", annots,
                           base + 7);
  }
  objects[900] = "<< /Names [" + names + "] >>";
  const std::string text = report_file(kPages, "/Names << /Dests 900 0 R >> /AcroForm << /Fields [" + fields + "] >>",
                                       objects, pages);

  auto bytes = std::make_shared<const support::Bytes>(support::to_bytes(text));
  auto view = ObjectLayerSource::open(bytes, std::nullopt);
  ASSERT_TRUE(view) << view.error();
  auto read = corvane::corvane_read_document(support::ByteView(*bytes));
  ASSERT_TRUE(read) << read.error().message();
  const SecondaryReaderSource secondary(std::move(*read));
  InspectionContext a(**view), b(secondary);
  DocumentInfoReport ra, rb;
  ra.pages.resize(kPages);
  rb.pages.resize(kPages);
  document_info_report(a, ra);
  document_info_report(b, rb);
  EXPECT_FALSE((*view)->incomplete());

  EXPECT_EQ(ra.links.size(), 5u * kPages);
  EXPECT_EQ(ra.annotations.size(), std::size_t{kPages});
  EXPECT_EQ(ra.fields.size(), std::size_t{kPages});
  EXPECT_EQ(ra.fonts.size(), std::size_t{kPages});
  EXPECT_EQ(ra.transitions.size(), std::size_t{kPages});
  EXPECT_EQ(ra.links, rb.links);
  ASSERT_EQ(ra.annotations.size(), rb.annotations.size());
  for (std::size_t i = 0; i < ra.annotations.size(); ++i) {
    EXPECT_EQ(ra.annotations[i].page, rb.annotations[i].page);
    EXPECT_EQ(ra.annotations[i].contents, rb.annotations[i].contents);
    EXPECT_EQ(ra.annotations[i].rect, rb.annotations[i].rect);
  }
  EXPECT_EQ(ra.fields, rb.fields);
  EXPECT_EQ(ra.fonts, rb.fonts);
  EXPECT_EQ(ra.transitions, rb.transitions);
  EXPECT_EQ(ra.warnings, rb.warnings);
  ASSERT_FALSE(ra.links.empty());
  const auto* go_to = std::get_if<LinkTarget::GoTo>(&ra.links.back().target.kind);
  ASSERT_NE(go_to, nullptr);
  EXPECT_EQ(go_to->destination.page, std::size_t{(kPages - 1 + 4) % kPages});

  // Everything converted at once, for scale.
  auto whole = ObjectLayerSource::open(bytes, std::nullopt);
  ASSERT_TRUE(whole);
  for (std::uint32_t n = 1; n < kFirst + 10 * kPages; ++n) static_cast<void>((*whole)->object(n, 0));
  const std::uint64_t everything = (*whole)->held_bytes();
  EXPECT_GT(everything, 4 * kTransientKeepBytes);
  EXPECT_LT((*view)->held_bytes_peak(), everything / 2);
  // Past the report the pages, the catalog and the name tree the context
  // points into stay converted, and at most what a step may keep.
  EXPECT_LT((*view)->held_bytes(), everything / 4);
}

// ---------------------------------------------------------------- named destinations in a target file

std::string target_file(bool damaged) {
  testsupport::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 10 0 R >> >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
  b.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
  b.object(10, "<< /Names [(Chapter) [4 0 R /FitH 50] (Gone) [12 /Fit] (Caf\xE9) [3 0 R /Fit]] >>");
  // Damaged: a /Prev that is no offset; the object layer repairs it, so
  // only the secondary reader's road reads it.
  b.xref_table(damaged ? "/Root 1 0 R /Prev (x)" : "/Root 1 0 R");
  return b.str();
}

TEST(TargetDestination, FoundOnEitherRoad) {
  for (bool damaged : {false, true}) {
    const support::SharedBytes bytes(support::to_bytes(target_file(damaged)));
    EXPECT_EQ(ObjectLayerSource::open(bytes.owner(), std::nullopt).has_value(), !damaged);
    auto found = resolve_target_destination(bytes, std::nullopt, "Chapter");
    ASSERT_TRUE(found) << damaged;
    EXPECT_EQ(found->page, 1u);
    EXPECT_EQ(found->view, (DestinationView{DestinationView::FitH{50.0f}}));
    // The name in PDF text encoding.
    auto cafe = resolve_target_destination(bytes, std::nullopt, "Caf\xC3\xA9");
    ASSERT_TRUE(cafe) << damaged;
    EXPECT_EQ(cafe->page, 0u);
    EXPECT_FALSE(resolve_target_destination(bytes, std::nullopt, "Gone"));
    EXPECT_FALSE(resolve_target_destination(bytes, std::nullopt, "Missing"));
    EXPECT_FALSE(resolve_target_destination(bytes, std::nullopt, "\xE2\x98\x83"));
  }
  EXPECT_FALSE(resolve_target_destination(support::SharedBytes(support::to_bytes("not a pdf")), std::nullopt, "x"));
}

// Real files: both sources give the same report sections.
TEST(InfoReport, BothSourcesAgreeOnInstalledManuals) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/doc", ec);
       !ec && it != std::filesystem::recursive_directory_iterator() && files.size() < 12; it.increment(ec)) {
    if (it->path().extension() == ".pdf" && it->is_regular_file(ec) && it->file_size(ec) < 4'000'000)
      files.push_back(it->path());
  }
  if (files.empty()) GTEST_SKIP() << "no PDF files under /usr/share/doc";
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto bytes = std::make_shared<const support::Bytes>(support::to_bytes(text));
    auto view = ObjectLayerSource::open(bytes, std::nullopt);
    auto read = corvane::corvane_read_document(support::ByteView(*bytes));
    if (!view || !read) continue;
    const SecondaryReaderSource secondary(std::move(*read));
    InspectionContext a(**view), b(secondary);
    if (a.page_index.size() != b.page_index.size()) continue;
    DocumentInfoReport ra, rb;
    ra.pages.resize(a.page_count());
    rb.pages.resize(b.page_count());
    document_info_report(a, ra);
    document_info_report(b, rb);
    EXPECT_EQ(ra.pages, rb.pages) << path;
    EXPECT_EQ(ra.outline, rb.outline) << path;
    EXPECT_EQ(ra.fonts, rb.fonts) << path;
    EXPECT_EQ(ra.layers, rb.layers) << path;
    EXPECT_EQ(ra.title, rb.title) << path;
    EXPECT_EQ(ra.warnings, rb.warnings) << path;
  }
}

}  // namespace
}  // namespace sarnitex::render
