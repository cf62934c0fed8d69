// Opening documents: header, catalog checks, next numbers, and the
// repairs from object headers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cos/document.hpp"
#include "cos/generation.hpp"
#include "cos/test_util.hpp"
#include "cos/work.hpp"
#include "testsupport/hostile.hpp"

namespace sarnitex::cos {
namespace {

using testing::open_ok;
using testing::open_text;
using testing::warnings_of;
using testsupport::PdfBuilder;
using testsupport::XrefSubsection;
using testsupport::XrefTableOptions;
using TEntry = testsupport::XrefEntry;

const std::string kRebuiltPrefix = "rebuilt cross-reference index from ";

TEST(Open, HeaderAndVersion) {
  Document d = open_ok(PdfBuilder::minimal(1).str());
  EXPECT_EQ(d.version, "1.7");
  EXPECT_EQ(d.header_offset, 0u);
  EXPECT_TRUE(warnings_of(d).empty());
  EXPECT_FALSE(d.xref->is_map());

  PdfBuilder shifted(std::string(100, 'x') + "%PDF-1.10\n");
  shifted.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  shifted.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  shifted.xref_table("/Root 1 0 R");
  d = open_ok(shifted.str());
  EXPECT_EQ(d.header_offset, 100u);
  EXPECT_EQ(d.version, "1.1");

  // The version stops at the end of the header line.
  PdfBuilder v2("%PDF-2\n%\xE2\xE3\xCF\xD3\n");
  v2.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  v2.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  v2.xref_table("/Root 1 0 R");
  d = open_ok(v2.str());
  EXPECT_EQ(d.version, "2");

  PdfBuilder late(std::string(1020, ' ') + "%PDF-1.7\n");
  late.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  late.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  late.xref_table("/Root 1 0 R");
  d = open_ok(late.str());
  EXPECT_EQ(d.header_offset, 0u);
  EXPECT_EQ(d.version, "1.4");
  ASSERT_FALSE(warnings_of(d).empty());
  EXPECT_EQ(warnings_of(d)[0], "the %PDF- header is missing; reading the file as PDF 1.4");

  for (const std::string& text : {std::string(), std::string("hello world"), std::string(5000, 'a') + " obj"}) {
    auto r = open_text(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "not a PDF file (no %PDF- header)");
  }
}

TEST(Open, DecodeLimit) {
  const std::string file = PdfBuilder::minimal(1).str();
  EXPECT_EQ(open_text(file, nullptr, 2ull << 30)->decode_limit, 1ull << 30);
  EXPECT_EQ(open_text(file, nullptr, 256ull << 20)->decode_limit, 256ull << 20);
}

TEST(Open, CatalogChecks) {
  // No /Type but /Pages: passes.
  PdfBuilder ok;
  ok.object(1, "<< /Pages 2 0 R >>");
  ok.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  ok.xref_table("/Root 1 0 R");
  EXPECT_TRUE(warnings_of(open_ok(ok.str())).empty());

  // A catalog that is a stream, and a direct /Root: rebuilt.
  for (std::string root : {"1 0 R", "<< /Type /Catalog >>"}) {
    PdfBuilder b;
    b.stream(1, "/Type /Catalog /Pages 2 0 R", "x");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.object(3, "<< /Type /Catalog /Pages 2 0 R >>");
    b.xref_table("/Root " + root);
    Document d = open_ok(b.str());
    auto w = warnings_of(d);
    ASSERT_EQ(w.size(), 2u) << root;
    EXPECT_EQ(w[0], "cross-reference data does not lead to a valid catalog; rebuilding from object headers");
    EXPECT_EQ(w[1], "rebuilt cross-reference index from 3 object headers");
    EXPECT_EQ(trailer_root(d.trailer), (ObjectId{3, 0}));
    EXPECT_TRUE(d.xref_sections->empty());
  }
}

TEST(Open, NextNumberFromSize) {
  struct Case {
    std::string size;
    std::uint32_t next;
    bool exhausted;
  };
  const Case cases[] = {{"4294967296", 4294967295u, true}, {"7.0", 7, false}, {"7.5", 5, false}, {"5", 5, false},
                        {"12", 12, false}};
  for (const auto& c : cases) {
    PdfBuilder b = PdfBuilder::minimal(1);  // objects 1 to 4
    std::string file = b.str();
    file.replace(file.rfind("/Size 5"), 7, "/Size " + c.size);
    Document d = open_ok(file);
    EXPECT_EQ(d.next_number, c.next) << c.size;
    const auto w = warnings_of(d);
    EXPECT_EQ(std::count(w.begin(), w.end(), "exhausted trailer /Size; new objects use unused object numbers"),
              c.exhausted ? 1 : 0)
        << c.size;
  }
}

TEST(Open, ExhaustedObjectNumberIsSkipped) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object(4294967295u, "(last)");
  b.xref_table("/Root 1 0 R", {.fill_size = false});
  Document d = open_ok(b.str());
  ASSERT_TRUE(d.xref->is_map());
  EXPECT_FALSE(d.xref_entry(4294967295u));
  const auto w = warnings_of(d);
  EXPECT_EQ(std::count(w.begin(), w.end(), "skipped exhausted xref object number 4294967295"), 1);
  EXPECT_EQ(d.next_number, 3u);
}

TEST(Open, LastUpdateWithoutPrevLink) {
  for (bool second_startxref : {false, true}) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    if (second_startxref) b.raw("startxref\n0\n%%EOF\n");
    b.xref_table("/Root 1 0 R");
    Document d = open_ok(b.str());
    const auto w = warnings_of(d);
    if (!second_startxref) {
      EXPECT_TRUE(w.empty());
    } else {
      ASSERT_EQ(w.size(), 2u);
      EXPECT_EQ(w[0].rfind("the file's last update has no /Prev link to its earlier revisions", 0), 0u);
      EXPECT_EQ(w[1].rfind(kRebuiltPrefix, 0), 0u);
    }
  }
}

