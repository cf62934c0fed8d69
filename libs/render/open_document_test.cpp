// Guarded opening: load errors with their exact sentences, page records,
// versions, the repair preference of the syntax-layer open, notices of the
// structure pass, and the page boxes against pdfinfo.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "render/open_document.hpp"
#include "render/render_document.hpp"
#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace sarnitex::render {
namespace {

namespace ms = maldrin_syntax;
using testsupport::PdfBuilder;

support::SharedBytes shared(const std::string& text) { return support::SharedBytes(support::to_bytes(text)); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string open_error(const std::string& text, std::optional<std::string_view> password = std::nullopt) {
  auto report = open_document_checked(shared(text), password);
  if (report) return "opened";
  return report.error().message();
}

// A file whose pages are given by their dictionaries' extra entries.
std::string pages_file(const std::vector<std::string>& pages, std::string_view tree_entries = "",
                       std::string header = std::string(PdfBuilder::kDefaultHeader),
                       std::string_view catalog_entries = "") {
  PdfBuilder b(std::move(header));
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) kids += fmt::format("{} 0 R ", 3 + i);
  b.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R {} >>", catalog_entries));
  b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} {} >>", kids, pages.size(), tree_entries));
  for (std::size_t i = 0; i < pages.size(); ++i)
    b.object(3 + i, fmt::format("<< /Type /Page /Parent 2 0 R {} >>", pages[i]));
  b.xref_table("/Root 1 0 R");
  return b.str();
}

TEST(OpenDocument, SentencesOfTheLoadErrors) {
  EXPECT_EQ(PdfLoadError::not_readable("x").message(), "the file is not a readable PDF: x");
  EXPECT_EQ(PdfLoadError::password_required().message(), "the document is protected by a password");
  EXPECT_EQ(PdfLoadError::wrong_password().message(), "the password is incorrect");
  EXPECT_EQ(PdfLoadError::unsupported_encryption("encryption not supported: InvalidEncryption").message(),
            "encryption not supported: InvalidEncryption");
  std::string sink = "pdfprobe: ";
  describe_load_error(PdfLoadError::wrong_password(), sink);
  EXPECT_EQ(sink, "pdfprobe: the password is incorrect");
}

TEST(OpenDocument, BytesThatAreNotAPdfAndEmptyPageTrees) {
  const std::string no_structure =
      "the file is not a readable PDF: no readable page tree or cross-reference data was found";
  EXPECT_EQ(open_error(""), no_structure);
  EXPECT_EQ(open_error("hello, this is plain text\n"), no_structure);
  EXPECT_EQ(open_error("%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\nstartxref\n12\n%%EOF\n"), no_structure);
  EXPECT_EQ(open_error(pages_file({})), "the file is not a readable PDF: the document has no pages");
}

TEST(OpenDocument, ReportsVersionSizeAndPages) {
  const std::string text = pages_file({"/MediaBox [0 0 595 842]", "/MediaBox [0 0 200 100] /Rotate 90"});
  auto report = open_document_checked(shared(text), std::nullopt);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->pdf_version, "1.7");
  EXPECT_EQ(report->file_size, text.size());
  ASSERT_EQ(report->pages.size(), 2u);
  EXPECT_EQ(report->pages[0], (PageInfo{"1", {0, 0, 595, 842}, 595, 842, 0}));
  EXPECT_EQ(report->pages[1], (PageInfo{"2", {0, 0, 200, 100}, 100, 200, 90}));
  EXPECT_TRUE(report->warnings.empty());

  // The catalog's /Version wins over the header.
  auto newer = open_document_checked(
      shared(pages_file({"/MediaBox [0 0 10 10]"}, "", "%PDF-1.4\n", "/Version /1.7")), std::nullopt);
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->pdf_version, "1.7");
}

