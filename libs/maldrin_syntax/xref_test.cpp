#include "maldrin_syntax/xref.hpp"

#include <gtest/gtest.h>

#include <string>

#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "testsupport/pdf_builder.hpp"

// GCC 12 warns about the optional strings of XrefStreamOptions copied at
// -O1 (a known false positive).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace sarnitex::maldrin_syntax {
namespace {

using testsupport::PdfBuilder;
using testsupport::XrefEntry;
using testsupport::XrefStreamOptions;
using testsupport::XrefTableOptions;

std::expected<SyntaxLoaded, SyntaxLoadFailure> load(const std::string& bytes, std::string_view password = {}) {
  return maldrin_load_document(support::SharedBytes(support::to_bytes(bytes)), support::as_bytes(password));
}

// The in-file offset, or the object stream and index, of an entry.
std::string entry_of(const SyntaxLoaded& loaded, std::uint32_t number, std::uint32_t generation = 0) {
  auto found = loaded.document.data()->xref().lookup({number, generation});
  if (!found) return "none";
  if (found->entry.compressed())
    return "in " + std::to_string(found->entry.stream) + " at " + std::to_string(found->entry.index);
  return "at " + std::to_string(found->entry.offset);
}

std::optional<std::int32_t> value_of(const SyntaxLoaded& loaded, std::uint32_t number, std::uint32_t generation = 0) {
  return resolve_chain<std::int32_t>(loaded.document.context(), {number, generation});
}

TEST(XrefChain, AMinimalFileLoads) {
  auto loaded = load(PdfBuilder::minimal(2).str());
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->rebuilt_after_load);
  EXPECT_FALSE(loaded->document.data()->xref().repaired());
  EXPECT_EQ(loaded->document.fields().catalog, (SyntaxObjRef{1, 0}));
  EXPECT_EQ(loaded->document.fields().page_tree_root, (SyntaxObjRef{2, 0}));
  EXPECT_EQ(maldrin_page_list(loaded->document)->pages.size(), 2u);
}

TEST(XrefChain, BrokenChainsArePlainFailures) {
  std::vector<std::pair<std::string, std::string>> cases;
  {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] >>");
    XrefTableOptions o;
    o.finish = false;
    o.fill_prev = false;
    const std::uint64_t at = b.offset();
    b.xref_table("/Root 1 0 R /Prev " + std::to_string(at), o);
    b.startxref(at);
    cases.emplace_back("a Prev pointing at its own section", b.str());
  }
  {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] >>");
    b.xref_table("/Root 1 0 R");
    b.object(3, "(update)");
    b.xref_table("/Root 1 0 R");  // Prev: the first table
    // The first table's trailer now points forward at the second.
    std::string s = b.str();
    const auto first_trailer = s.find("trailer");
    const auto second = s.rfind("xref\n");
    s.replace(s.find("/Size", first_trailer), 0, "/Prev " + std::to_string(second) + " ");
    cases.emplace_back("two updates pointing at each other", s);
  }
  cases.emplace_back("no startxref", "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n");
  {
    PdfBuilder b = PdfBuilder::minimal(1);
    std::string s = b.str();
    s.replace(s.find("trailer\n<<") + 10, 0, " /XRefStm -5");
    cases.emplace_back("a negative XRefStm", s);
  }
  {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    XrefTableOptions o;
    o.row_text[1] = "4294967296 00000 n\r\n";
    b.xref_table("/Root 1 0 R", o);
    cases.emplace_back("an offset beyond 32 bits", b.str());
  }
  {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    XrefTableOptions o;
    o.eol = "\n";
    b.xref_table("/Root 1 0 R", o);
    cases.emplace_back("19-byte rows", b.str());
  }
  for (const auto& [what, bytes] : cases) {
    auto r = load(bytes);
    ASSERT_FALSE(r) << what;
    EXPECT_FALSE(r.error().error) << what;
  }

  // The largest 32-bit offset is accepted (the object is simply not there).
  PdfBuilder b = PdfBuilder::minimal(1);
  XrefTableOptions o;
  o.replace[9] = XrefEntry::in_use(9, 4294967295u);
  b.xref_table("/Root 1 0 R", o);
  auto ok = load(b.str());
  ASSERT_TRUE(ok);
  EXPECT_EQ(entry_of(*ok, 9), "at 4294967295");
}