TEST(Open, UnreadableChainRebuildsWithoutCatalogWarning) {
  std::string file = PdfBuilder::minimal(1).str();
  file.replace(file.rfind("\nxref\n") + 1, 4, "xxxx");
  Document d = open_ok(file);
  const auto w = warnings_of(d);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].rfind("cross-reference data unreadable (syntax error at byte ", 0), 0u) << w[0];
  EXPECT_NE(w[0].find("); rebuilding from object headers"), std::string::npos);
  EXPECT_EQ(w[1], "rebuilt cross-reference index from 4 object headers");
}

TEST(Open, EncryptedDocuments) {
  // /Encrypt naming a missing object: read as unencrypted.
  PdfBuilder missing = PdfBuilder::minimal(1);
  missing.object(9, "(x)");
  missing.xref_table("/Root 1 0 R /Encrypt 77 0 R");
  Document d = open_ok(missing.str());
  EXPECT_FALSE(d.trailer.get("Encrypt"));
  const auto w = warnings_of(d);
  EXPECT_EQ(std::count(w.begin(), w.end(),
                       "the trailer names an /Encrypt dictionary that does not exist; reading the file as unencrypted"),
            1);

  PdfBuilder enc = PdfBuilder::minimal(1);
  enc.object(9, "<< /Filter /Standard /V 2 /R 3 /Length 128 /O <00> /U <00> /P -4 >>");
  enc.xref_table("/Root 1 0 R /Encrypt 9 0 R /ID [<01> <01>]");
  EXPECT_EQ(open_text(enc.str()).error().kind(), Error::Kind::PasswordRequired);
  EXPECT_EQ(open_text(enc.str(), "pw").error().kind(), Error::Kind::WrongPassword);

  PdfBuilder other = PdfBuilder::minimal(1);
  other.object(9, "<< /Filter /Acme /V 2 /R 3 >>");
  other.xref_table("/Root 1 0 R /Encrypt 9 0 R");
  EXPECT_EQ(open_text(other.str()).error().message(), "unsupported security: unsupported security handler: /Filter /Acme");
}

// ---------------------------------------------------------------- generations