TEST(OpenDocument, PageRecordsOfOddBoxes) {
  struct Case {
    const char* what;
    ms::SyntaxRect media, crop;
    float user_unit;
    ms::PageRotation rotation;
    PageInfo expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ms::SyntaxRect letter{0, 0, 612, 792};
  const std::vector<Case> cases{
      {"crop inside media", letter, {10, 20, 500, 700}, 1, ms::PageRotation::None, {"1", {10, 20, 500, 700}, 490, 680, 0}},
      {"crop beyond media", {0, 0, 300, 400}, {-10, -10, 900, 900}, 1, ms::PageRotation::None,
       {"1", {0, 0, 300, 400}, 300, 400, 0}},
      {"crop outside media", {0, 0, 300, 400}, {500, 500, 600, 600}, 1, ms::PageRotation::None,
       {"1", {500, 500, 500, 500}, 612, 792, 0}},
      {"zero width at user unit 2", {0, 0, 0, 500}, {0, 0, 0, 500}, 2, ms::PageRotation::None,
       {"1", {0, 0, 0, 500}, 1224, 1584, 0}},
      {"user unit 0", letter, letter, 0, ms::PageRotation::None, {"1", {0, 0, 612, 792}, 612, 792, 0}},
      {"user unit 2 turned 270", {0, 0, 100, 50}, {0, 0, 100, 50}, 2, ms::PageRotation::Rotate270,
       {"1", {0, 0, 100, 50}, 100, 200, 270}},
      {"rotated 180 keeps the size", {0, 0, 100, 50}, {0, 0, 100, 50}, 1, ms::PageRotation::Rotate180,
       {"1", {0, 0, 100, 50}, 100, 50, 180}},
      {"raised to one point", {0, 0, 0.5, 0.5}, {0, 0, 0.5, 0.5}, 1, ms::PageRotation::None,
       {"1", {0, 0, 0.5f, 0.5f}, 1, 1, 0}},
      {"NaN crop edges take the media box's", {0, 0, 200, 300}, {nan, nan, nan, nan}, 1, ms::PageRotation::None,
       {"1", {0, 0, 200, 300}, 200, 300, 0}},
      {"huge box", {-1e300, -1e300, 1e300, 1e300}, {-1e300, -1e300, 1e300, 1e300}, 1, ms::PageRotation::None,
       {"1", {-INFINITY, -INFINITY, INFINITY, INFINITY}, 612, 792, 0}},
  };
  for (const Case& c : cases) {
    ms::SyntaxPage page;
    page.media_box = c.media;
    page.crop_box = c.crop;
    page.user_unit = c.user_unit;
    page.rotation = c.rotation;
    EXPECT_EQ(page_info_for(page, 1), c.expected) << c.what;
  }
  ms::SyntaxPage page;
  page.media_box = page.crop_box = letter;
  EXPECT_EQ(page_info_for(page, 12).label, "12");
}

TEST(OpenDocument, UserUnitAndRotationFromTheFile) {
  const std::string text =
      pages_file({"/MediaBox [0 0 0 500] /UserUnit 2", "/MediaBox [0 0 100 50] /Rotate 270", "/MediaBox [0 0 100 50]"},
                 "/Rotate 90");
  auto report = open_document_checked(shared(text), std::nullopt);
  ASSERT_TRUE(report) << report.error().message();
  ASSERT_EQ(report->pages.size(), 3u);
  EXPECT_EQ(report->pages[0].width, 1584);  // 1224 by 1584, turned by the inherited /Rotate
  EXPECT_EQ(report->pages[0].height, 1224);
  EXPECT_EQ(report->pages[1].rotation, 270);
  EXPECT_EQ(report->pages[2].rotation, 90);
  EXPECT_EQ(report->pages[2].width, 50);
}

// A one-page file with two pages' worth of objects appended after its last
// startxref and more than 4096 bytes before the end.
std::string with_late_objects() {
  PdfBuilder b = PdfBuilder::minimal(1);
  b.raw("5 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>\nendobj\n");
  b.raw("2 0 obj\n<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>\nendobj\n");
  b.raw("%" + std::string(5000, 'x') + "\n");
  return b.str();
}

TEST(OpenDocument, ObjectsAppendedAfterTheLastCrossReferenceDataAreRead) {
  const std::string text = with_late_objects();
  auto report = open_document_checked(shared(text), std::nullopt);
  ASSERT_TRUE(report) << report.error().message();
  ASSERT_EQ(report->pages.size(), 2u);
  EXPECT_EQ(report->pages[1].width, 300);
  // The object layer sees one page there: the report comes from the
  // secondary reader, without a notice about it.
  EXPECT_TRUE(report->warnings.empty());
  EXPECT_TRUE(check_page_count_after_edit(shared(text), std::nullopt, 2));
}

TEST(OpenDocument, AnUpdateWithoutPrevIsRebuiltAndSaysSoLast) {
  // The update rewrites the catalog but not the page tree it names.
  PdfBuilder b = PdfBuilder::minimal(2);
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /Lang (en) >>");
  b.object(9, "<< /Producer (update) >>");
  testsupport::XrefTableOptions options;
  options.fill_prev = false;
  b.xref_table("/Root 1 0 R /Info 9 0 R", options);
  auto report = open_document_checked(shared(b.str()), std::nullopt);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->pages.size(), 2u);
  ASSERT_FALSE(report->warnings.empty());
  EXPECT_EQ(report->warnings.back(),
            "This file's last update has no link (/Prev) to its earlier revisions; its pages were found by "
            "rebuilding the cross-reference data.");
}