TEST(XrefChain, AtMost256Sections) {
  for (int sections : {256, 257}) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] >>");
    b.xref_table("/Root 1 0 R");
    for (int i = 1; i < sections; ++i) {
      b.object(3, "(" + std::to_string(i) + ")");
      b.xref_table("/Root 1 0 R");
    }
    EXPECT_EQ(load(b.str()).has_value(), sections == 256) << sections;
  }
}

TEST(XrefChain, MergingNewestFirst) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] >>");
  b.object(5, "50");
  b.object(6, "60");
  b.object(7, "70");
  b.xref_table("/Root 1 0 R");
  // The update: 5 with generation 1, 6 freed, 7 in an object stream
  // listed by the hybrid stream, and 8 listed by both the stream and the
  // table (the table wins).
  const std::uint64_t five = b.object(5, "52", 1);
  b.object_stream(20, {{7, "71"}, {8, "81"}});
  const std::uint64_t stream20 = b.entry(20)->field2;
  const std::uint64_t eight = b.object(8, "82");
  XrefStreamOptions hybrid;
  hybrid.hybrid = true;
  hybrid.entries = std::vector<XrefEntry>{XrefEntry::compressed(7, 20, 0), XrefEntry::compressed(8, 20, 1)};
  const std::uint64_t stm = b.xref_stream(21, "", hybrid);
  XrefTableOptions table;
  table.entries = std::vector<XrefEntry>{XrefEntry::in_use(5, five, 1), XrefEntry::free(6, 1),
                                         XrefEntry::in_use(8, eight), XrefEntry::in_use(20, stream20)};
  b.xref_table("/Root 1 0 R /XRefStm " + std::to_string(stm), table);
  auto loaded = load(b.str());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(value_of(*loaded, 5), 50);  // both generations are kept
  EXPECT_EQ(value_of(*loaded, 5, 1), 52);
  EXPECT_EQ(value_of(*loaded, 6), 60);  // a newer free entry does not remove
  EXPECT_EQ(value_of(*loaded, 7), 71);
  EXPECT_EQ(value_of(*loaded, 8), 82);
}

TEST(XrefStreams, WidthsTypesAndIndex) {
  auto file = [](std::optional<std::array<unsigned, 3>> widths, std::vector<XrefEntry> entries,
                 std::optional<std::string> index = std::nullopt) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] >>");
    XrefStreamOptions o;
    o.widths = widths;
    if (index) o.index = *index;
    o.flate = false;
    std::vector<XrefEntry> list = {XrefEntry::free(0, 65535), *b.entry(1), *b.entry(2)};
    list.insert(list.end(), entries.begin(), entries.end());
    o.entries = list;
    b.xref_stream(9, "/Root 1 0 R", o);
    return load(b.str());
  };
  EXPECT_FALSE(file(std::array<unsigned, 3>{1, 2, 1}, {XrefEntry{3, 3, 0, 0}}));  // type 3
  EXPECT_TRUE(file(std::array<unsigned, 3>{1, 4, 1}, {}));
  // Fields of five bytes: type-0 entries are skipped unread, type 1 fails.
  {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    XrefStreamOptions o;
    o.widths = std::array<unsigned, 3>{1, 5, 1};
    o.flate = false;
    o.entries = std::vector<XrefEntry>{XrefEntry::free(0, 0), XrefEntry::free(1, 0)};
    b.xref_stream(9, "/Root 1 0 R", o);
    auto r = load(b.str());
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().error);  // the chain is fine; the build finds no Root
  }
  EXPECT_FALSE(file(std::array<unsigned, 3>{1, 5, 1}, {XrefEntry::in_use(3, 10)}));
  // W [0 2 0]: every entry in file with generation 0 (the free head too).
  {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] >>");
    XrefStreamOptions o;
    o.widths = std::array<unsigned, 3>{0, 2, 0};
    o.flate = false;
    o.index = "[1 2]";
    o.entries = std::vector<XrefEntry>{*b.entry(1), *b.entry(2)};
    b.xref_stream(9, "/Root 1 0 R", o);
    auto r = load(b.str());
    ASSERT_TRUE(r);
    EXPECT_EQ(entry_of(*r, 2), "at " + std::to_string(b.entry(2)->field2));
  }
  // An Index with an odd last element reads only its pairs.
  {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] >>");
    XrefStreamOptions o;
    o.flate = false;
    o.index = "[0 3 10]";
    o.entries = std::vector<XrefEntry>{XrefEntry::free(0, 65535), *b.entry(1), *b.entry(2), XrefEntry::in_use(10, 5)};
    b.xref_stream(9, "/Root 1 0 R", o);
    auto r = load(b.str());
    ASSERT_TRUE(r);
    EXPECT_EQ(entry_of(*r, 10), "none");
  }
}