TEST(Generations, DisagreementWithObjectHeader) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object(12, "(twelve)", 1);
  XrefTableOptions opts;
  opts.replace[12] = TEntry::in_use(12, b.entry(12)->field2, 0);
  b.xref_table("/Root 1 0 R", opts);
  Document d = open_ok(b.str());
  EXPECT_EQ(warnings_of(d),
            std::vector<std::string>{"object 12: xref generation 0 disagrees with object header generation 1"});
  EXPECT_EQ(d.known_generations(12), (std::vector<std::uint16_t>{0, 1}));
  EXPECT_EQ(d.generation_disagreement(12, 0), 1);
  EXPECT_EQ(d.generation_disagreement(12, 1), 0);
  EXPECT_EQ(d.generation_disagreement(12, 5), 0);
  EXPECT_TRUE(d.contains(12, 1));
  EXPECT_TRUE(d.contains(12, 0));
  EXPECT_FALSE(d.contains(12, 2));
  EXPECT_EQ(d.object(12, 1).value()->as_string()->bytes, "twelve");

  // The header 200 bytes of white space after the offset: no header generation.
  PdfBuilder far;
  far.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  far.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  const auto at = far.raw(std::string(200, ' '));
  far.object(12, "(twelve)", 1);
  XrefTableOptions fopts;
  fopts.replace[12] = TEntry::in_use(12, at, 0);
  far.xref_table("/Root 1 0 R", fopts);
  d = open_ok(far.str());
  EXPECT_TRUE(warnings_of(d).empty());
  EXPECT_EQ(d.known_generations(12), std::vector<std::uint16_t>{0});
}

TEST(Generations, NotesStopAfter256) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  XrefTableOptions opts;
  for (std::uint64_t n = 10; n < 310; ++n) {
    const auto at = b.object(n, "1", 3);
    opts.replace[n] = TEntry::in_use(n, at, 0);
  }
  b.xref_table("/Root 1 0 R", opts);
  const auto w = warnings_of(open_ok(b.str()));
  ASSERT_EQ(w.size(), 257u);
  EXPECT_EQ(w[0], "object 10: xref generation 0 disagrees with object header generation 3");
  EXPECT_EQ(w[255], "object 265: xref generation 0 disagrees with object header generation 3");
  EXPECT_EQ(w[256], "additional xref/header generation disagreements omitted after 256 objects");
}

TEST(Generations, ReadObjectHeader) {
  const auto src = support::as_bytes("  7 0 obj\n1\nendobj 9 70000 obj");
  EXPECT_EQ(read_object_header(src, 7, 0), 0);
  EXPECT_EQ(read_object_header(src, 8, 0), std::nullopt);
  EXPECT_EQ(read_object_header(src, 9, 19), std::nullopt);
  EXPECT_EQ(read_object_header(src, 7, 999), std::nullopt);
}

TEST(Generations, CurrentGenerationAndEntryMatches) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object_stream(5, {{6, "(six)"}});
  b.object(7, "(seven)", 2);
  const auto eight = b.object(8, "(eight)");
  testsupport::XrefStreamOptions hopts;
  hopts.hybrid = true;
  hopts.replace[10] = TEntry::compressed(10, 5, 4);  // past the member count
  auto hybrid = b.xref_stream(11, "", hopts);
  XrefTableOptions opts;
  opts.replace[9] = TEntry::in_use(9, eight);  // lands on object 8
  opts.replace[3] = TEntry::free(3, 1);
  b.xref_table(fmt::format("/Root 1 0 R /XRefStm {}", hybrid), opts);
  Document d = open_ok(b.str());
  EXPECT_EQ(d.generation_of(6), 0);
  EXPECT_EQ(d.generation_of(7), 2);
  d.delete_object(7, 2);
  EXPECT_EQ(d.generation_of(7), 3);
  EXPECT_TRUE(d.entry_matches_object(3));
  EXPECT_TRUE(d.entry_matches_object(6));
  EXPECT_TRUE(d.entry_matches_object(8));
  EXPECT_FALSE(d.entry_matches_object(9));
  EXPECT_FALSE(d.entry_matches_object(10));
}

// ---------------------------------------------------------------- repairs

TEST(Repair, ScanOfObjectHeaders) {
  const std::string src =
      "5 0 obj 1 endobj\n"
      "endobj6 0 obj 2 endobj\n"       // after j: not a header
      ">>7 0 obj 3 endobj\n"           // after >>: a header
      "4294967296 0 obj 4 endobj\n"    // too large: no record
      "8 70000 obj 5 endobj\n"         // generation 0
      "007 0 obj 6 endobj\n"           // object 7
      "9 0 objx\n"                     // not obj
      "10 %c\n 0 %c\n obj";           // comments between
  const auto h = scan_object_headers(support::as_bytes(src));
  std::vector<std::pair<std::uint32_t, std::uint16_t>> got;
  for (const auto& x : h) got.emplace_back(x.number, x.generation);
  EXPECT_EQ(got, (std::vector<std::pair<std::uint32_t, std::uint16_t>>{{5, 0}, {7, 0}, {8, 0}, {7, 0}, {10, 0}}));
  EXPECT_EQ(h[0].header_offset, 0u);
  EXPECT_EQ(h[0].content_start, 7u);
}

