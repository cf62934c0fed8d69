#include "corvane/reader.hpp"

#include <gtest/gtest.h>

#include "corvane/test_print.hpp"

#include <fmt/format.h>

#include <functional>

#include "support/log.hpp"
#include "testsupport/pdf_builder.hpp"

namespace sarnitex::corvane {
namespace {

using O = CorvaneObject;
using testsupport::PdfBuilder;
using testsupport::XrefEntry;
using testsupport::XrefStreamOptions;
using testsupport::XrefTableOptions;

constexpr std::string_view kReader = "corvane::reader";

std::expected<CorvaneDocument, CorvaneError> read(std::string_view bytes, CorvaneReadOptions options = {}) {
  return corvane_read_document(support::as_bytes(bytes), options);
}

void replace_once(std::string& s, std::string_view from, std::string_view to) {
  const auto at = s.rfind(from);
  ASSERT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
}

// Catalog 1, pages 2, page 3 and its content 4.
void body(PdfBuilder& b, std::string_view root_extra = "") {
  b.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R{} >>", root_extra));
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
  b.stream(4, "", "BT ET");
}

// The caller's password is kept in memory that is wiped when released.
static_assert(std::is_base_of_v<support::SecretBytes, std::remove_cvref_t<decltype(*CorvaneReadOptions{}.password)>>);
static_assert(std::is_base_of_v<support::SecretBytes, std::remove_cvref_t<decltype(*CorvaneReader{}.password)>>);

TEST(CorvaneReaderTest, ReadsAPlainFile) {
  PdfBuilder b;
  body(b);
  const std::uint64_t xref = b.xref_table("/Root 1 0 R");
  support::ScopedCapture capture;
  auto doc = read(b.str());
  ASSERT_TRUE(doc) << doc.error().debug();
  EXPECT_EQ(doc->version, "1.7");
  EXPECT_EQ(doc->header_marker, "\xE2\xE3\xCF\xD3");
  EXPECT_EQ(doc->objects.size(), 4u);
  EXPECT_EQ(doc->max_id, 4u);
  EXPECT_EQ(doc->xref_start, xref);
  EXPECT_EQ(*doc->trailer.find("Root"), O::reference({1, 0}));
  auto content = doc->objects.at({4, 0}).as_stream();
  ASSERT_TRUE(content);
  EXPECT_EQ(std::string(content->content.begin(), content->content.end()), "BT ET");
  EXPECT_TRUE(capture.sink().records().empty());
}

TEST(CorvaneReaderTest, HeaderRules) {
  const std::string good = PdfBuilder::minimal().str();
  // Junk in front: offsets count from the header.
  auto shifted = read(std::string(30, 'j') + good);
  ASSERT_TRUE(shifted);
  EXPECT_EQ(shifted->objects.size(), 4u);
  // A second header later on changes nothing.
  EXPECT_TRUE(read(good + "%PDF-9.9\n"));
  std::string no_version = good;
  no_version.replace(0, 8, "%PDF-\n  ");
  auto empty = read(no_version);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->version, "");
  std::string trailing = good;
  trailing.replace(0, 8, "%PDF-1.6");
  trailing.insert(8, " beta");
  // (The inserted text shifts every offset; only the version matters here.)
  auto beta = read(trailing);
  ASSERT_TRUE(beta);
  EXPECT_EQ(beta->version, "1.6");
  // The header marker needs bytes of 0x80 and above only.
  std::string plain_comment = good;
  plain_comment.replace(10, 4, "abcd");
  EXPECT_EQ(read(plain_comment)->header_marker, "\xBB\xAD\xC0\xDE");