TEST(XrefChain, StartxrefLateObjectsAndHeader) {
  std::string s = PdfBuilder::minimal(1).str();
  const auto at = s.rfind("startxref\n");
  s.replace(at + 10, 0, "% a comment\r\n");
  EXPECT_TRUE(load(s));

  const std::string small = PdfBuilder::minimal(1).str();
  EXPECT_FALSE(maldrin_has_late_objects(support::as_bytes(small + "12 0 obj\n(late)\nendobj\n")));
  const std::string padding(5000, ' ');
  EXPECT_TRUE(maldrin_has_late_objects(support::as_bytes(small + padding + "12 0 obj\n(late)\nendobj\n")));
  EXPECT_TRUE(maldrin_has_late_objects(support::as_bytes(small + padding + "12 0 obj")));
  EXPECT_FALSE(maldrin_has_late_objects(support::as_bytes(small + padding + "12 0 objx")));
  EXPECT_FALSE(maldrin_has_late_objects(support::as_bytes(small + padding + "x12 0 obj ")));
  EXPECT_FALSE(maldrin_has_late_objects(support::as_bytes(small + padding + "99999999999 0 obj ")));

  struct Header {
    std::string_view file;
    PdfVersion version;
  } headers[] = {{"%PDF-1.4\n", PdfVersion::Pdf14}, {"junk %PDF-2.0\n", PdfVersion::Pdf20},
                 {"%PDF-1.8\n", PdfVersion::Unknown}, {"%PDF-1.7", PdfVersion::Pdf17},
                 {"%PDF-1.", PdfVersion::Unknown}};
  for (const auto& h : headers) EXPECT_EQ(maldrin_header_version(support::as_bytes(h.file)), h.version) << h.file;
  EXPECT_EQ(maldrin_header_version(support::as_bytes(std::string(2000, ' ') + "%PDF-1.4\n")), PdfVersion::Unknown);
}

TEST(XrefChain, ANewestUpdateWithoutLinkIsRebuilt) {
  auto file = [](bool updated) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] >>");
    if (updated) b.xref_table("/Root 1 0 R");
    b.object(3, "(update)");
    XrefTableOptions o;
    o.fill_prev = false;
    o.entries = std::vector<XrefEntry>{XrefEntry::free(0, 65535), *b.entry(1), *b.entry(3)};
    b.xref_table("/Root 1 0 R", o);
    return load(b.str());
  };
  auto updated = file(true);
  ASSERT_TRUE(updated);
  EXPECT_TRUE(updated->rebuilt_after_load);
  EXPECT_TRUE(updated->document.data()->xref().repaired());
  EXPECT_TRUE(maldrin_page_list(updated->document));
  auto single = file(false);
  ASSERT_TRUE(single);
  EXPECT_FALSE(single->rebuilt_after_load);
}

}  // namespace
}  // namespace sarnitex::maldrin_syntax
