// info, text and render end to end: real bytes in, the exact messages and
// statuses out, the written images read back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/page_image_readback.hpp"
#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace {

using sarnitex::testsupport::built_program;
using sarnitex::testsupport::have_program;
using sarnitex::testsupport::PdfBuilder;
using sarnitex::testsupport::ProcessOptions;
using sarnitex::testsupport::ProcessResult;
using sarnitex::testsupport::read_file;
using sarnitex::testsupport::run_process;
using sarnitex::testsupport::TempDir;
using sarnitex::testsupport::write_file;

namespace fs = std::filesystem;

const std::string kBadPage = "sarnitex-cli: bad --page: expected a positive page number\n";

// Pages of US Letter, each showing "Hello page N" in Helvetica; `page_extra`
// is added to every page dictionary, `catalog_extra` to the catalog.
std::string text_document(int pages, const std::string& page_extra = "", const std::string& catalog_extra = "",
                          const std::vector<std::pair<int, std::string>>& more = {}) {
  PdfBuilder b;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += fmt::format(" {} 0 R", 10 + 2 * i);
  b.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
  b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (const auto& [n, body] : more) b.object(static_cast<std::uint64_t>(n), body);
  for (int i = 0; i < pages; ++i) {
    b.object(10 + 2 * i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] {} "
                                      "/Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R >>",
                                      page_extra, 11 + 2 * i));
    b.stream(11 + 2 * i, "", fmt::format("BT /F1 24 Tf 72 700 Td (Hello page {}) Tj ET", i + 1));
  }
  b.xref_table("/Root 1 0 R");
  return b.str();
}

struct Fixture {
  TempDir dir;
  std::string cli = built_program("apps/sarnitex-cli/sarnitex-cli");
  std::string three = dir.file("three.pdf");

  Fixture() { write_file(three, text_document(3)); }

  ProcessResult run(std::vector<std::string> args, const ProcessOptions& options = {}) const {
    args.insert(args.begin(), cli);
    return run_process(args, options);
  }
  // Runs the program through the shell (for redirections).
  ProcessResult shell(const std::string& command) const { return run_process({"/bin/sh", "-c", command}); }
};

struct FailCase {
  std::vector<std::string> args;
  std::string err;
};

void expect_failures(const Fixture& f, const std::vector<FailCase>& cases) {
  for (const auto& c : cases) {
    const ProcessResult r = f.run(c.args);
    const std::string shown = fmt::format("{}", fmt::join(c.args, " "));
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err, c.err) << shown;
  }
}

TEST(ReadCommands, RefuseMissingInputs) {
  Fixture f;
  const std::string missing = f.dir.file("none.pdf");
  const std::string out = f.dir.file("x.png");
  expect_failures(f, {
      {{"info"}, "sarnitex-cli: info: missing file\n"},
      {{"text"}, "sarnitex-cli: text: missing file\n"},
      {{"render", "--out", out}, "sarnitex-cli: render: missing file\n"},
      {{"info", missing}, "sarnitex-cli: " + missing + ": No such file or directory\n"},
      {{"text", missing}, "sarnitex-cli: " + missing + ": No such file or directory\n"},
      {{"render", missing, "--out", out}, "sarnitex-cli: " + missing + ": No such file or directory\n"},
      {{"info", f.dir.path()}, "sarnitex-cli: " + f.dir.path() + ": Is a directory\n"},
  });
}

TEST(ReadCommands, RefuseBadPagesAndResolutions) {
  Fixture f;
  const std::string out = f.dir.file("x.png");
  const std::string dpi = "sarnitex-cli: bad --dpi: expected a positive number of dots per inch, got ";
  expect_failures(f, {
      {{"render", f.three, "--page", "0", "--out", out}, kBadPage},
      {{"render", f.three, "--page", "", "--out", out}, kBadPage},
      {{"render", f.three, "--page", "+", "--out", out}, kBadPage},
      {{"render", f.three, "--page", "x", "--out", out}, kBadPage},
      {{"text", f.three, "--page", "0"}, kBadPage},
      {{"text", f.three, "--page"}, kBadPage},
      {{"text", f.three, "--page", "2", "--page", "0"}, kBadPage},
      {{"render", f.three, "--dpi", "0", "--out", out}, dpi + "0\n"},
      {{"render", f.three, "--dpi", "-72", "--out", out}, dpi + "-72\n"},
      {{"render", f.three, "--dpi", "inf", "--out", out}, dpi + "inf\n"},
      {{"render", f.three, "--dpi", "nan", "--out", out}, dpi + "nan\n"},
      {{"render", f.three, "--dpi", "abc", "--out", out}, dpi + "abc\n"},
      {{"render", f.three, "--dpi", "1e60", "--out", out}, dpi + "1e60\n"},
  });
  EXPECT_FALSE(fs::exists(out));
}