  const CorvaneError header = CorvaneError::parse(CorvaneParseError::InvalidFileHeader);
  for (std::string bad : {std::string("no header at all"), std::string("%PDF-"), std::string("%PDF-1.7 no end of line"),
                          std::string("junk %PDF-1.4")})
    EXPECT_EQ(read(bad).error(), header) << bad;
}

TEST(CorvaneReaderTest, StartxrefCountedFromTheTrueFileStartIsCorrected) {
  PdfBuilder b;
  body(b);
  const std::uint64_t xref = b.xref_table("/Root 1 0 R");
  std::string s = b.str();
  replace_once(s, fmt::format("startxref\n{}\n", xref), fmt::format("startxref\n{}\n", xref + 30));
  support::ScopedCapture capture;
  auto doc = read(std::string(30, '~') + s);
  ASSERT_TRUE(doc) << doc.error().debug();
  EXPECT_EQ(doc->xref_start, xref);
  EXPECT_EQ(doc->objects.size(), 4u);
  EXPECT_EQ(capture.sink().messages(kReader),
            (std::vector<std::string>{fmt::format(
                "Cross-reference offset {} does not point at an xref section; using nearby offset {} instead.", xref + 30,
                xref)}));
}

TEST(CorvaneReaderTest, ClassicTables) {
  // A subsection header "0 3" followed by five entry lines enters 0 to 4.
  PdfBuilder b;
  body(b);
  XrefTableOptions five;
  five.subsections = std::vector<testsupport::XrefSubsection>{{0, 3, 5}};
  b.xref_table("/Root 1 0 R", five);
  auto doc = read(b.str());
  ASSERT_TRUE(doc) << doc.error().debug();
  EXPECT_EQ(doc->xref.entries.size(), 4u);
  EXPECT_TRUE(doc->objects.contains({4, 0}));

  // A trailer Size of 10 with objects up to 14.
  PdfBuilder big;
  body(big);
  for (int i = 5; i <= 14; ++i) big.object(i, "null");
  big.xref_table("/Root 1 0 R /Size 10");
  support::ScopedCapture capture;
  auto sized = read(big.str());
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->xref.size, 15u);
  EXPECT_EQ(capture.sink().messages(kReader),
            (std::vector<std::string>{"Size entry of trailer dictionary is 10, correct value is 15."}));
}

// Two sections: the first lists 1 to 4 (and 5 at its first place), the
// update rewrites 5 and frees 4 in its own section.
std::string updated_file(std::string_view prev_override = "", bool free_four = true) {
  PdfBuilder b;
  body(b);
  b.object(5, "(old)");
  b.xref_table("/Root 1 0 R");
  b.object(5, "(new)");
  if (free_four) b.record(XrefEntry::free(4, 1));
  XrefTableOptions options;
  if (!prev_override.empty()) options.fill_prev = false;
  b.xref_table(fmt::format("/Root 1 0 R{}", prev_override), options);
  return b.str();
}

TEST(CorvaneReaderTest, PrevChain) {
  auto doc = read(updated_file());
  ASSERT_TRUE(doc) << doc.error().debug();
  // The freed entry of the update does not hide the older one.
  EXPECT_TRUE(doc->objects.contains({4, 0}));
  EXPECT_EQ(*doc->objects.at({5, 0}).as_string(), (CorvaneString{"new", CorvaneStringFormat::Literal}));
  EXPECT_FALSE(doc->trailer.contains("Prev"));

  // A Prev given by reference ends the chain: only the update's objects.
  auto by_ref = read(updated_file(" /Prev 1 0 R"));
  ASSERT_TRUE(by_ref);
  EXPECT_EQ(by_ref->objects.size(), 1u);

  // Two sections whose Prev entries point at each other.
  const auto looped = [](std::uint64_t a, std::uint64_t b) {
    const std::string head = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                             "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    const auto section = [](std::uint64_t prev) {
      return fmt::format("xref\n0 3\n0000000000 65535 f\r\n0000000009 00000 n\r\n0000000058 00000 n\r\n"
                         "trailer\n<< /Size 3 /Root 1 0 R /Prev {:010} >>\n",
                         prev);
    };
    const std::string first = section(b);
    return head + first + section(a) + fmt::format("startxref\n{}\n%%EOF\n", head.size() + first.size());
  };
  const std::string probe = looped(0, 0);
  const std::uint64_t a = probe.find("xref");
  const std::uint64_t b = probe.find("xref", a + 1);
  support::ScopedCapture capture;
  auto loop = read(looped(a, b));
  ASSERT_TRUE(loop) << loop.error().debug();
  EXPECT_EQ(loop->objects.size(), 2u);
  EXPECT_EQ(loop->xref_start, b);
  EXPECT_TRUE(capture.sink().records().empty());
}

