#include "maldrin_syntax/repair.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "testsupport/pdf_builder.hpp"

namespace sarnitex::maldrin_syntax {
namespace {

using testsupport::PdfBuilder;

// The trailer a scan chooses is a view of the file, kept here.
SyntaxRepairResult scan(const std::string& bytes) {
  static std::deque<support::SharedBytes> kept;
  return maldrin_repair_xref(kept.emplace_back(support::to_bytes(bytes)), SyntaxContext(), true, {});
}

std::string entry_of(const SyntaxRepairResult& r, std::uint32_t number, std::uint32_t generation = 0) {
  auto it = r.entries.find({number, generation});
  if (it == r.entries.end()) return "none";
  if (it->second.compressed())
    return "in " + std::to_string(it->second.stream) + " at " + std::to_string(it->second.index);
  return "at " + std::to_string(it->second.offset);
}

TEST(RepairScan, ObjectHeaders) {
  PdfBuilder b;
  const auto first12 = b.object(12, "(first)");
  const auto second12 = b.object(12, "(second)");
  const auto odd = b.object(13, "(generation 3)", 3);
  const auto real = b.object(13, "(generation 0)");
  const auto only = b.object(14, "(only 3)", 3);
  b.raw("15 0 obj (no body end");
  b.raw("\nendobj16 0 obj (glued) endobj\n");
  const auto lenient = b.raw("17 99999999999 obj (lenient) endobj\n");
  auto r = scan(b.str());
  (void)first12;
  EXPECT_EQ(entry_of(r, 12), "at " + std::to_string(second12));
  EXPECT_EQ(entry_of(r, 13, 3), "at " + std::to_string(odd));
  EXPECT_EQ(entry_of(r, 13), "at " + std::to_string(real));
  EXPECT_EQ(entry_of(r, 14), "at " + std::to_string(only));  // an alias of (14, 3)
  EXPECT_EQ(entry_of(r, 15), "none");
  EXPECT_EQ(entry_of(r, 16), "none");  // not at the start of a token
  EXPECT_EQ(entry_of(r, 17), "at " + std::to_string(lenient));
  EXPECT_FALSE(r.source);
}

TEST(RepairScan, ObjectStreamsAndTrailers) {
  PdfBuilder b;
  const auto thirty = b.object(30, "(in file)");
  b.object_stream(40, {{30, "(in stream)"}, {31, "<< /Type /Pages /Kids [] >>"}, {32, "<< /Type /Catalog /Pages 31 0 R >>"}});
  b.object(33, "<< /Type /Catalog /Pages 31 0 R >>");
  b.raw("trailer << /Root 32 0 R >>\n");
  b.raw("trailer << /Root 30 0 R >>\n");  // no Pages: does not displace the first
  auto r = scan(b.str());
  EXPECT_EQ(entry_of(r, 30), "at " + std::to_string(thirty));
  EXPECT_EQ(entry_of(r, 31), "in 40 at 1");
  ASSERT_TRUE(r.source);
  const auto* trailer = std::get_if<support::ByteView>(&*r.source);
  ASSERT_TRUE(trailer);
  EXPECT_EQ(std::string(support::as_chars(*trailer)), "<< /Root 32 0 R >>");

  // The later of two qualifying trailers wins.
  b.raw("trailer << /Root 33 0 R /Info 1 0 R >>\n");
  auto later = scan(b.str());
  EXPECT_EQ(std::string(support::as_chars(std::get<support::ByteView>(*later.source))),
            "<< /Root 33 0 R /Info 1 0 R >>");
}

TEST(RepairLoad, CatalogWithoutTrailerAndNothingUsable) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /Version /1.4 >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] >>");
  b.object(3, "<< /Type /Page /MediaBox [0 0 200 200] >>");
  auto doc = maldrin_load_by_repair(support::SharedBytes(support::to_bytes(b.str())), {});
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->fields().catalog, (SyntaxObjRef{1, 0}));
  EXPECT_EQ(doc->fields().catalog_version, PdfVersion::Unknown);
  EXPECT_FALSE(doc->fields().info->title);
  EXPECT_TRUE(doc->data()->xref().repaired());
  EXPECT_EQ(maldrin_page_list(*doc)->pages.size(), 1u);

  PdfBuilder none;
  none.object(1, "<< /Type /Pages /Kids [] >>");
  EXPECT_FALSE(maldrin_load_by_repair(support::SharedBytes(support::to_bytes(none.str())), {}));
}