TEST(Repair, RebuildPrefersLaterHeadersAndDirectObjects) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object(5, "(old)");
  b.object_stream(6, {{5, "(in stream)"}, {7, "(seven)"}});
  b.object(5, "(new)");
  b.raw("trailer\n<< /Root 1 0 R /Size 8 >>\n");
  Document d = open_ok(b.str());
  const auto w = warnings_of(d);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].rfind("cross-reference data unreadable (syntax error at byte ", 0), 0u);
  EXPECT_EQ(w[1], "rebuilt cross-reference index from 5 object headers");
  EXPECT_EQ(d.object(5, 0).value()->as_string()->bytes, "new");
  EXPECT_EQ(d.object(7, 0).value()->as_string()->bytes, "seven");
  EXPECT_EQ(d.xref_entry(7), XrefEntry::compressed(6, 1));
  EXPECT_EQ(d.trailer.get_integer("Size"), 8);
}

TEST(Repair, TrailerCandidates) {
  // Two catalog-leading trailers: the later; a later one without catalog loses.
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object(3, "<< /Pages 2 0 R >>");
  b.object(4, "<< /Kind /Other >>");
  b.raw("trailer\n<< /Root 1 0 R /Mark 1 >>\n");
  b.raw("trailer\n<< /Root 3 0 R /Mark 2 >>\n");
  b.raw("trailer\n<< /Root 4 0 R /Mark 3 >>\n");
  b.raw("trailer\n<< /Root 99 0 R /Mark 4 >>\n");
  Document d = open_ok(b.str());
  EXPECT_EQ(d.trailer.get_integer("Mark"), 2);

  // No trailer and no cross-reference stream: /Root alone.
  PdfBuilder c;
  c.object(1, "<< /Type /Pages /Kids [] /Count 0 >>");
  c.object(2, "<< /Type /Catalog /Pages 1 0 R >>", 4);
  d = open_ok(c.str());
  EXPECT_EQ(d.trailer.size(), 1u);
  EXPECT_EQ(trailer_root(d.trailer), (ObjectId{2, 4}));

  auto none = open_text("%PDF-1.7\n no objects here obj");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "syntax error at byte 0: no objects found");
  auto no_catalog = open_text("%PDF-1.7\n1 0 obj (x) endobj");
  ASSERT_FALSE(no_catalog);
  EXPECT_EQ(no_catalog.error().message(), "syntax error at byte 0: no document catalog found");
}

TEST(Repair, XrefStreamAsTrailerCandidate) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.xref_stream(3, "/Root 1 0 R /Info 2 0 R", {.finish = false});
  b.raw("startxref\n999999\n%%EOF\n");
  Document d = open_ok(b.str());
  EXPECT_EQ(trailer_root(d.trailer), (ObjectId{1, 0}));
  EXPECT_TRUE(d.trailer.get("Info"));
  EXPECT_FALSE(d.trailer.get("W"));
}

TEST(Repair, MissingObjectsFoundByTheirHeaders) {
  // Object 0 in use: a table "0 5" whose first row is object 1's.
  PdfBuilder b;
  const auto o1 = b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  const auto o2 = b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  const auto o3 = b.object(3, "(3)");
  const auto o4 = b.object(4, "(4)");
  b.object(5, "(five)");
  XrefTableOptions opts;
  opts.entries = std::vector<TEntry>{TEntry::in_use(0, o1), TEntry::in_use(1, o2), TEntry::in_use(2, o3),
                                     TEntry::in_use(3, o4), TEntry::in_use(4, o4)};
  opts.fill_size = false;
  b.xref_table("/Root 1 0 R /Size 6", opts);
  Document d = open_ok(b.str());
  const auto w = warnings_of(d);
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w[0], "the cross-reference data leaves out 1 objects the file contains; located them by their object headers");
  EXPECT_TRUE(d.xref->is_map());
  EXPECT_EQ(d.object(5, 0).value()->as_string()->bytes, "five");
  // Row 1 leads to object 2's header: loading falls back on the header index.
  EXPECT_EQ(d.object(1, 0).value()->as_dictionary()->get_name("Type"), "Catalog");
}