TEST(ReadCommands, RefuseBadOutputsAndPages) {
  Fixture f;
  const std::string out = f.dir.file("x.png");
  const std::string name = "sarnitex-cli: render: --out ";
  const std::string use = ": use a .png, .jpg, .tif or .pam name\n";
  expect_failures(f, {
      {{"render", f.three}, "sarnitex-cli: render: missing --out (.png, .jpg, .tif or .pam)\n"},
      {{"render", f.three, "--out", "page.bmp"}, name + "page.bmp" + use},
      {{"render", f.three, "--out", "page"}, name + "page" + use},
      {{"render", f.three, "--out", ".png"}, name + ".png" + use},
      {{"render", f.three, "--out", "a.png/page"}, name + "a.png/page" + use},
      // A very large resolution is refused, not lowered.
      {{"render", f.three, "--dpi", "100000", "--out", out},
       "sarnitex-cli: requested page 1 raster scale 1388.8889 exceeds renderer limits (maximum scale 10.343434)\n"},
      {{"render", f.three, "--page", "9", "--out", out}, "sarnitex-cli: page 9 does not exist\n"},
  });
  EXPECT_FALSE(fs::exists(out));  // no failure wrote the image
}

TEST(ReadCommands, ReadTheWholeBudgetAndNoMore) {
  Fixture f;
  const std::string big = f.dir.file("big.pdf");
  write_file(big, "%PDF-1.4\n");
  fs::resize_file(big, (512ull << 20) + 1);  // sparse
  for (const char* command : {"info", "text"}) {
    const ProcessResult r = f.run({command, big});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sarnitex-cli: " + big + ": the file is larger than 512 MiB\n");
  }
}

TEST(ReadCommands, TextSeparatesPagesWithFormFeedLines) {
  Fixture f;
  ProcessResult r = f.run({"text", f.three});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Hello page 1\n\f\nHello page 2\n\f\nHello page 3\n");
  r = f.run({"text", f.three, "--page", "2", "--page", "3"});
  EXPECT_EQ(r.out, "Hello page 2\n");
  // --password claims "--page" as its value.
  r = f.run({"text", f.three, "--password", "--page"});
  EXPECT_EQ(r.status, 0) << r.err;

  r = f.run({"text", f.three, "--page", "9"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "page 9: page 9 does not exist\nsarnitex-cli: text: page(s) 9 could not be read\n");

  // Output failures: a full device is reported, a closed pipe is not.
  r = f.shell(f.cli + " text " + f.three + " > /dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sarnitex-cli: stdout: No space left on device\n");
  ProcessOptions closed;
  closed.close_stdout_early = true;
  r = f.run({"text", f.three}, closed);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST(ReadCommands, RenderWritesEachFormat) {
  Fixture f;
  struct Case {
    const char* name;
    const char* dpi;
    std::uint32_t width, height;
  };
  for (const Case& c : {Case{"p.png", "96", 816, 1056}, Case{"p.PNG", "36", 306, 396},
                        Case{"p.jpeg", "1e2", 850, 1100}, Case{"p.tif", "72.5", 617, 798},
                        Case{"p.pam", "36", 306, 396}}) {
    const std::string out = f.dir.file(c.name);
    const ProcessResult r = f.run({"render", f.three, "--page", "2", "--dpi", c.dpi, "--out", out});
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "");
    const std::string shown_dpi = std::string(c.dpi) == "1e2" ? "100" : c.dpi;
    EXPECT_EQ(r.err.find(fmt::format("rendered page 2 at {} dpi: {}\u00d7{} px in ", shown_dpi, c.width, c.height)),
              0u)
        << r.err;
    const std::string data = read_file(out);
    const std::vector<std::uint8_t> bytes(data.begin(), data.end());
    const std::string ext = fs::path(c.name).extension().string();
    if (ext == ".png" || ext == ".PNG") {
      const auto image = sarnitex::engine::readback::read_png(bytes);
      ASSERT_TRUE(image);
      EXPECT_EQ(image->width, c.width);
      EXPECT_EQ(image->channels, 3);  // paper is opaque
    } else if (ext == ".jpeg") {
      const auto header = sarnitex::engine::readback::read_jpeg_header(bytes);
      ASSERT_TRUE(header);
      EXPECT_EQ(header->width, c.width);
      EXPECT_EQ(header->x_density, std::stoi(shown_dpi));
    } else if (ext == ".tif") {
      const auto image = sarnitex::engine::readback::read_tiff(bytes);
      ASSERT_TRUE(image);
      EXPECT_EQ(image->height, c.height);
      EXPECT_EQ(image->x_resolution, std::stof(c.dpi));
    } else {
      const std::string header =
          fmt::format("P7\nWIDTH {}\nHEIGHT {}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", c.width, c.height);
      ASSERT_EQ(data.substr(0, header.size()), header);
      EXPECT_EQ(data.size(), header.size() + std::size_t{c.width} * c.height * 4);
    }
  }
  // A trailing --page is ignored; with standard error closed the image is still written.
  const std::string out = f.dir.file("closed.png");
  const ProcessResult r = f.shell(f.cli + " render " + f.three + " --out " + out + " --page 2>&-");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fs::exists(out));
  const auto image = sarnitex::engine::readback::read_png(
      [&] { const std::string d = read_file(out); return std::vector<std::uint8_t>(d.begin(), d.end()); }());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 816u);
}