TEST(RepairLoad, CatalogInAnObjectStreamOfACutFile) {
  // The whole document in object streams, its trailer the cross-reference
  // stream at the end: a file cut before that stream keeps only the
  // catalog inside an object stream to lead to the pages.
  PdfBuilder b;
  b.stream(4, "", "0 0 m 10 10 l S");
  b.object_stream(5, {{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                      {1, "<</Type/Catalog/Pages 2 0 R>>"},
                      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R >>"}});
  const std::uint64_t cut = b.offset();
  b.xref_stream(6, "/Root 1 0 R");
  b.truncate(cut + (b.offset() - cut) / 2);
  auto doc = maldrin_load_by_repair(support::SharedBytes(support::to_bytes(b.str())), {});
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->fields().catalog, (SyntaxObjRef{1, 0}));
  auto list = maldrin_page_list(*doc);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->pages.size(), 1u);
  EXPECT_EQ(list->pages[0].media_box.x1, 300);

  // A member whose number an object in the file holds is not the catalog.
  PdfBuilder shadowed;
  shadowed.object(1, "<< /Type /Pages /Kids [] >>");
  shadowed.object_stream(5, {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] >>"}});
  EXPECT_FALSE(scan(shadowed.str()).source);
}

TEST(RepairLoad, ObjectStreamCutByTheEndOfTheFile) {
  // The file ends inside the compressed data of the object stream that
  // holds the catalog and the pages: the members before the cut are read.
  std::string filler = "[";
  std::uint32_t x = 7;
  for (int i = 0; i < 600; ++i) {
    x = x * 1103515245u + 12345u;
    filler += std::to_string(x >> 16) + " ";
  }
  filler += "]";
  PdfBuilder b;
  b.stream(4, "", "0 0 m 10 10 l S");
  b.object_stream(5, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R >>"},
                      {6, filler}});
  b.truncate(b.offset() - 200);
  auto doc = maldrin_load_by_repair(support::SharedBytes(support::to_bytes(b.str())), {});
  ASSERT_TRUE(doc);
  auto list = maldrin_page_list(*doc);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->pages.size(), 1u);
  EXPECT_EQ(list->pages[0].media_box.x1, 300);
}

TEST(RepairLoad, AMissAfterLoadingRepairsOnceAndNeverAgain) {
  // Offsets that point into the middle of objects: the first lookup that
  // lands on a wrong object rebuilds the table.
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] >>");
  b.object(3, "<< /Type /Page >>");
  testsupport::XrefTableOptions o;
  o.replace[3] = testsupport::XrefEntry::in_use(3, b.entry(3)->field2 + 3);
  b.xref_table("/Root 1 0 R", o);
  auto loaded = maldrin_load_document(support::SharedBytes(support::to_bytes(b.str())), {});
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->document.data()->xref().repaired());
  EXPECT_EQ(maldrin_page_list(loaded->document)->pages.size(), 1u);
  EXPECT_TRUE(loaded->document.data()->xref().repaired());
  // Already rebuilt: a miss does not scan again.
  const std::size_t before = loaded->document.data()->xref().size();
  EXPECT_FALSE(resolve_object<SyntaxDict>(loaded->document.context(), {99, 0}).is_value());
  maldrin_xref_repair_on_miss(loaded->document.data());
  EXPECT_EQ(loaded->document.data()->xref().size(), before);
}

TEST(RepairLoad, ThreadsMeetingAWrongOffsetAtOnceRepairOnce) {
  // Every page's offset is wrong and the page tree lies in an object
  // stream: the threads race to the one repair and all see every page.
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::vector<std::pair<std::uint64_t, std::string>> members = {{2, ""}};
  std::string kids;
  for (int i = 0; i < 16; ++i) kids += std::to_string(10 + i) + " 0 R ";
  members[0].second = "<< /Type /Pages /Kids [" + kids + "] >>";
  b.object_stream(3, members);
  for (int i = 0; i < 16; ++i)
    b.object(10 + i, "<< /Type /Page /MediaBox [0 0 " + std::to_string(100 + i) + " 100] /Contents 4 0 R >>");
  b.stream(4, "", "0 0 m 1 1 l S");
  testsupport::XrefTableOptions o;
  for (int i = 0; i < 16; ++i)
    o.replace[10 + i] = testsupport::XrefEntry::in_use(10 + i, b.entry(10 + i)->field2 + 1);
  b.xref_table("/Root 1 0 R", o);
  auto loaded = maldrin_load_document(support::SharedBytes(support::to_bytes(b.str())), {});
  ASSERT_TRUE(loaded);
  std::vector<std::thread> threads;
  std::vector<double> widths(8 * 16, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      auto list = maldrin_page_list(loaded->document);
      if (!list) return;
      for (std::size_t p = 0; p < list->pages.size() && p < 16; ++p)
        widths[t * 16 + p] = list->pages[p].media_box.x1;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t)
    for (int p = 0; p < 16; ++p) EXPECT_EQ(widths[t * 16 + p], 100 + p) << t;
  EXPECT_TRUE(loaded->document.data()->xref().repaired());
}

}  // namespace
}  // namespace sarnitex::maldrin_syntax