TEST(OpenDocument, DamagedFilesGiveNoticesNotErrors) {
  // No header: the syntax layer reads it, the secondary reader refuses it.
  std::string headerless = pages_file({"/MediaBox [0 0 200 200]"}, "", "");
  auto report = open_document_checked(shared(headerless), std::nullopt);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->pdf_version, "1.0");
  EXPECT_EQ(report->pages.size(), 1u);
  ASSERT_EQ(report->warnings.size(), 1u);
  EXPECT_TRUE(report->warnings[0].starts_with(
      "Some document structure (bookmarks, comments, fields) could not be read: "))
      << report->warnings[0];

  // Wrong offsets everywhere, a truncated tail, garbage in the middle.
  const std::string good = PdfBuilder::minimal(3).str();
  std::string shifted = good;
  shifted.insert(PdfBuilder::kDefaultHeader.size(), "% twenty-five extra bytes\n");
  std::string truncated = good.substr(0, good.size() - 40);
  std::string garbled = good;
  for (std::size_t i = good.size() / 2; i < good.size() / 2 + 30; ++i) garbled[i] = '#';
  for (const std::string* damaged : {&shifted, &truncated}) {
    auto opened = open_document_checked(shared(*damaged), std::nullopt);
    ASSERT_TRUE(opened) << (damaged == &shifted ? "shifted: " : "truncated: ") << opened.error().message();
    EXPECT_EQ(opened->pages.size(), 3u);
  }
  // The garbled one may lose a page but never fails to open as a whole by
  // throwing: it answers a report or a load error.
  auto garbled_report = open_document_checked(shared(garbled), std::nullopt);
  if (!garbled_report) {
    EXPECT_TRUE(garbled_report.error().message().starts_with("the file is not a readable PDF: "));
  }
}

// The open that keeps its parse answers exactly as the plain one, and the
// parse it hands over is the one the renderer makes of the same bytes
// (the repaired table included); a failed open hands over nothing.
TEST(OpenDocument, KeepingTheParseChangesNothingAndHandsOverTheRenderersParse) {
  PdfBuilder no_prev = PdfBuilder::minimal(2);
  no_prev.object(1, "<< /Type /Catalog /Pages 2 0 R /Lang (en) >>");
  testsupport::XrefTableOptions options;
  options.fill_prev = false;
  no_prev.xref_table("/Root 1 0 R", options);
  const std::vector<std::string> cases = {PdfBuilder::minimal(3).str(), with_late_objects(), no_prev.str(),
                                          pages_file({}), "hello, this is plain text\n"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const support::SharedBytes bytes = shared(cases[i]);
    const auto plain = open_document_checked(bytes, std::nullopt);
    const auto kept = open_document_checked_keeping_parse(bytes, std::nullopt);
    ASSERT_EQ(plain.has_value(), kept.has_value()) << "case " << i;
    if (!plain) {
      EXPECT_EQ(kept.error(), plain.error()) << "case " << i;
      continue;
    }
    EXPECT_EQ(kept->report.pages, plain->pages) << "case " << i;
    EXPECT_EQ(kept->report.warnings, plain->warnings) << "case " << i;
    ASSERT_TRUE(kept->parsed) << "case " << i;
    const auto fresh = RenderDocument::parse(bytes, support::SharedBytes());
    ASSERT_TRUE(fresh) << "case " << i;
    EXPECT_EQ(kept->parsed->rebuilt, fresh->rebuilt) << "case " << i;
    ASSERT_EQ(kept->parsed->pages.size(), fresh->pages.size()) << "case " << i;
    for (std::size_t p = 0; p < fresh->pages.size(); ++p) {
      EXPECT_EQ(kept->parsed->pages[p].media_box, fresh->pages[p].media_box) << "case " << i << " page " << p;
      EXPECT_EQ(kept->parsed->pages[p].crop_box, fresh->pages[p].crop_box) << "case " << i << " page " << p;
    }
    // A render document started from the handed-over parse draws what one
    // that parses for itself draws.
    RenderDocument handed(bytes, RenderDocumentSettings{}, kept->parsed);
    RenderDocument own(bytes, RenderDocumentSettings{});
    EXPECT_EQ(handed.page_count(), own.page_count()) << "case " << i;
    EXPECT_EQ(handed.parse_count(), 1u);
    PageRenderOptions job;
    job.page_index = fresh->pages.size() - 1;
    job.scale = 0.25f;
    const PageRenderResult a = handed.render_page(job);
    const PageRenderResult b = own.render_page(job);
    EXPECT_EQ(a.error, b.error) << "case " << i;
    EXPECT_EQ(a.width, b.width) << "case " << i;
    EXPECT_TRUE(a.pixels == b.pixels) << "case " << i;
  }
  // The late objects' second page is the repaired table's.
  const auto late = open_document_checked_keeping_parse(shared(with_late_objects()), std::nullopt);
  ASSERT_TRUE(late);
  ASSERT_EQ(late->parsed->pages.size(), 2u);
  EXPECT_EQ(late->parsed->pages[1].media_box.x1, 300);
}