// ---------------------------------------------------------------- hostile files

namespace hostile = testsupport::hostile;

// A catalog appended to a hostile file, so that it opens and its counters
// can be read.
const std::string kAppendedCatalog =
    "\n9000001 0 obj << /Type /Catalog /Pages 9000002 0 R >> endobj\n"
    "9000002 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n";

TEST(HostileFiles, RepairParsesStopAtTheNextObjectHeader) {
  for (bool xref_dicts : {false, true}) {
    SCOPED_TRACE(xref_dicts);
    // Twenty thousand headers, each followed by a string (or a dictionary)
    // that never ends: the file itself has no catalog.
    const std::string file = hostile::unterminated_headers(20000, xref_dicts);
    auto refused = open_text(file);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "syntax error at byte 0: no document catalog found");

    // With a catalog it opens; every parse of the repair ended at the next
    // header, so the repair read the file a few times over (loading every
    // object, searching for it, reading the cross-reference candidates and
    // looking for a catalog), not once per object.
    const std::string with_catalog = file + kAppendedCatalog;
    Document d = open_ok(with_catalog);
    EXPECT_EQ(trailer_root(d.trailer), (ObjectId{9000001, 0}));
    EXPECT_EQ(warnings_of(d).back(), "rebuilt cross-reference index from 20002 object headers");
    EXPECT_GT(d.work->repair_bytes_parsed, with_catalog.size());
    EXPECT_LT(d.work->repair_bytes_parsed, 5 * with_catalog.size());
  }

  // Trailer dictionaries that never end stop at the next trailer keyword.
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  for (int i = 0; i < 20000; ++i) b.raw("trailer\n<< /Root 1 0 R /Title (\n");
  Document d = open_ok(b.str());
  EXPECT_EQ(trailer_root(d.trailer), (ObjectId{1, 0}));
  EXPECT_LT(d.work->repair_bytes_parsed, 2 * b.str().size());
}

TEST(HostileFiles, LongChainIsReadIntoTheMap) {
  // A 1,990,000-row stream section under 9,990 one-entry tables.
  Document d = open_ok(hostile::long_classic_chain_over_stream());
  EXPECT_TRUE(d.xref->is_map());
  EXPECT_EQ(d.xref_sections->size(), 9991u);
  EXPECT_EQ(d.xref->object_numbers(d.source_view()), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(d.object(3, 0).value()->as_dictionary()->get_name("Type"), "Page");
}

TEST(HostileFiles, DecodeBombsStayWithinTheBudgets) {
  // Twenty cross-reference streams, each 201,000,000 zero bytes flated
  // three times, that declare no rows: none is decoded.
  Document chain = open_ok(hostile::zero_bomb_xref_chain(20));
  EXPECT_EQ(chain.work->xref_bytes_decoded, 0u);
  EXPECT_EQ(trailer_root(chain.trailer), (ObjectId{1, 0}));

  // Three object streams of 250,000,000 zero bytes each: the first decodes
  // until the document's budget is spent, the others are refused at once.
  const std::string bombs = hostile::object_stream_bombs();
  EXPECT_EQ(open_text(bombs).error().message(), "syntax error at byte 0: no document catalog found");
  Document d = open_ok(bombs + kAppendedCatalog);
  const std::uint64_t budget = kObjectStreamDecodeFloor + kObjectStreamDecodeRatio * d.source_view().size();
  EXPECT_EQ(d.work->object_stream_budget(), budget);
  EXPECT_EQ(d.work->object_stream_bytes_decoded(), budget);
  auto refused = d.load_object_stream(3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            fmt::format("stream data could not be decoded: object streams decode to more than the document's budget "
                        "of {} bytes",
                        budget));
}

TEST(HostileFiles, EndstreamFloodOpens) {
  // 9,990 cross-reference streams without an end, then 900,000 near-miss
  // "endstream" keywords.
  const std::string flood = hostile::endstream_flood();
  EXPECT_EQ(open_text(flood).error().message(), "syntax error at byte 0: no document catalog found");
  const std::string with_catalog = flood + kAppendedCatalog;
  Document d = open_ok(with_catalog);
  EXPECT_EQ(trailer_root(d.trailer), (ObjectId{9000001, 0}));
  EXPECT_LT(d.work->repair_bytes_parsed, 4 * with_catalog.size());
}

}  // namespace
}  // namespace sarnitex::cos
