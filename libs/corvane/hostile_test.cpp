// Files written to make the reader work or hold memory without bound: each
// is answered, and the counters of the read show the bound that held.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "corvane/decode.hpp"
#include "corvane/reader.hpp"
#include "corvane/test_print.hpp"
#include "testsupport/hostile.hpp"
#include "testsupport/pdf_builder.hpp"

namespace sarnitex::corvane {
namespace {

namespace hostile = testsupport::hostile;
using testsupport::PdfBuilder;
using testsupport::XrefEntry;
using testsupport::XrefTableOptions;

struct Read {
  std::expected<CorvaneDocument, CorvaneError> document;
  CorvaneReadCounters counters;
};

Read read(std::string_view bytes) {
  Read r{std::unexpected(CorvaneError(CorvaneError::Kind::IO)), {}};
  CorvaneReadOptions options;
  options.decode_limit = kDocumentDecodeLimit;
  options.counters = &r.counters;
  r.document = corvane_read_document(support::as_bytes(bytes), options);
  return r;
}

TEST(CorvaneHostileTest, RebuildParsesEachObjectOnlyUpToTheNextHeader) {
  // 20,000 headers, each followed by a string that runs to the end of the
  // file; in the second file each also looks like a cross-reference stream
  // dictionary, whose parse the rebuild tries once per header.
  for (const bool xref_dicts : {false, true}) {
    const std::string file = hostile::unterminated_headers(20000, xref_dicts);
    const Read r = read(file);
    ASSERT_FALSE(r.document);
    EXPECT_EQ(r.document.error(), CorvaneError::xref(CorvaneXrefError::Start));
    // At most 16 trailer keywords are parsed to the end; every other parse
    // stops at the next header.
    EXPECT_LE(r.counters.repair_bytes, 18 * file.size()) << xref_dicts;

    // With a catalog and a trailer after them the rebuilt table is loaded,
    // and every object's parse ends at the next header too.
    const std::string with_trailer = file +
                                     "20001 0 obj\n<< /Type /Catalog /Pages 20002 0 R >>\nendobj\n"
                                     "20002 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
                                     "trailer\n<< /Root 20001 0 R >>\n";
    const Read loaded = read(with_trailer);
    ASSERT_TRUE(loaded.document) << loaded.document.error().debug();
    EXPECT_TRUE(loaded.document->objects.contains({20001, 0}));
    EXPECT_LE(loaded.counters.object_bytes, 6 * with_trailer.size()) << xref_dicts;
  }
  // A file that is repaired still reads whole.
  PdfBuilder minimal = PdfBuilder::minimal();
  std::string damaged = minimal.str();
  damaged.replace(damaged.rfind("startxref"), 9, "startxrex");
  const Read repaired = read(damaged);
  ASSERT_TRUE(repaired.document) << repaired.document.error().debug();
  EXPECT_EQ(repaired.document->objects.size(), 4u);
  EXPECT_GT(repaired.counters.repair_bytes, 0u);
}

TEST(CorvaneHostileTest, ObjectsAreParsedUpToTheNextListedObject) {
  // The same unterminated objects, listed by a sound cross-reference table:
  // a parse that fails at the next object reads on only within a budget of
  // four times the file.
  PdfBuilder b;
  for (std::uint64_t n = 3; n < 20003; ++n)
    b.record(XrefEntry::in_use(n, b.raw(fmt::format("{} 0 obj\n<</XRef\\(\n", n))));
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.xref_table("/Root 1 0 R");
  const Read r = read(b.str());
  ASSERT_TRUE(r.document) << r.document.error().debug();
  EXPECT_EQ(r.document->objects.size(), 2u);
  EXPECT_LE(r.counters.object_bytes, 6 * b.str().size());

  // An object whose entry is followed by one pointing into its middle still
  // reads whole, by reading on.
  PdfBuilder inner;
  inner.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  const std::uint64_t at = inner.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  inner.record(XrefEntry::in_use(3, at + 12));
  inner.xref_table("/Root 1 0 R");
  const Read overlapping = read(inner.str());
  ASSERT_TRUE(overlapping.document) << overlapping.document.error().debug();
  EXPECT_TRUE(overlapping.document->objects.at({2, 0}).as_dict());
}

TEST(CorvaneHostileTest, CrossReferenceStreamsDecodeOnlyTheRowsTheyDeclare) {
  // Each section's data is 201,000,000 zero bytes under three Flate layers,
  // and declares no rows at all.
  const Read bombs = read(hostile::zero_bomb_xref_chain(20));
  ASSERT_TRUE(bombs.document) << bombs.document.error().debug();
  EXPECT_EQ(bombs.counters.xref_sections, 20u);
  EXPECT_LT(bombs.counters.decoded_bytes, 4u * 1024 * 1024);

  // A longer chain is followed for 256 sections and no further.
  // (Each empty section still costs a little decoding, so the read gets a
  // budget large enough to reach the limit.)
  const std::string long_chain = hostile::zero_bomb_xref_chain(300);
  CorvaneReader reader;
  reader.source = support::as_bytes(long_chain);
  reader.decode_limit = kDocumentDecodeLimit;
  reader.decode_budget = std::make_unique<CorvaneByteBudget>(std::uint64_t{1} << 32);
  CorvaneReadCounters chain;
  auto chained = corvane_read_document(std::move(reader), &chain);
  ASSERT_TRUE(chained) << chained.error().debug();
  EXPECT_EQ(chain.xref_sections, kMaxXrefSections);
}

TEST(CorvaneHostileTest, ObjectStreamsDrawOnOneBudgetForTheRead) {
  // Three object streams of 250 MB of zeros each, and a trailer that makes
  // the rebuild take them.
  const std::string file = hostile::object_stream_bombs() + "trailer\n<< /Root 1 0 R >>\n";
  constexpr std::uint64_t kBudget = 8 * 1024 * 1024;
  CorvaneReader reader;
  reader.source = support::as_bytes(file);
  reader.decode_limit = kDocumentDecodeLimit;
  reader.decode_budget = std::make_unique<CorvaneByteBudget>(kBudget);
  reader.workers = 1;
  CorvaneReadCounters counters;
  auto doc = corvane_read_document(std::move(reader), &counters);
  ASSERT_TRUE(doc) << doc.error().debug();
  // What the decodes produced, drawn or not: the budget, and at most one
  // byte more for each step that found it spent.
  EXPECT_LE(counters.decoded_bytes, kBudget + 16);
  EXPECT_GT(counters.decoded_bytes, kBudget / 2);
  // The streams that could not be expanded are dropped, as any broken one.
  EXPECT_TRUE(doc->objects.empty());

  // The read's own budget: a floor plus a multiple of the file's size, far
  // below one bomb's 250 MB. The three streams may be decoded side by side,
  // each seeing the whole budget before the others have drawn on it.
  const Read own = read(file);
  EXPECT_LE(own.counters.decoded_bytes, 3 * (kDecodeBudgetFloor + kDecodeBudgetPerFileByte * file.size()) + 48);
}

TEST(CorvaneHostileTest, EntriesSharingAnObjectParseItOnce) {
  // 20,000 rows point at one 1 MB stream.
  const std::string file = hostile::rows_at_one_offset();
  const Read r = read(file);
  ASSERT_TRUE(r.document) << r.document.error().debug();
  EXPECT_EQ(r.document->objects.size(), 2u);
  EXPECT_EQ(r.counters.object_parses, 2u);
  EXPECT_LE(r.counters.stream_bytes, file.size());

  // Offsets in the white space before one header lead to the same object.
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  const std::uint64_t spaces = b.raw(std::string(500, ' '));
  b.stream(3, "", std::string(4096, 'x'));
  std::vector<XrefEntry> rows = {XrefEntry::free(0, 65535), *b.entry(1), *b.entry(2)};
  for (std::uint64_t n = 3; n < 503; ++n) rows.push_back(XrefEntry::in_use(n, spaces + (n - 3)));
  XrefTableOptions options;
  options.entries = rows;
  b.xref_table("/Root 1 0 R", options);
  const Read shared = read(b.str());
  ASSERT_TRUE(shared.document) << shared.document.error().debug();
  EXPECT_EQ(shared.document->objects.size(), 3u);
  EXPECT_EQ(shared.counters.object_parses, 3u);
  EXPECT_EQ(shared.counters.stream_bytes, 4096u);
}

TEST(CorvaneHostileTest, StreamsHoldNoMoreThanTwiceTheFile) {
  // Streams nested in each other's data, each listed: every stream would
  // copy nearly the whole file.
  std::string object = std::string(64 * 1024, 'x');
  std::vector<std::size_t> depth_offsets;  // offset of object k inside the innermost-first nesting
  constexpr int kLevels = 200;
  for (int k = 1; k <= kLevels; ++k) {
    const std::string header = fmt::format("{} 0 obj\n<< /Length {} >>\nstream\n", k + 2, object.size());
    for (auto& at : depth_offsets) at += header.size();
    depth_offsets.push_back(0);
    object = header + object + "\nendstream\nendobj\n";
  }
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  const std::uint64_t base = b.raw(object);
  std::vector<XrefEntry> rows = {XrefEntry::free(0, 65535), *b.entry(1), *b.entry(2)};
  for (int k = 1; k <= kLevels; ++k) rows.push_back(XrefEntry::in_use(k + 2, base + depth_offsets[k - 1]));
  XrefTableOptions options;
  options.entries = rows;
  b.xref_table("/Root 1 0 R", options);

  const Read r = read(b.str());
  ASSERT_TRUE(r.document) << r.document.error().debug();
  EXPECT_LE(r.counters.stream_bytes, 2 * b.str().size());
  EXPECT_LT(r.document->objects.size(), kLevels + 2u);
  EXPECT_EQ(r.counters.object_parses, kLevels + 2u);
  // The objects that fit are there; the catalog is among them.
  EXPECT_TRUE(r.document->objects.contains({1, 0}));
  EXPECT_GT(r.document->objects.size(), 2u);
}

TEST(CorvaneHostileTest, DictionaryKeysChosenToCollideStillSpreadOut) {
  const Read r = read(hostile::colliding_dictionary_keys());
  ASSERT_TRUE(r.document) << r.document.error().debug();
  std::size_t big = 0;
  for (const auto& [id, object] : r.document->objects) {
    const CorvaneDictionary* d = object.as_dict();
    if (!d || d->size() < 1000) continue;
    ++big;
    EXPECT_LE(d->longest_probe(), 64u) << id.number;
  }
  EXPECT_EQ(big, 5u);
}

}  // namespace
}  // namespace sarnitex::corvane