TEST(OpenDocument, CheckPageCountAfterEdit) {
  const std::string text = PdfBuilder::minimal(4).str();
  EXPECT_TRUE(check_page_count_after_edit(shared(text), std::nullopt, 4));
  auto changed = check_page_count_after_edit(shared(text), std::nullopt, 5);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message(), "the file is not a readable PDF: the edit changed the page count from 5 to 4");
  EXPECT_EQ(check_page_count_after_edit(shared("junk"), std::nullopt, 1).error().message(),
            "the file is not a readable PDF: no readable page tree or cross-reference data was found");
}

TEST(OpenDocument, EncryptedFiles) {
  if (!testsupport::have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  testsupport::TempDir dir;
  write_file(dir.file("plain.pdf"), PdfBuilder::minimal(2).str());
  struct Method {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Method> methods{{"AES-256", {"256"}}, {"AES-128", {"128", "--use-aes=y"}},
                                    {"RC4-128", {"128", "--use-aes=n"}}, {"RC4-40", {"40"}}};
  for (const Method& m : methods) {
    std::vector<std::string> argv{"qpdf", "--allow-weak-crypto", "--encrypt", "user", "owner"};
    argv.insert(argv.end(), m.args.begin(), m.args.end());
    argv.insert(argv.end(), {"--", dir.file("plain.pdf"), dir.file("locked.pdf")});
    ASSERT_EQ(testsupport::run_process(argv).status, 0) << m.name;
    const std::string locked = read_file(dir.file("locked.pdf"));
    EXPECT_EQ(open_error(locked), "the document is protected by a password") << m.name;
    EXPECT_EQ(open_error(locked, "wrong"), "the password is incorrect") << m.name;
    EXPECT_EQ(open_error(locked, ""), "the password is incorrect") << m.name;
    for (std::string_view password : {"user", "owner"}) {
      auto report = open_document_checked(shared(locked), password);
      ASSERT_TRUE(report) << m.name << ": " << report.error().message();
      EXPECT_EQ(report->pages.size(), 2u);
      EXPECT_TRUE(report->warnings.empty()) << m.name << ": " << report->warnings.front();
    }
  }
  // An empty user password opens without one.
  ASSERT_EQ(testsupport::run_process({"qpdf", "--encrypt", "", "owner", "256", "--", dir.file("plain.pdf"),
                                      dir.file("open.pdf")})
                .status,
            0);
  auto report = open_document_checked(shared(read_file(dir.file("open.pdf"))), std::nullopt);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->pages.size(), 2u);
}

TEST(OpenDocument, EncryptionThatIsNotSupported) {
  // A security handler other than the standard one, and a standard one of
  // an unknown revision.
  for (const char* encrypt : {"<< /Filter /Unknown /V 1 /R 2 /O (x) /U (y) /P -4 >>",
                              "<< /Filter /Standard /V 9 /R 9 /O (x) /U (y) /P -4 >>"}) {
    PdfBuilder b = PdfBuilder::minimal(1);
    b.object(9, encrypt);
    b.xref_table("/Root 1 0 R /Encrypt 9 0 R /ID [<00112233> <00112233>]");
    const std::string message = open_error(b.str());
    EXPECT_EQ(message, "encryption not supported: UnsupportedAlgorithm");
  }
}

// The page boxes and rotations against pdfinfo's CropBox and rot.
TEST(OpenDocument, BoxesAndRotationsAgreeWithPdfinfo) {
  if (!testsupport::have_program("pdfinfo")) GTEST_SKIP() << "pdfinfo is not installed";
  const std::string text = pages_file(
      {"/MediaBox [0 0 612 792] /CropBox [10 20 500 700] /Rotate 90", "/MediaBox [-50 -50 300 400]",
       "/MediaBox [0 0 300 400] /CropBox [-10 -10 900 900] /Rotate -90", "/MediaBox [0 0 100 200] /Rotate 450",
       "/MediaBox [612 792 0 0] /Rotate 180", "/MediaBox [0 0 595.3 841.9] /CropBox [0.5 0.5 590 840]"},
      "/Rotate 270");
  testsupport::TempDir dir;
  write_file(dir.file("boxes.pdf"), text);
  const auto run = testsupport::run_process({"pdfinfo", "-box", "-f", "1", "-l", "6", dir.file("boxes.pdf")});
  ASSERT_EQ(run.status, 0) << run.err;
  auto report = open_document_checked(shared(text), std::nullopt);
  ASSERT_TRUE(report) << report.error().message();
  ASSERT_EQ(report->pages.size(), 6u);
  const std::regex crop(R"(Page\s+(\d+) CropBox:\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+))");
  const std::regex rot(R"(Page\s+(\d+) rot:\s+(\d+))");
  int boxes = 0, rotations = 0;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, crop)) {
      const PageInfo& page = report->pages.at(std::stoul(m[1]) - 1);
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(fmt::format("{:.2f}", page.box[i]), m[i + 2].str()) << line;
      ++boxes;
    } else if (std::regex_search(line, m, rot)) {
      EXPECT_EQ(report->pages.at(std::stoul(m[1]) - 1).rotation, std::stoul(m[2])) << line;
      ++rotations;
    }
  }
  EXPECT_EQ(boxes, 6);
  EXPECT_EQ(rotations, 6);
}

