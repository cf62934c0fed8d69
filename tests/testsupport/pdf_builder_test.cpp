#include "testsupport/pdf_builder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "testsupport/process.hpp"

namespace sarnitex::testsupport {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

#define REQUIRE_QPDF() \
  if (!have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed"

// Runs qpdf on the bytes: `qpdf <file> args...`.
ProcessResult qpdf(const std::string& pdf, const std::vector<std::string>& args) {
  TempDir dir;
  const std::string path = dir.file("in.pdf");
  write_file(path, pdf);
  std::vector<std::string> argv{"qpdf", path};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv);
}

void expect_clean(const std::string& pdf) {
  const ProcessResult r = qpdf(pdf, {"--check"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, HasSubstr("No syntax or stream encoding errors found"));
}

std::string show_xref(const std::string& pdf) {
  const ProcessResult r = qpdf(pdf, {"--show-xref"});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

std::string in_use_line(std::uint64_t num, std::uint64_t offset) {
  return std::to_string(num) + "/0: uncompressed; offset = " + std::to_string(offset) + "\n";
}

// Every in-use entry the builder recorded points at its own "N G obj".
void expect_offsets_at_headers(const PdfBuilder& b, std::uint64_t up_to) {
  for (std::uint64_t n = 1; n <= up_to; ++n) {
    const auto e = b.entry(n);
    if (!e || e->type != 1) continue;
    const std::string header = std::to_string(n) + " " + std::to_string(e->field3) + " obj\n";
    EXPECT_EQ(b.str().substr(e->field2, header.size()), header) << "object " << n;
  }
}

TEST(PdfBuilder, MinimalFileIsValid) {
  REQUIRE_QPDF();
  for (int pages : {1, 3}) {
    SCOPED_TRACE(pages);
    const PdfBuilder b = PdfBuilder::minimal(pages);
    expect_clean(b.str());
    EXPECT_EQ(qpdf(b.str(), {"--show-npages"}).out, std::to_string(pages) + "\n");
    EXPECT_THAT(qpdf(b.str(), {"--show-object=1"}).out, HasSubstr("/Type /Catalog"));
    expect_offsets_at_headers(b, 2 + 2 * pages);
  }
}

TEST(PdfBuilder, RecordsOffsetsAndCompressedEntries) {
  // Junk before the header: offsets stay positions in the bytes.
  PdfBuilder b(std::string("junk\0\xff\n%PDF-1.5\n", 16));
  b.object(1, "<< /Type /Catalog >>");
  b.object(2, "(two)", 7);
  const std::uint64_t container = b.object_stream(9, {{3, "(three)"}, {4, "42"}});
  b.raw("%comment\n");
  b.object(2, "(two again)", 8);  // a later copy wins, as in an update
  expect_offsets_at_headers(b, 9);
  EXPECT_EQ(b.entry(9), XrefEntry::in_use(9, container));
  EXPECT_EQ(b.entry(3), XrefEntry::compressed(3, 9, 0));
  EXPECT_EQ(b.entry(4), XrefEntry::compressed(4, 9, 1));
  EXPECT_EQ(b.entry(2)->field3, 8u);
  EXPECT_FALSE(b.entry(5));
  EXPECT_EQ(b.str().substr(b.entry(1)->field2 - 9, 9), "%PDF-1.5\n");
}

TEST(PdfBuilder, ClassicSectionsAreByteExact) {
  PdfBuilder b("%PDF-1.4\n");
  EXPECT_EQ(b.object(1, "<< /Type /Catalog >>"), 9u);
  b.record(XrefEntry::free(2, 1));
  EXPECT_EQ(b.object(4, "(four)", 3), 45u);
  EXPECT_EQ(b.xref_table("/Root 1 0 R"), 67u);
  EXPECT_EQ(b.str().substr(67),
            "xref\n"
            "0 3\n"
            "0000000002 65535 f\r\n"
            "0000000009 00000 n\r\n"
            "0000000000 00001 f\r\n"
            "4 1\n"
            "0000000045 00003 n\r\n"
            "trailer\n<< /Size 5 /Root 1 0 R >>\n"
            "startxref\n67\n%%EOF\n");

  // An update lists only what changed, without the free head, and links back.
  EXPECT_EQ(b.object(4, "(four again)", 3), 213u);
  EXPECT_EQ(b.xref_table("/Root 1 0 R"), 241u);
  EXPECT_EQ(b.str().substr(241),
            "xref\n"
            "4 1\n"
            "0000000213 00003 n\r\n"
            "trailer\n<< /Size 5 /Prev 67 /Root 1 0 R >>\n"
            "startxref\n241\n%%EOF\n");

  // A /Prev of the caller's (here a reference) replaces the builder's.
  const std::uint64_t third = b.xref_table("/Root 1 0 R /Prev 5 0 R", {.entries = std::vector<XrefEntry>{}});
  EXPECT_EQ(b.str().substr(third), "xref\ntrailer\n<< /Size 5 /Root 1 0 R /Prev 5 0 R >>\nstartxref\n333\n%%EOF\n");
}

TEST(PdfBuilder, TableOptionsWriteTheDamageAsked) {
  struct Case {
    const char* name;
    XrefTableOptions options;
    std::string trailer;
    std::string section;
  };
  const std::string free0 = "0000000000 65535 f\r\n";
  const std::string row1 = "0000000009 00000 n\r\n";
  const std::string end = "trailer\n<< /Size 2 /Root 1 0 R >>\nstartxref\n30\n%%EOF\n";
  const std::vector<Case> cases = {
      {"space_lf", {.eol = " \n"}, "/Root 1 0 R",
       "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \n" + end},
      {"lf_only", {.eol = "\n"}, "/Root 1 0 R", "xref\n0 2\n0000000000 65535 f\n0000000009 00000 n\n" + end},
      {"garbled_row", {.row_text = {{1, "9 0 x\n"}}}, "/Root 1 0 R", "xref\n0 2\n" + free0 + "9 0 x\n" + end},
      {"declared_from_one", {.subsections = std::vector<XrefSubsection>{{1, 2}}}, "/Root 1 0 R",
       "xref\n1 2\n" + free0 + row1 + end},
      {"empty_and_oversized_subsections",
       {.subsections = std::vector<XrefSubsection>{{0, 0}, {0, 10000001, 2}}}, "/Root 1 0 R",
       "xref\n0 0\n0 10000001\n" + free0 + row1 + end},
      {"wrong_offset_and_generation", {.replace = {{1, XrefEntry::in_use(1, 999, 3)}}}, "/Root 1 0 R",
       "xref\n0 2\n" + free0 + "0000000999 00003 n\r\n" + end},
      {"added_entry", {.replace = {{3, XrefEntry::in_use(3, 5)}}}, "/Root 1 0 R",
       "xref\n0 2\n" + free0 + row1 + "3 1\n0000000005 00000 n\r\n" +
           "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n30\n%%EOF\n"},
      {"two_rows_for_one_number",
       {.entries = std::vector<XrefEntry>{XrefEntry::free(0, 65535), XrefEntry::in_use(1, 9),
                                          XrefEntry::in_use(1, 500)},
        .subsections = std::vector<XrefSubsection>{{0, 3}}},
       "/Root 1 0 R", "xref\n0 3\n" + free0 + row1 + "0000000500 00000 n\r\n" + end},
      {"caller_size", {}, "/Size 1 /Root 1 0 R",
       "xref\n0 2\n" + free0 + row1 + "trailer\n<< /Size 1 /Root 1 0 R >>\nstartxref\n30\n%%EOF\n"},
      {"no_size", {.fill_size = false}, "/Root 1 0 R",
       "xref\n0 2\n" + free0 + row1 + "trailer\n<< /Root 1 0 R >>\nstartxref\n30\n%%EOF\n"},
      {"unfinished", {.finish = false}, "/Root 1 0 R",
       "xref\n0 2\n" + free0 + row1 + "trailer\n<< /Size 2 /Root 1 0 R >>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PdfBuilder b("%PDF-1.7\n");
    b.object(1, "<< >>");
    ASSERT_EQ(b.xref_table(c.trailer, c.options), 30u);
    EXPECT_EQ(b.str().substr(30), c.section);
  }
}

TEST(PdfBuilder, StreamLengthIsTheCallersWhenGiven) {
  PdfBuilder b("");
  b.stream(1, "/Length 99", "abc");
  b.stream(2, "/Length1 5", "abc");
  EXPECT_EQ(b.str(),
            "1 0 obj\n<< /Length 99 >>\nstream\nabc\nendstream\nendobj\n"
            "2 0 obj\n<< /Length1 5 /Length 3 >>\nstream\nabc\nendstream\nendobj\n");
}

TEST(PdfBuilder, XrefStreamRowsAreByteExact) {
  PdfBuilder b("%PDF-1.7\n");
  b.object(1, "<< >>");                        // at 9
  b.object_stream(2, {{3, "(three)"}}, false);  // at 30
  const std::uint64_t x = b.xref_stream(4, "/Root 1 0 R", {.widths = std::array<unsigned, 3>{1, 2, 9}, .flate = false});
  ASSERT_EQ(x, 120u);
  const std::string zero7(7, '\0');
  const std::string rows = std::string("\x00\x00\x00", 3) + zero7 + "\xff\xff" +  // 0: free head
                           std::string("\x01\x00\x09", 3) + zero7 + std::string(2, '\0') +
                           std::string("\x01\x00\x1e", 3) + zero7 + std::string(2, '\0') +
                           std::string("\x02\x00\x02", 3) + zero7 + std::string(2, '\0') +  // 3 in 2 at 0
                           std::string("\x01\x00\x78", 3) + zero7 + std::string(2, '\0');
  EXPECT_EQ(b.str().substr(x),
            "4 0 obj\n<< /Type /XRef /Size 5 /W [1 2 9] /Index [0 5] /Root 1 0 R /Length 60 >>\nstream\n" + rows +
                "\nendstream\nendobj\nstartxref\n120\n%%EOF\n");

  // /W and /Index as the caller writes them; the rows keep their widths.
  PdfBuilder c("%PDF-1.7\n");
  c.object(1, "<< >>");
  c.xref_stream(2, "", {.w = "[1 2]", .index = "", .flate = false, .fill_size = false});
  EXPECT_THAT(c.str(), HasSubstr("<< /Type /XRef /W [1 2] /Length 12 >>"));
}

TEST(PdfBuilder, ObjectStreamWithXrefStreamIsValid) {
  REQUIRE_QPDF();
  struct Case {
    bool flate, predictor;
    std::optional<std::array<unsigned, 3>> widths;
  };
  for (const Case& c : {Case{true, false, std::nullopt}, Case{true, true, std::nullopt},
                        Case{false, false, std::array<unsigned, 3>{1, 4, 2}}, Case{true, true, std::array<unsigned, 3>{2, 3, 1}}}) {
    SCOPED_TRACE(testing::Message() << c.flate << c.predictor << c.widths.has_value());
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object_stream(5, {{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>"},
                        {6, "(hello)"}},
                    c.flate);
    b.flate_stream(4, "", "0 0 m 100 100 l S\n");
    b.xref_stream(7, "/Root 1 0 R", {.widths = c.widths, .flate = c.flate, .predictor = c.predictor});
    expect_clean(b.str());
    const std::string xref = show_xref(b.str());
    EXPECT_THAT(xref, HasSubstr("3/0: compressed; stream = 5, index = 1\n"));
    EXPECT_THAT(xref, HasSubstr("6/0: compressed; stream = 5, index = 2\n"));
    EXPECT_THAT(xref, HasSubstr(in_use_line(7, b.entry(7)->field2)));
    EXPECT_THAT(qpdf(b.str(), {"--show-object=6"}).out, HasSubstr("(hello)"));
  }
}

TEST(PdfBuilder, HybridFileListsCompressedObjectsInItsXRefStm) {
  REQUIRE_QPDF();
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object_stream(5, {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>"}});
  b.stream(4, "", "0 0 m 100 100 l S\n");
  const std::uint64_t x = b.xref_stream(6, "", {.hybrid = true});
  const std::uint64_t table = b.xref_table("/Root 1 0 R /XRefStm " + std::to_string(x));
  // The table lists the stream itself but not the compressed object.
  EXPECT_THAT(b.str().substr(table), HasSubstr("xref\n0 3\n"));
  EXPECT_THAT(b.str().substr(table), HasSubstr("4 3\n"));
  EXPECT_THAT(b.str().substr(x, table - x), HasSubstr("/Index [3 1]"));
  expect_clean(b.str());
  EXPECT_THAT(show_xref(b.str()), HasSubstr("3/0: compressed; stream = 5, index = 0\n"));
}

TEST(PdfBuilder, IncrementalUpdateWithTwoSectionsIsValid) {
  REQUIRE_QPDF();
  for (bool stream_section : {false, true}) {
    SCOPED_TRACE(stream_section);
    PdfBuilder b = PdfBuilder::minimal(1);
    const std::uint64_t content = b.stream(4, "", "1 0 0 RG 0 0 m 200 200 l S\n");
    b.object(5, "<< /Title (updated) >>");
    if (stream_section)
      b.xref_stream(6, "/Root 1 0 R /Info 5 0 R");
    else
      b.xref_table("/Root 1 0 R /Info 5 0 R");
    EXPECT_EQ(b.str().find("/Prev "), b.str().rfind("/Prev "));
    expect_clean(b.str());
    EXPECT_THAT(show_xref(b.str()), HasSubstr(in_use_line(4, content)));
    EXPECT_EQ(qpdf(b.str(), {"--show-object=4", "--filtered-stream-data"}).out, "1 0 0 RG 0 0 m 200 200 l S\n");
    EXPECT_THAT(qpdf(b.str(), {"--show-object=trailer"}).out, HasSubstr("/Info 5 0 R"));
    expect_offsets_at_headers(b, 6);
  }
}

TEST(PdfBuilder, DamageHelpersAndMisuse) {
  PdfBuilder b = PdfBuilder::minimal(1);
  const std::uint64_t length = b.offset();
  b.overwrite(0, "%PDF-9.9");
  EXPECT_EQ(b.str().substr(0, 9), "%PDF-9.9\n");
  EXPECT_EQ(b.offset(), length);
  b.truncate(length - 6);  // no %%EOF
  EXPECT_THAT(b.str(), Not(HasSubstr("%%EOF")));
  EXPECT_THROW(b.overwrite(b.offset() - 1, "ab"), std::out_of_range);
  EXPECT_THROW(b.truncate(b.offset() + 1), std::out_of_range);

  PdfBuilder c;
  c.object(1, "<< >>");
  c.record(XrefEntry::compressed(2, 9, 0));
  // A subsection asking for more rows than the list holds, or leaving rows over.
  EXPECT_THROW(c.xref_table("", {.subsections = std::vector<XrefSubsection>{{0, 3}}}), std::invalid_argument);
  EXPECT_THROW(c.xref_table("", {.subsections = std::vector<XrefSubsection>{{0, 1}}}), std::invalid_argument);
  // A classic table has no row for a compressed entry.
  EXPECT_THROW(c.xref_table("", {.entries = c.pending_entries()}), std::invalid_argument);
}

}  // namespace
}  // namespace sarnitex::testsupport