TEST(CorvaneReaderTest, CrossReferenceStreams) {
  PdfBuilder b;
  body(b);
  XrefStreamOptions opts;
  opts.entries = std::vector<XrefEntry>{XrefEntry::free(0, 65535), XrefEntry::in_use(1, b.entry(1)->field2),
                                        XrefEntry{2, 3, 7, 7},  // an unknown type: the row is read, nothing entered
                                        XrefEntry::in_use(3, b.entry(3)->field2),
                                        XrefEntry::in_use(4, b.entry(4)->field2)};
  opts.widths = std::array<unsigned, 3>{1, 2, 1};
  b.xref_stream(5, "/Root 1 0 R", opts);
  auto doc = read(b.str());
  ASSERT_TRUE(doc) << doc.error().debug();
  EXPECT_FALSE(doc->xref.entries.contains(2));
  EXPECT_TRUE(doc->xref.entries.contains(3));
  EXPECT_TRUE(doc->trailer.contains("Type"));
  EXPECT_FALSE(doc->trailer.contains("W"));
  EXPECT_FALSE(doc->trailer.contains("Filter"));

  // W [0 2 0]: every row is type 1 with generation 0. Index starting at
  // 4294967296 enters its first object as 0.
  PdfBuilder z;
  z.object(0, "<< /Type /Catalog /Pages 6 0 R >>");
  z.object(6, "<< /Type /Pages /Kids [] /Count 0 >>");
  XrefStreamOptions zo;
  zo.entries = std::vector<XrefEntry>{XrefEntry::in_use(0, z.entry(0)->field2)};
  zo.widths = std::array<unsigned, 3>{0, 2, 0};
  zo.index = "[4294967296 1]";
  zo.flate = false;
  z.xref_stream(7, "/Root 0 0 R", zo);
  auto zd = read(z.str());
  ASSERT_TRUE(zd) << zd.error().debug();
  ASSERT_TRUE(zd->xref.entries.contains(0));
  EXPECT_EQ(zd->xref.entries.at(0), CorvaneXrefEntry::in_file(static_cast<std::uint32_t>(z.entry(0)->field2), 0));
}

TEST(CorvaneReaderTest, XRefStmWithoutPrevIsKeptAndNotRead) {
  PdfBuilder b;
  body(b);
  b.object_stream(8, {{9, "(packed)"}});
  XrefStreamOptions hybrid;
  hybrid.hybrid = true;
  const std::uint64_t stm = b.xref_stream(10, "", hybrid);
  b.xref_table(fmt::format("/Root 1 0 R /XRefStm {}", stm));
  auto doc = read(b.str());
  ASSERT_TRUE(doc) << doc.error().debug();
  EXPECT_TRUE(doc->trailer.contains("XRefStm"));
  EXPECT_FALSE(doc->xref.entries.contains(9));
  // The object stream itself is still expanded, and 9 has no entry
  // elsewhere, so the member is loaded all the same.
  EXPECT_TRUE(doc->objects.contains({9, 0}));
}

// ---- The reading failure table -------------------------------------------------

struct FailureRow {
  std::string name;
  // Writes the damaged file; `root` is the trailer's Root entry.
  std::function<std::string(std::string_view root)> make;
  CorvaneError error;
  CorvaneReadOptions options{};
};

std::string classic(std::string_view root, std::string_view extra, XrefTableOptions options = {}) {
  PdfBuilder b;
  body(b);
  b.xref_table(fmt::format("{}{}", root, extra), options);
  return b.str();
}

std::string stream_file(std::string_view root, std::string_view extra, XrefStreamOptions options = {}) {
  PdfBuilder b;
  body(b);
  b.xref_stream(5, fmt::format("{}{}", root, extra), options);
  return b.str();
}

std::string set_startxref(std::string s, std::string_view value) {
  const auto at = s.rfind("startxref\n");
  const auto end = s.find('\n', at + 10);
  s.replace(at + 10, end - (at + 10), value);
  return s;
}

