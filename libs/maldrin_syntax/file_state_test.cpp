#include "maldrin_syntax/file_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/repair.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/xref.hpp"
#include "testsupport/hostile.hpp"
#include "testsupport/pdf_builder.hpp"

namespace sarnitex::maldrin_syntax {
namespace {

namespace hostile = testsupport::hostile;
using testsupport::PdfBuilder;

struct Opened {
  support::SharedBytes file;
  SharedFileState state;
  std::optional<SyntaxDocument> document;
};

// What a renderer does with a file: the chain first, the repair load when
// that fails without a load error; one file state for both.
Opened open(const std::string& bytes) {
  Opened o{support::SharedBytes(support::to_bytes(bytes)), nullptr, std::nullopt};
  o.state = std::make_shared<SyntaxFileState>(o.file);
  auto loaded = maldrin_load_document(o.file, {}, o.state);
  if (loaded)
    o.document = loaded->document;
  else if (!loaded.error().error)
    o.document = maldrin_load_by_repair(o.file, {}, o.state);
  return o;
}

std::size_t page_count(const Opened& o) {
  if (!o.document) return 0;
  auto list = maldrin_page_list(*o.document);
  return list ? list->pages.size() : 0;
}

TEST(HostileFiles, TheRepairScanParsesWithinItsBudget) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"an unterminated string after every header", hostile::unterminated_headers(20000)},
      {"an unterminated dictionary after every header", hostile::unterminated_headers(20000, true)},
      {"2 MB of unterminated strings", hostile::unterminated_headers(150000)},
  };
  for (const Case& c : cases) {
    const Opened o = open(c.bytes);
    EXPECT_FALSE(o.document) << c.what;  // nothing usable: a clean failure
    ASSERT_GE(o.state->repair_runs(), 1u) << c.what;
    EXPECT_LE(o.state->repair_parsed(), o.state->repair_runs() * o.state->repair_budget()) << c.what;
  }

  // An ordinary file without its cross-reference data parses each body and
  // dictionary about once: far inside the budget, so nothing is lost.
  PdfBuilder b = PdfBuilder::minimal(40);
  std::string damaged = b.str();
  damaged.resize(damaged.rfind("\nxref\n") + 1);
  damaged += "trailer\n<< /Root 1 0 R >>\n";
  const Opened o = open(damaged);
  EXPECT_EQ(page_count(o), 40u);
  EXPECT_GT(o.state->repair_parsed(), 0u);
  EXPECT_LE(o.state->repair_parsed(), 3 * damaged.size() * o.state->repair_runs());
}

TEST(HostileFiles, CrossReferenceStreamsDecodeOnlyTheirRows) {
  // Index [] declares no rows: nothing of the 201 MB bombs is decoded, at
  // any length of the chain.
  for (int sections : {20, 255}) {
    const Opened o = open(hostile::zero_bomb_xref_chain(sections));
    EXPECT_EQ(o.state->decode_budget().used(), 0u) << sections;
  }

  // Four rows of four bytes followed by a megabyte of zeros in the same
  // Flate data: the rows are read, the zeros are not decoded.
  PdfBuilder b;
  const std::uint64_t catalog = b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  const std::uint64_t pages = b.object(2, "<< /Type /Pages /Kids [] >>");
  const std::uint64_t self = b.offset();
  std::string rows;
  for (std::uint64_t offset : {std::uint64_t{0}, catalog, pages, self}) {
    rows += offset == 0 ? '\0' : '\1';
    rows += static_cast<char>(offset >> 8);
    rows += static_cast<char>(offset & 0xFF);
    rows += '\0';
  }
  b.flate_stream(3, "/Type /XRef /Size 4 /W [1 2 1] /Root 1 0 R", rows + std::string(1 << 20, '\0'));
  b.startxref(self);
  const Opened o = open(b.str());
  ASSERT_TRUE(o.document);
  EXPECT_FALSE(o.document->data()->xref().repaired());
  EXPECT_TRUE(resolve_chain<SyntaxDict>(o.document->context(), {2, 0}));
  EXPECT_LE(o.state->decode_budget().used(), 4u * (4 + 1));
}

TEST(HostileFiles, ObjectStreamsShareOneDecodeBudget) {
  // Three object streams of 250 MB each: the first spends the budget, the
  // others are refused instead of decoded.
  const Opened o = open(hostile::object_stream_bombs());
  page_count(o);
  const SyntaxDecodeBudget& budget = o.state->decode_budget();
  EXPECT_EQ(budget.total(), kDecodeBudgetFloor);
  EXPECT_LE(budget.used(), budget.total());
  EXPECT_GE(budget.refused(), 2u);

  // Ordinary object streams are decoded whole.
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object_stream(10, {{2, "<< /Type /Pages /Kids [3 0 R] >>"}, {3, "<< /Type /Page >>"}});
  b.xref_stream(11, "/Root 1 0 R");
  const Opened plain = open(b.str());
  EXPECT_EQ(page_count(plain), 1u);
  EXPECT_EQ(plain.state->decode_budget().refused(), 0u);
}

TEST(HostileFiles, EndstreamKeywordsAreFoundOnce) {
  // 9,990 streams without a proper end, then 900,000 "endstreamx": every
  // search for the end of a stream's data is answered by one index.
  const Opened o = open(hostile::endstream_flood());
  EXPECT_FALSE(o.document);
  EXPECT_EQ(o.state->endstreams().builds(), 1u);
  EXPECT_GE(o.state->endstreams().lookups(), 9990u);

  // Streams whose Length is wrong end at the next proper "endstream", as
  // before; the file is searched once for both.
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] >>");
  b.raw("3 0 obj\n<< /Length 99 >>\nstream\nfirst endstreamed\nendstream\nendobj\n");
  b.record(testsupport::XrefEntry::in_use(3, b.str().find("3 0 obj")));
  b.raw("4 0 obj\n<< /Length 1 >>\nstream\nsecond\r\nendstream endobj\n");
  b.record(testsupport::XrefEntry::in_use(4, b.str().find("4 0 obj")));
  b.xref_table("/Root 1 0 R");
  const Opened wrong = open(b.str());
  ASSERT_TRUE(wrong.document);
  auto text = [&](std::uint32_t number) {
    auto stream = resolve_chain<SyntaxStream>(wrong.document->context(), {number, 0});
    return stream ? std::string(support::as_chars(stream->data())) : "<none>";
  };
  EXPECT_EQ(text(3), "first endstreamed");
  EXPECT_EQ(text(4), "second");
  EXPECT_EQ(wrong.state->endstreams().builds(), 1u);
  EXPECT_EQ(wrong.state->endstreams().lookups(), 2u);
}

}  // namespace
}  // namespace sarnitex::maldrin_syntax