TEST(ReadCommands, InfoSummarisesTheDocument) {
  Fixture f;
  const std::string xmp =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" pdfaid:part=\"3\" "
      "pdfaid:conformance=\"U\" xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\"><pdfuaid:part>1</pdfuaid:part>"
      "</rdf:Description></rdf:RDF></x:xmpmeta>";
  PdfBuilder meta;
  const std::string doc = text_document(12, "/Rotate 90", "/Metadata 4 0 R /OutputIntents [5 0 R]",
                                        {{5, "<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB) >>"}});
  // The metadata stream goes in as object 4 before the table.
  std::string with_meta = doc;
  {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R /OutputIntents [5 0 R] >>");
    std::string kids;
    for (int i = 0; i < 12; ++i) kids += fmt::format(" {} 0 R", 10 + 2 * i);
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count 12 >>", kids));
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.stream(4, "/Type /Metadata /Subtype /XML", xmp);
    b.object(5, "<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB) >>");
    b.object(6, "<< /Title (  A title ) /Producer (hand) >>");
    for (int i = 0; i < 12; ++i) {
      b.object(10 + 2 * i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 "
                                        "/Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R >>",
                                        11 + 2 * i));
      b.stream(11 + 2 * i, "", "BT /F1 24 Tf 72 700 Td (x) Tj ET");
    }
    b.xref_table("/Root 1 0 R /Info 6 0 R");
    with_meta = b.str();
  }
  const std::string path = f.dir.file("twelve.pdf");
  write_file(path, with_meta);
  const ProcessResult r = f.run({"info", path, "extra.pdf"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Members in byte order, two-space indentation, numbers with a fraction.
  EXPECT_NE(r.out.find("{\n  \"acroform_fields\": 0,\n  \"annotations\": 0,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"first_page_pt\": [\n    792.0,\n    612.0\n  ],"), std::string::npos) << r.out;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys.size(), 30u);
  EXPECT_EQ(j["file"], path);
  EXPECT_EQ(j["pages"], 12);
  EXPECT_EQ(j["pdf_pages"], 12);
  EXPECT_EQ(j["page_labels"], nlohmann::json({"1", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_EQ(j["pdfa"], "PDF/A-3u");
  EXPECT_EQ(j["pdfua"], 1);
  EXPECT_EQ(j["output_intents"], nlohmann::json({"sRGB"}));
  EXPECT_EQ(j["producer"], "hand");
  EXPECT_EQ(j["encrypted"], false);
  EXPECT_EQ(j["repairs"], nlohmann::json::array());
  EXPECT_EQ(j["xfa"], nullptr);
  EXPECT_EQ(j["xfa_layout"], nullptr);
  EXPECT_EQ(j["file_size"], with_meta.size());

  // Without metadata: no claims.
  const ProcessResult plain = f.run({"info", f.three});
  const nlohmann::json p = nlohmann::json::parse(plain.out);
  EXPECT_EQ(p["pdfa"], nullptr);
  EXPECT_EQ(p["pdfua"], nullptr);
  EXPECT_EQ(p["output_intents"], nlohmann::json::array());
  EXPECT_EQ(p["first_page_pt"], nlohmann::json({612.0, 792.0}));
}

TEST(ReadCommands, InfoListsRepairsOfADamagedFile) {
  Fixture f;
  std::string doc = text_document(1);
  // Shift every object by a few bytes: the table's offsets no longer match.
  doc.insert(doc.find("1 0 obj"), "% padding\n");
  const std::string path = f.dir.file("shifted.pdf");
  write_file(path, doc);
  const ProcessResult r = f.run({"info", path});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["pages"], 1);
  EXPECT_FALSE(j["repairs"].empty()) << r.out;
  const ProcessResult t = f.run({"text", path});
  EXPECT_EQ(t.out, "Hello page 1\n");
}

TEST(ReadCommands, PasswordsAndPermissions) {
  if (!have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  Fixture f;
  const std::string locked = f.dir.file("locked.pdf");      // user "user", owner "owner"
  const std::string no_copy = f.dir.file("no-copy.pdf");    // empty user password, copying forbidden
  ASSERT_EQ(run_process({"qpdf", "--encrypt", "user", "owner", "256", "--", f.three, locked}).status, 0);
  ASSERT_EQ(run_process({"qpdf", "--encrypt", "", "owner", "256", "--extract=n", "--", f.three, no_copy}).status, 0);
  const std::string out = f.dir.file("x.png");
  expect_failures(f, {
      {{"info", locked}, "sarnitex-cli: the document is protected by a password\n"},
      {{"info", locked, "--password", "nope"}, "sarnitex-cli: the password is incorrect\n"},
      {{"text", locked}, "sarnitex-cli: text: the document is protected by a password\n"},
      {{"text", locked, "--password", "nope"}, "sarnitex-cli: text: the password is incorrect\n"},
      {{"render", locked, "--out", out}, "sarnitex-cli: render: the document is protected by a password\n"},
      {{"render", locked, "--password", "", "--out", out}, "sarnitex-cli: render: the password is incorrect\n"},
      {{"text", no_copy},
       "sarnitex-cli: text: the document's permissions don't allow copying its text; pass the owner password with "
       "--password to extract it\n"},
      {{"text", no_copy, "--password", ""},
       "sarnitex-cli: text: the document's permissions don't allow copying its text; pass the owner password with "
       "--password to extract it\n"},
      {{"render", no_copy, "--out", out},
       "sarnitex-cli: render: the document's permissions don't allow copying its pages as images; pass the owner "
       "password with --password to render it\n"},
  });
  EXPECT_FALSE(fs::exists(out));
  ProcessResult r = f.run({"text", locked, "--password", "user", "--page", "3"});
  EXPECT_EQ(r.out, "Hello page 3\n") << r.err;
  r = f.run({"text", no_copy, "--password", "owner", "--page", "1"});
  EXPECT_EQ(r.out, "Hello page 1\n") << r.err;
  r = f.run({"render", no_copy, "--password", "owner", "--out", out});
  EXPECT_EQ(r.status, 0) << r.err;
  r = f.run({"info", locked, "--password", "user"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["encrypted"], true);
  // info needs no copy permission.
  EXPECT_EQ(f.run({"info", no_copy}).status, 0);
}

// examples/sample.pdf: one US Letter page with a heading, a line of text
// and three filled shapes, written by the test writer.
std::string sample_document() {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
              "/Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> /Contents 4 0 R >>");
  b.stream(4, "",
           "0.13 0.29 0.53 rg 72 650 468 70 re f\n"
           "BT /F1 32 Tf 1 1 1 rg 90 672 Td (sarnitex-cli sample) Tj ET\n"
           "BT /F2 14 Tf 0 0 0 rg 72 610 Td (A page drawn by sarnitex-cli render.) Tj ET\n"
           "0.85 0.33 0.1 rg 72 380 150 150 re f\n"
           "0.2 0.6 0.3 rg 231 380 m 306 530 l 381 380 l h f\n"
           "0.95 0.75 0.1 rg 540 455 m 540 496.4 506.4 530 465 530 c 423.6 530 390 496.4 390 455 c "
           "390 413.6 423.6 380 465 380 c 506.4 380 540 413.6 540 455 c f\n");
  b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>");
  b.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
  b.object(7, "<< /Title (sarnitex-cli sample) /Producer (sarnitex-cli tests) >>");
  b.xref_table("/Root 1 0 R /Info 7 0 R");
  return b.str();
}

TEST(ReadCommands, TheExampleIsTheWritersSampleAndRenders) {
  const std::string path = std::string(SARNITEX_SOURCE_DIR) + "/examples/sample.pdf";
  if (std::getenv("SARNITEX_WRITE_SAMPLE")) write_file(path, sample_document());
  ASSERT_EQ(read_file(path), sample_document()) << "rewrite it with SARNITEX_WRITE_SAMPLE=1";
  Fixture f;
  const std::string out = f.dir.file("sample.png");
  const ProcessResult r = f.run({"render", path, "--dpi", "150", "--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("rendered page 1 at 150 dpi: 1275\u00d71650 px in "), 0u) << r.err;
  const ProcessResult t = f.run({"text", path});
  EXPECT_EQ(t.out, "sarnitex-cli sample\nA page drawn by sarnitex-cli render.\n");
}

}  // namespace