std::vector<FailureRow> failure_rows() {
  using P = CorvaneParseError;
  std::vector<FailureRow> rows;
  rows.push_back({"eof too early", [](auto root) { return classic(root, "") + std::string(600, ' '); },
                  CorvaneError::xref(CorvaneXrefError::Start)});
  rows.push_back({"blank line before eof",
                  [](auto root) {
                    std::string s = classic(root, "");
                    replace_once(s, "\n%%EOF", "\n\n%%EOF");
                    return s;
                  },
                  CorvaneError::xref(CorvaneXrefError::Start)});
  rows.push_back({"startxref beyond the end",
                  [](auto root) { return set_startxref(classic(root, ""), "999999"); },
                  CorvaneError::xref(CorvaneXrefError::Start)});
  rows.push_back({"startxref at the end",
                  [](auto root) {
                    std::string s = classic(root, "");
                    const std::string padded = set_startxref(s, "0000000000");
                    return set_startxref(padded, fmt::format("{:010}", padded.size()));
                  },
                  CorvaneError::parse(P::InvalidTrailer)});
  rows.push_back({"xref without subsection",
                  [](auto root) {
                    PdfBuilder b;
                    body(b);
                    const std::uint64_t at = b.raw(fmt::format("xref\ntrailer\n<< /Size 5 {} >>\n", root));
                    b.startxref(at);
                    b.eof();
                    return b.str();
                  },
                  CorvaneError::parse(P::InvalidTrailer)});
  rows.push_back({"startxref at a plain object",
                  [](auto root) {
                    PdfBuilder b;
                    body(b);
                    b.xref_table(std::string(root), XrefTableOptions{.finish = false});
                    b.startxref(b.entry(2)->field2);
                    b.eof();
                    return b.str();
                  },
                  CorvaneError::parse(P::InvalidXref)});
  rows.push_back({"classic trailer without Size",
                  [](auto root) { return classic(root, "", XrefTableOptions{.fill_size = false}); },
                  CorvaneError::parse(P::InvalidTrailer)});
  rows.push_back({"stream without Size",
                  [](auto root) { return stream_file(root, "", XrefStreamOptions{.fill_size = false}); },
                  CorvaneError::parse(P::InvalidXref)});
  rows.push_back({"stream with a short W",
                  [](auto root) { return stream_file(root, "", XrefStreamOptions{.w = "[1 2]"}); },
                  CorvaneError::parse(P::InvalidXref)});
  rows.push_back({"stream with more entries than data",
                  [](auto root) { return stream_file(root, "", XrefStreamOptions{.index = "[0 1000]"}); },
                  CorvaneError::parse(P::InvalidXref)});
  rows.push_back({"stream with an unknown filter",
                  [](auto root) {
                    std::string s = stream_file(root, "");
                    replace_once(s, "/Filter /FlateDecode", "/Filter /FlateDecodX");
                    return s;
                  },
                  CorvaneError::unimplemented("decompression algorithms")});
  rows.push_back({"stream over the decode limit", [](auto root) { return stream_file(root, ""); },
                  CorvaneError::memory_limit(4), CorvaneReadOptions{.password = std::nullopt, .decode_limit = 4}});
  rows.push_back({"Prev below zero", [](auto root) { return classic(root, " /Prev -5", {.fill_prev = false}); },
                  CorvaneError::xref(CorvaneXrefError::PrevStart)});
  rows.push_back({"Prev beyond the end", [](auto root) { return classic(root, " /Prev 999999", {.fill_prev = false}); },
                  CorvaneError::xref(CorvaneXrefError::PrevStart)});
  rows.push_back({"XRefStm beyond the end",
                  [](auto root) {
                    PdfBuilder b;
                    body(b);
                    b.xref_table(std::string(root));
                    b.object(5, "null");
                    b.xref_table(fmt::format("{} /XRefStm 999999", root));
                    return b.str();
                  },
                  CorvaneError::xref(CorvaneXrefError::StreamStart)});
  rows.push_back({"object number 4294967295",
                  [](auto root) {
                    PdfBuilder b;
                    body(b);
                    b.record(XrefEntry::in_use(4294967295u, 9));
                    return (b.xref_table(std::string(root)), b.str());
                  },
                  CorvaneError::parse(P::InvalidXref)});
  return rows;
}

TEST(CorvaneReaderTest, FailureTableRebuildsOrReturnsTheStepError) {
  for (const FailureRow& row : failure_rows()) {
    SCOPED_TRACE(row.name);
    {
      support::ScopedCapture capture;
      auto doc = read(row.make("/Root 1 0 R"), row.options);
      ASSERT_TRUE(doc) << doc.error().debug();
      EXPECT_EQ(doc->xref_start, 0u);
      EXPECT_TRUE(doc->objects.contains({1, 0}));
      const auto messages = capture.sink().messages(kReader);
      ASSERT_GE(messages.size(), 2u);
      EXPECT_EQ(messages[messages.size() - 2].rfind("reconstructed cross-reference table with ", 0), 0u);
      EXPECT_EQ(messages.back(), "cross-reference resolution failed (" + row.error.message() +
                                     "); recovered by scanning for indirect objects");
    }
    {
      // With a Root that leads nowhere, the rebuild has no trailer to offer.
      support::ScopedCapture capture;
      auto doc = read(row.make("/Root 99 0 R"), row.options);
      ASSERT_FALSE(doc);
      EXPECT_EQ(doc.error(), row.error);
      for (const auto& m : capture.sink().messages(kReader))
        EXPECT_EQ(m.find("recovered by scanning"), std::string::npos) << m;
    }
  }
}

// ---- The object-marker scan ----------------------------------------------------

std::string scanned(std::string_view objects, std::string_view tail = "trailer\n<< /Root 1 0 R >>\n%%EOF\n") {
  return "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n" + std::string(objects) + std::string(tail);
}