// Every PDF the system's documentation ships (at most 20): the same page
// count as pdfinfo, and per page its CropBox (two decimals) and rotation.
TEST(OpenDocument, InstalledDocumentsAgreeWithPdfinfo) {
  if (!testsupport::have_program("pdfinfo")) GTEST_SKIP() << "pdfinfo is not installed";
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/doc", ec);
       !ec && it != std::filesystem::recursive_directory_iterator() && files.size() < 20; it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().extension() == ".pdf") files.push_back(it->path().string());
  }
  if (files.empty()) GTEST_SKIP() << "no PDF under /usr/share/doc";
  const std::regex pages_line(R"(Pages:\s+(\d+))");
  const std::regex crop(R"(Page\s+(\d+) CropBox:\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+))");
  const std::regex rot(R"(Page\s+(\d+) rot:\s+(\d+))");
  for (const std::string& file : files) {
    auto report = open_document_checked(shared(read_file(file)), std::nullopt);
    ASSERT_TRUE(report) << file << ": " << report.error().message();
    const auto& pages = report->pages;
    const auto theirs =
        testsupport::run_process({"pdfinfo", "-box", "-f", "1", "-l", std::to_string(pages.size()), file});
    ASSERT_EQ(theirs.status, 0) << file;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(theirs.out, m, pages_line)) << file;
    EXPECT_EQ(std::stoul(m[1]), pages.size()) << file;
    std::istringstream lines(theirs.out);
    for (std::string line; std::getline(lines, line);) {
      if (std::regex_search(line, m, crop)) {
        const PageInfo& page = pages.at(std::stoul(m[1]) - 1);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(fmt::format("{:.2f}", page.box[i]), m[i + 2].str()) << file << ": " << line;
      } else if (std::regex_search(line, m, rot)) {
        EXPECT_EQ(pages.at(std::stoul(m[1]) - 1).rotation, std::stoul(m[2])) << file << ": " << line;
      }
    }
  }
}

}  // namespace
}  // namespace sarnitex::render