TEST(CorvaneRebuildTest, MarkersAtLineStartsOnly) {
  const std::string file = scanned(
      "2 0 obj\n<< /Length 20 >>\nstream\n3 0 obj\n(inside)\nendstream\nendobj\n"
      "4 0 obj\n(a string\n5 0 obj that spans lines)\nendobj\n"
      "% 6 0 obj\n"
      " \t7 0 obj\n(indented)\nendobj\n"
      "x 8 0 obj\n(after text)\nendobj\n");
  support::ScopedCapture capture;
  auto doc = read(file);
  ASSERT_TRUE(doc) << doc.error().debug();
  std::vector<std::uint32_t> numbers;
  for (const auto& [n, e] : doc->xref.entries) numbers.push_back(n);
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 2, 4, 5, 7}));
  EXPECT_EQ(doc->xref_start, 0u);
  EXPECT_EQ(capture.sink().messages(kReader)[0], "reconstructed cross-reference table with 5 objects by scanning for indirect objects");
  EXPECT_EQ(capture.sink().messages(kReader)[1], "cross-reference resolution failed (failed parsing cross reference table); recovered by scanning for indirect objects");
}

TEST(CorvaneRebuildTest, LaterMarkersWinAndHighNumbersAreIgnored) {
  support::ScopedCapture capture;
  auto doc = read(scanned("7 0 obj\n(first)\nendobj\n1000001 0 obj\nnull\nendobj\n1000002 0 obj\nnull\nendobj\n"
                          "7 1 obj\n(second)\nendobj\n"));
  ASSERT_TRUE(doc) << doc.error().debug();
  const CorvaneXrefEntry seven = doc->xref.entries.at(7);
  EXPECT_EQ(seven.second, 1u);
  EXPECT_TRUE(doc->objects.contains({7, 1}));
  const auto messages = capture.sink().messages(kReader);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "ignoring object headers numbered above 1000000"), 1);
}

TEST(CorvaneRebuildTest, MarkerCap) {
  std::string many;
  many.reserve(8 * 1000001);
  for (int i = 0; i < 999998; ++i) many += "9 0 obj\n";  // with the catalog: 999,999
  many += "2 0 obj\n3 0 obj\n";
  support::ScopedCapture capture;
  auto doc = read(scanned(many));
  ASSERT_TRUE(doc) << doc.error().debug();
  EXPECT_TRUE(doc->xref.entries.contains(2));
  EXPECT_FALSE(doc->xref.entries.contains(3));
  const auto messages = capture.sink().messages(kReader);
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "object marker scan stopped at the 1000000-marker cap; reconstruction may be incomplete"),
            1);
}

TEST(CorvaneRebuildTest, TrailerChoice) {
  // The last trailer's Root is missing; an earlier one leads to a catalog.
  auto earlier = read(scanned("2 0 obj\n<< /Type /Pages >>\nendobj\ntrailer\n<< /Root 1 0 R /Mark 1 >>\n",
                              "trailer\n<< /Root 50 0 R >>\n%%EOF\n"));
  ASSERT_TRUE(earlier) << earlier.error().debug();
  EXPECT_EQ(*earlier->trailer.find("Mark"), O::integer(1));

  // No trailer keyword: a cross-reference stream dictionary, W and Index kept.
  // Of two with valid catalogs, the one at the greater offset wins.
  const std::string xref_dict = "<< /Type /XRef /Root 1 0 R /W [1 2 1] /Index [0 3] /Size 3 /Length 0 >>";
  auto from_stream = read(scanned(fmt::format("5 0 obj\n{}\nstream\n\nendstream\nendobj\n"
                                              "6 0 obj\n<< /Type /XRef /Root 1 0 R /Which 6 >>\nstream\n\nendstream\nendobj\n",
                                              xref_dict),
                                  "%%EOF\n"));
  ASSERT_TRUE(from_stream) << from_stream.error().debug();
  EXPECT_EQ(*from_stream->trailer.find("Which"), O::integer(6));
  auto single = read(scanned(fmt::format("5 0 obj\n{}\nstream\n\nendstream\nendobj\n", xref_dict), "%%EOF\n"));
  ASSERT_TRUE(single);
  EXPECT_TRUE(single->trailer.contains("W"));
  EXPECT_TRUE(single->trailer.contains("Index"));

  // Nothing resolves: the chain's error, no recovery message.
  support::ScopedCapture capture;
  auto none = read(scanned("", "trailer\n<< /Root 60 0 R >>\n%%EOF\n"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), CorvaneError::xref(CorvaneXrefError::Start));
  EXPECT_TRUE(capture.sink().messages(kReader).empty());
}

}  // namespace
}  // namespace sarnitex::corvane
