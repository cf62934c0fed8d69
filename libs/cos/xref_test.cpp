// Cross-reference sections and the chain reader.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cos/parser.hpp"
#include "cos/test_util.hpp"
#include "cos/work.hpp"
#include "cos/xref.hpp"
#include "filters/flate.hpp"
#include "testsupport/hostile.hpp"

namespace sarnitex::cos {
namespace {

using testing::context_of;
using testsupport::PdfBuilder;
using testsupport::XrefStreamOptions;
using testsupport::XrefSubsection;
using testsupport::XrefTableOptions;
using TEntry = testsupport::XrefEntry;

// The first pass's view of the section at the offset: kept, not regular, or an error.
enum class FirstPass { Kept, NotRegular, Error };
FirstPass first_pass_of(const std::string& file, std::uint64_t at) {
  auto r = read_xref_section(context_of(file), at);
  if (!r) return FirstPass::Error;
  return *r ? FirstPass::Kept : FirstPass::NotRegular;
}

struct SecondPass {
  std::expected<std::pair<Dictionary, bool>, Error> result;
  XrefMap map;
  std::vector<std::uint32_t> suspects;
  std::uint64_t rows = 0;
  std::vector<std::string> warnings;
};
SecondPass second_pass_of(const std::string& file, std::uint64_t at) {
  SecondPass p;
  p.result = read_xref_section_into_map(context_of(file), at, p.map, p.suspects, p.rows, p.warnings);
  return p;
}

// Objects 1..3 and a table written by the builder with the given options.
std::pair<std::string, std::uint64_t> table_file(XrefTableOptions options) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object(3, "(three)");
  const std::uint64_t at = b.xref_table("/Root 1 0 R", options);
  return {b.str(), at};
}

TEST(XrefTable, RowSpacingDecidesRegularity) {
  auto [file, at] = table_file({});
  EXPECT_EQ(first_pass_of(file, at), FirstPass::Kept);
  // One row ending in LF alone among CR LF rows.
  PdfBuilder b;
  const auto o1 = b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  XrefTableOptions opts;
  opts.row_text[1] = fmt::format("{:010} 00000 n\n", o1);
  const auto t = b.xref_table("/Root 1 0 R", opts);
  EXPECT_EQ(first_pass_of(b.str(), t), FirstPass::NotRegular);
  auto second = second_pass_of(b.str(), t);
  ASSERT_TRUE(second.result);
  EXPECT_EQ(second.map.find(1), XrefEntry::in_use(o1, 0));
  EXPECT_EQ(second.rows, 3u);
}

TEST(XrefTable, SubsectionDeclaredFromOne) {
  for (bool points_at_one : {true, false}) {
    PdfBuilder b;
    const auto o1 = b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    const auto o2 = b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    const auto o3 = b.object(3, "3");
    XrefTableOptions opts;
    opts.entries = std::vector<TEntry>{TEntry::free(0, 65535), TEntry::in_use(1, points_at_one ? o1 : o2),
                                       TEntry::in_use(2, o3), TEntry::in_use(3, o3)};
    opts.subsections = std::vector<XrefSubsection>{{1, 4}};
    const auto at = b.xref_table("/Root 1 0 R", opts);
    auto kept = read_xref_section(context_of(b.str()), at);
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->section.renumbered, points_at_one);
    std::vector<std::uint32_t> numbers;
    (*kept)->section.object_numbers(numbers);
    EXPECT_EQ(numbers, points_at_one ? std::vector<std::uint32_t>({0, 1, 2, 3}) : std::vector<std::uint32_t>({1, 2, 3, 4}));
    auto second = second_pass_of(b.str(), at);
    ASSERT_TRUE(second.result);
    EXPECT_EQ(second.warnings.size(), points_at_one ? 1u : 0u);
    if (points_at_one) {
      EXPECT_EQ(second.warnings[0],
                fmt::format("xref subsection at {} is numbered from 1 but begins with object 0's entry; read from 0", at));
    }
  }
}

TEST(XrefTable, ErrorsAndRanges) {
  struct Case {
    std::string body;
    std::string error;  // empty: reads
  };
  const std::string row = "0000000009 00000 n\r\n";
  const Case cases[] = {
      {"xref\n0 0\ntrailer\n<< /Size 1 >>", ""},
      {"xref\n0 10000001\n", "invalid xref object range"},
      {"xref\n-1 1\n", "invalid xref object range"},
      {"xref\n4294967295 2\n", "invalid xref object range"},
      {"xref\n0 1\n0000000009 00000 x\r\ntrailer\n<<>>", "bad xref entry"},
      {"xref\n0 1\n0000000009 00000 nn\r\ntrailer\n<<>>", "bad xref entry"},
      {"xref\n0 1\nabc 00000 n\r\ntrailer\n<<>>", "bad xref entry"},
      {"xref\n0 1\n" + row, "bad xref subsection header"},
      {"xref\n0 1\n" + row + "trailer\n[1]", "trailer is not a dictionary"},
      {"xref\nx y\n", "bad xref subsection header"},
  };
  for (const auto& c : cases) {
    const std::string file = "%PDF-1.7\n" + c.body;
    auto first = read_xref_section(context_of(file), 9);
    auto second = second_pass_of(file, 9);
    if (c.error.empty()) {
      EXPECT_TRUE(first) << c.body;
      EXPECT_TRUE(second.result) << c.body;
    } else {
      ASSERT_FALSE(first) << c.body;
      EXPECT_EQ(first.error().text(), c.error) << c.body;
      ASSERT_FALSE(second.result) << c.body;
      EXPECT_EQ(second.result.error().text(), c.error) << c.body;
    }
  }
  // A table that ends without trailer fails at the end of the data.
  const std::string file = "xref\n0 1\n0000000009 00000 n\r\n";
  auto r = read_xref_section(context_of(file), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().offset(), file.size());
}

TEST(XrefTable, ZeroOffsetsAndDuplicates) {
  const std::string zero0 = "xref\n0 1\n0000000000 00000 n\r\ntrailer\n<< >>";
  EXPECT_EQ(first_pass_of(zero0, 0), FirstPass::Kept);
  auto s0 = second_pass_of(zero0, 0);
  EXPECT_TRUE(s0.suspects.empty());
  EXPECT_FALSE(s0.map.find(0));

  const std::string zero5 = "xref\n5 1\n0000000000 00000 n\r\ntrailer\n<< >>";
  EXPECT_EQ(first_pass_of(zero5, 0), FirstPass::NotRegular);
  EXPECT_EQ(second_pass_of(zero5, 0).suspects, std::vector<std::uint32_t>{5});

  const std::string dup = "xref\n7 1\n0000000010 00000 n\r\n7 1\n0000000020 00000 n\r\n"
                          "8 1\n0000000030 00000 n\r\n8 1\n0000000030 00000 n\r\ntrailer\n<< >>";
  EXPECT_EQ(first_pass_of(dup, 0), FirstPass::NotRegular);  // overlapping subsections
  auto d = second_pass_of(dup, 0);
  EXPECT_EQ(d.suspects, std::vector<std::uint32_t>{7});
  EXPECT_EQ(d.map.find(7), XrefEntry::in_use(10, 0));
  EXPECT_EQ(d.map.find(8), XrefEntry::in_use(30, 0));
}

// A cross-reference stream at offset 0 of its own file, raw rows.
std::string xref_stream_file(std::string_view entries, const std::string& rows) {
  return fmt::format("1 0 obj\n<< /Type /XRef {} /Length {} >>\nstream\n", entries, rows.size()) + rows +
         "\nendstream\nendobj\n";
}

std::string rows_of(std::initializer_list<std::initializer_list<int>> rows) {
  std::string out;
  for (auto r : rows)
    for (int b : r) out += static_cast<char>(b);
  return out;
}

TEST(XrefStream, WidthsAndErrors) {
  const std::string row = rows_of({{1, 0, 9, 0}});
  EXPECT_EQ(read_xref_section(context_of(xref_stream_file("/W [1 2]", row)), 0).error().text(), "xref stream /W invalid");
  EXPECT_EQ(read_xref_section(context_of(xref_stream_file("/W 5", row)), 0).error().text(), "xref stream /W invalid");
  EXPECT_EQ(read_xref_section(context_of(xref_stream_file("/W [0 0 0]", row)), 0).error().text(),
            "xref stream row width 0");
  EXPECT_EQ(read_xref_section(context_of("1 0 obj\n<< /Type /Foo /W [1 1 1] /Length 0 >>\nstream\n\nendstream"), 0)
                .error()
                .text(),
            "stream at startxref is not /Type /XRef");
  EXPECT_EQ(read_xref_section(context_of("1 0 obj\n(x)\nendobj"), 0).error().text(), "expected xref table or stream");
  EXPECT_EQ(read_xref_section(context_of(xref_stream_file("/W [1 1 1] /Index [-1 2]", row)), 0).error().text(),
            "invalid xref object range");

  // /W [1 2 9]: the third field is read as 8 bytes.
  const std::string wide = rows_of({{2, 0, 7, 0, 0, 0, 0, 0, 0, 0, 5}});
  auto kept = read_xref_section(context_of(xref_stream_file("/W [1 2 9] /Size 1", wide)), 0);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->section.entry(0, {}), XrefEntry::compressed(7, 5));
  EXPECT_TRUE((*kept)->is_stream);
}

TEST(XrefStream, MissingTypeFieldAndZeroOffsets) {
  // /W [0 3 1]: every row in use; object 1 at offset 0 makes the first pass give up.
  const std::string ok = xref_stream_file("/W [0 3 1] /Size 2", rows_of({{0, 0, 0, 0}, {0, 0, 9, 0}}));
  auto kept = read_xref_section(context_of(ok), 0);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->section.entry(1, {}), XrefEntry::in_use(9, 0));
  EXPECT_EQ((*kept)->section.entry(0, {}), std::nullopt);
  const std::string bad = xref_stream_file("/W [0 3 1] /Size 2", rows_of({{0, 0, 0, 0}, {0, 0, 0, 0}}));
  EXPECT_EQ(first_pass_of(bad, 0), FirstPass::NotRegular);
  EXPECT_EQ(second_pass_of(bad, 0).suspects, std::vector<std::uint32_t>{1});
}

TEST(XrefStream, IndexPairs) {
  const std::string three = rows_of({{1, 1, 0}, {1, 2, 0}, {1, 3, 0}});
  auto kept = read_xref_section(context_of(xref_stream_file("/W [1 1 1] /Index [0 3 10]", three)), 0);
  ASSERT_TRUE(kept && *kept);
  std::vector<std::uint32_t> numbers;
  (*kept)->section.object_numbers(numbers);
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{0, 1, 2}));

  kept = read_xref_section(context_of(xref_stream_file("/W [1 1 1]", three)), 0);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->section.entry_count, 0u);

  const std::string unordered = xref_stream_file("/W [1 1 1] /Index [5 2 0 3]", three + rows_of({{1, 4, 0}, {1, 5, 0}}));
  EXPECT_EQ(first_pass_of(unordered, 0), FirstPass::NotRegular);
  auto second = second_pass_of(unordered, 0);
  ASSERT_TRUE(second.result);
  EXPECT_EQ(second.map.find(5), XrefEntry::in_use(1, 0));
  EXPECT_EQ(second.map.find(2), XrefEntry::in_use(5, 0));

  // Five rows where /Index declares eight.
  const std::string five = three + rows_of({{1, 4, 0}, {1, 5, 0}});
  kept = read_xref_section(context_of(xref_stream_file("/W [1 1 1] /Index [0 8]", five)), 0);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->section.entry_count, 5u);
  EXPECT_TRUE((*kept)->section.entry(4, {}));
  EXPECT_FALSE((*kept)->section.entry(5, {}));

  // A row of type 3.
  const std::string type3 = xref_stream_file("/W [1 1 1] /Size 2", rows_of({{0, 0, 0}, {3, 0, 0}}));
  EXPECT_EQ(first_pass_of(type3, 0), FirstPass::NotRegular);
  EXPECT_EQ(second_pass_of(type3, 0).suspects, std::vector<std::uint32_t>{1});
}

TEST(XrefStream, DecodesOnlyTheRowsItsPairsDeclare) {
  const std::string three = rows_of({{1, 1, 0}, {1, 2, 0}, {1, 3, 0}});
  struct Case {
    const char* index;
    std::uint64_t decoded;  // bytes the section decoded
    std::size_t entries;
  };
  // Exactly the declared rows; none declared, nothing decoded; fewer rows
  // declared than the data holds: decoded once to the declared rows, found
  // longer, and decoded again whole.
  for (const Case& c : {Case{"[0 3]", 9, 3}, Case{"[]", 0, 0}, Case{"[0 2]", 6 + 9, 2}}) {
    SCOPED_TRACE(c.index);
    const std::string file = xref_stream_file(fmt::format("/W [1 1 1] /Index {}", c.index), three);
    for (bool first_pass : {true, false}) {
      WorkLedger ledger(0);
      XrefContext ctx = context_of(file);
      ctx.work = &ledger;
      if (first_pass) {
        auto kept = read_xref_section(ctx, 0);
        ASSERT_TRUE(kept && *kept);
        EXPECT_EQ((*kept)->section.entry_count, c.entries);
      } else {
        SecondPass p;
        ASSERT_TRUE(read_xref_section_into_map(ctx, 0, p.map, p.suspects, p.rows, p.warnings));
        EXPECT_EQ(p.map.size(), c.entries);
        if (c.entries) {
          EXPECT_EQ(p.map.find(1), XrefEntry::in_use(2, 0));
        }
      }
      EXPECT_EQ(ledger.xref_bytes_decoded, c.decoded);
    }
  }

  // Every decode of a pass draws on one budget.
  const std::string file = xref_stream_file("/W [1 1 1] /Index [0 3]", three);
  XrefDecodeBudget budget{8};
  XrefContext ctx = context_of(file);
  ctx.budget = &budget;
  SecondPass p;
  auto r = read_xref_section_into_map(ctx, 0, p.map, p.suspects, p.rows, p.warnings);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "stream data could not be decoded: cross-reference streams decode to more than 67108856 bytes");
  EXPECT_EQ(budget.remaining, 0u);
}

TEST(XrefStream, IndirectLengthEndsAtEndstream) {
  const std::string rows = rows_of({{0, 0, 0}, {1, 9, 0}});
  const std::string file = "1 0 obj\n<< /Type /XRef /W [1 1 1] /Size 2 /Length 99 0 R >>\nstream\n" + rows +
                           "\nendstream\nendobj\n";
  auto kept = read_xref_section(context_of(file), 0);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->section.entry(1, {}), XrefEntry::in_use(9, 0));
}

// ---------------------------------------------------------------- chain

std::vector<std::string> chain_warnings(const std::string& file, std::expected<XrefChain, Error>* out = nullptr,
                                        std::uint64_t header_offset = 0) {
  std::vector<std::string> w;
  auto r = read_xref_chain(context_of(file, header_offset), w);
  if (out) *out = std::move(r);
  return w;
}

TEST(XrefChain, WellFormedFileStaysLazy) {
  PdfBuilder b = PdfBuilder::minimal(2);
  std::expected<XrefChain, Error> chain;
  EXPECT_TRUE(chain_warnings(b.str(), &chain).empty());
  ASSERT_TRUE(chain);
  EXPECT_FALSE(chain->index.is_map());
  EXPECT_TRUE(chain->suspects.empty());
  EXPECT_EQ(chain->index.object_numbers(support::as_bytes(b.str())), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(chain->trailer.get_integer("Size"), 7);

  // /Size equal to the largest number: the Map form with the same entries.
  const XrefIndex lazy = chain->index;
  std::string file = b.str();
  file.replace(file.rfind("/Size 7"), 7, "/Size 6");
  EXPECT_TRUE(chain_warnings(file, &chain).empty());
  ASSERT_TRUE(chain);
  ASSERT_TRUE(chain->index.is_map());
  for (std::uint32_t n = 0; n <= 8; ++n)
    EXPECT_EQ(chain->index.entry(n, support::as_bytes(file)), lazy.entry(n, support::as_bytes(b.str()))) << n;
  EXPECT_EQ(chain->index.entry(0, support::as_bytes(file)), XrefEntry::free(65535));
}

TEST(XrefChain, Startxref) {
  PdfBuilder b = PdfBuilder::minimal(1);
  std::expected<XrefChain, Error> chain;
  std::string far = b.str() + std::string(5000, ' ');
  chain_warnings(far, &chain);
  ASSERT_FALSE(chain);
  EXPECT_EQ(chain.error().message(), fmt::format("syntax error at byte {}: no startxref", far.size()));

  // Two startxref keywords in the last 4096 bytes: the later one counts.
  std::string two = b.str() + "startxref\n5\n%%EOF\n";
  const std::string good = b.str();
  two = good.substr(0, good.rfind("startxref")) + "startxref\n1\n%%EOF\n" + good.substr(good.rfind("startxref"));
  chain_warnings(two, &chain);
  EXPECT_TRUE(chain);

  for (std::string value : {"-1", "/Name"}) {
    std::string bad = good.substr(0, good.rfind("startxref")) + "startxref\n" + value + "\n%%EOF\n";
    chain_warnings(bad, &chain);
    ASSERT_FALSE(chain);
    EXPECT_EQ(chain.error().message(), fmt::format("syntax error at byte {}: bad startxref value", good.rfind("startxref")));
  }
}

TEST(XrefChain, PrevLoopAndPrevValues) {
  // Two sections whose /Prev values point at each other.
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  const auto first = b.xref_table("/Root 1 0 R /Prev 0000", {.finish = false});
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  const auto second = b.xref_table("/Root 1 0 R");
  std::string file = b.str();
  file.replace(file.find("/Prev 0000"), 10, fmt::format("/Prev {:4}", second));
  std::expected<XrefChain, Error> chain;
  auto w = chain_warnings(file, &chain);
  ASSERT_TRUE(chain);
  EXPECT_EQ(w, std::vector<std::string>{fmt::format("cross-reference chain loops at offset {}; stopped", second)});
  EXPECT_TRUE(chain->index.entry(1, support::as_bytes(file)));
  EXPECT_TRUE(chain->index.entry(2, support::as_bytes(file)));
  EXPECT_EQ(chain->sections.size(), 2u);
  EXPECT_EQ(chain->sections[0].offset, first);

  // /Prev -1 and 3.0 end the chain; a reference is followed.
  for (std::string prev : {"-1", "3.0"}) {
    PdfBuilder c = PdfBuilder::minimal(1);
    const auto older = c.str().size();
    (void)older;
    c.object(7, "(update)");
    const auto at = c.xref_table("/Root 1 0 R /Prev " + prev);
    w = chain_warnings(c.str(), &chain);
    ASSERT_TRUE(chain);
    EXPECT_EQ(w, std::vector<std::string>{fmt::format(
                     "the trailer at {} has a /Prev that is not an offset; the sections before it are unreachable", at)});
    EXPECT_TRUE(chain->index.entry(7, support::as_bytes(c.str())));
  }
}

TEST(XrefChain, PrevAsReference) {
  PdfBuilder b = PdfBuilder::minimal(1);
  const std::uint64_t older = b.str().rfind("\nxref\n") + 1;
  b.object(12, std::to_string(older));
  const auto at = b.xref_table("/Root 1 0 R /Prev 12 0 R");
  std::expected<XrefChain, Error> chain;
  auto w = chain_warnings(b.str(), &chain);
  ASSERT_TRUE(chain);
  EXPECT_EQ(w, std::vector<std::string>{fmt::format(
                   "the trailer at {} gives /Prev as the reference 12 0 R; reading the offset {} it holds", at, older)});
  EXPECT_TRUE(chain->index.entry(3, support::as_bytes(b.str())));

  PdfBuilder c = PdfBuilder::minimal(1);
  c.object(8, "(x)");
  const auto at2 = c.xref_table("/Root 1 0 R /Prev 13 0 R");
  w = chain_warnings(c.str(), &chain);
  ASSERT_TRUE(w.size() >= 1) << (chain ? "chain" : chain.error().message());
  EXPECT_EQ(w[0], fmt::format("the trailer at {} gives /Prev as the reference 13 0 R; reading it as offset 13", at2));
}

TEST(XrefChain, JunkBeforeHeaderReadsRelativeToTheHeader) {
  PdfBuilder b = PdfBuilder::minimal(1);
  b.object(9, "(update)");
  b.xref_table("/Root 1 0 R");
  const std::string junk(1000, 'j');
  const std::string file = junk + b.str();
  std::expected<XrefChain, Error> chain;
  auto w = chain_warnings(file, &chain, 1000);
  ASSERT_TRUE(chain);
  ASSERT_EQ(chain->sections.size(), 2u);
  for (const auto& rec : chain->sections) EXPECT_TRUE(rec.relative_to_header);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_NE(w[0].find("; retrying relative to the header"), std::string::npos);
}

TEST(XrefChain, HybridSections) {
  // Object 5 free in the table, compressed in the /XRefStm stream.
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object_stream(4, {{5, "(five)"}});
  const auto x = b.xref_stream(6, "", {.hybrid = true});
  XrefTableOptions opts;
  opts.replace[5] = TEntry::free(5, 1);
  b.xref_table(fmt::format("/Root 1 0 R /XRefStm {}", x), opts);
  std::expected<XrefChain, Error> chain;
  auto w = chain_warnings(b.str(), &chain);
  ASSERT_TRUE(chain) << chain.error().message();
  EXPECT_TRUE(w.empty());
  EXPECT_FALSE(chain->index.is_map());
  EXPECT_EQ(chain->index.entry(5, support::as_bytes(b.str())), XrefEntry::compressed(4, 0));

  // Both list object 2 in use, differently: the second pass, the table wins.
  PdfBuilder c;
  c.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  const auto o2 = c.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  XrefStreamOptions hopts;
  hopts.hybrid = true;
  hopts.entries = std::vector<TEntry>{TEntry::in_use(2, 1)};
  const auto hx = c.xref_stream(6, "", hopts);
  const auto table = c.xref_table(fmt::format("/Root 1 0 R /XRefStm {}", hx));
  auto w2 = chain_warnings(c.str(), &chain);
  ASSERT_TRUE(chain);
  EXPECT_TRUE(chain->index.is_map());
  EXPECT_EQ(chain->index.entry(2, support::as_bytes(c.str())), XrefEntry::in_use(o2, 0));
  ASSERT_EQ(chain->suspects.size(), 1u);
  EXPECT_EQ(chain->suspects[0], (XrefSuspect{table, 2}));
}

TEST(XrefChain, HybridNamedTwiceIsReadOnce) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object_stream(4, {{5, "(five)"}});
  const auto x = b.xref_stream(6, "", {.hybrid = true});
  b.xref_table(fmt::format("/Root 1 0 R /XRefStm {}", x));
  b.object(7, "(seven)");
  XrefTableOptions opts;
  opts.eol = "\n";  // rows of 19 bytes: fine. The update's size forces the second pass:
  opts.fill_size = false;
  const auto second = b.xref_table(fmt::format("/Root 1 0 R /Size 3 /XRefStm {}", x), opts);
  std::expected<XrefChain, Error> chain;
  auto w = chain_warnings(b.str(), &chain);
  ASSERT_TRUE(chain);
  EXPECT_TRUE(chain->index.is_map());
  (void)second;
  const auto first = b.str().rfind("\nxref\n", second - 2) + 1;
  EXPECT_EQ(std::count(w.begin(), w.end(),
                       fmt::format("hybrid /XRefStm at {} named again by the section at {}; read once", x, first)),
            1);
  EXPECT_EQ(chain->index.entry(5, support::as_bytes(b.str())), XrefEntry::compressed(4, 0));
}

TEST(XrefChain, UnreadableOlderSection) {
  PdfBuilder b = PdfBuilder::minimal(1);
  b.object(9, "(update)");
  b.xref_table("/Root 1 0 R /Prev 5");
  std::expected<XrefChain, Error> chain;
  auto w = chain_warnings(b.str(), &chain);
  ASSERT_FALSE(chain);
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.back().rfind("older cross-reference section at 5 is unreadable: ", 0), 0u) << w.back();

  // With a header offset: the retry instead, and its error.
  const std::string file = "junk" + b.str();
  w = chain_warnings(file, &chain, 4);
  ASSERT_FALSE(chain);
  EXPECT_NE(w.back().find("xref at 5 unreadable"), std::string::npos) << w.back();
}

TEST(XrefChain, TooManyEntries) {
  // Two cross-reference streams of 5,000,000 one-byte rows each.
  const std::string rows(5'000'000, '\0');
  const Bytes z = filters::flate_encode(support::as_bytes(rows));
  const std::string data(z.begin(), z.end());
  std::string file = "%PDF-1.7\n";
  const auto a = file.size();
  file += fmt::format("1 0 obj\n<< /Type /XRef /W [1 0 0] /Index [0 5000000] /Size 5000000 /Filter /FlateDecode "
                      "/Length {} >>\nstream\n",
                      data.size()) +
          data + "\nendstream\nendobj\n";
  const auto b = file.size();
  file += fmt::format("2 0 obj\n<< /Type /XRef /W [1 0 0] /Index [5000000 5000000] /Size 10000000 /Prev {} "
                      "/Filter /FlateDecode /Length {} >>\nstream\n",
                      a, data.size()) +
          data + "\nendstream\nendobj\n";
  file += fmt::format("startxref\n{}\n%%EOF\n", b);
  std::expected<XrefChain, Error> chain;
  chain_warnings(file, &chain);
  ASSERT_FALSE(chain);
  EXPECT_EQ(chain.error().message(),
            fmt::format("syntax error at byte {}: cross-reference chain lists more than 8388607 entries", a));
}

TEST(XrefChain, OnlyShortChainsStayLazy) {
  // Each lookup of the lazy form walks every section: a chain of more than
  // 16 is read into the ordered map, with the same entries.
  for (int sections : {16, 17}) {
    SCOPED_TRACE(sections);
    PdfBuilder b = PdfBuilder::minimal(1);
    for (int i = 1; i < sections; ++i) {
      b.object(static_cast<std::uint64_t>(10 + i), fmt::format("({})", i));
      b.xref_table("/Root 1 0 R");
    }
    std::expected<XrefChain, Error> chain;
    EXPECT_TRUE(chain_warnings(b.str(), &chain).empty());
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->sections.size(), static_cast<std::size_t>(sections));
    EXPECT_EQ(chain->index.is_map(), sections > 16);
    if (const auto* lazy = chain->index.sections()) {
      EXPECT_EQ(lazy->pairs.size(), 16u);
    }
    const ByteView src = support::as_bytes(b.str());
    EXPECT_EQ(chain->index.object_numbers(src).size(), 4u + static_cast<std::size_t>(sections - 1));
    EXPECT_EQ(chain->index.entry(10 + sections - 1, src), XrefEntry::in_use(b.entry(10 + sections - 1)->field2, 0));
  }
}

TEST(XrefChain, StreamEndsComeFromOneIndex) {
  // 9,990 stream sections whose /Length 0 is not followed by endstream,
  // before megabytes of near-miss "endstream" text: each end is looked up
  // in the index the reader is given, which scans the file once, and each
  // section keeps its declared length.
  const std::string file = testsupport::hostile::endstream_flood();
  EndstreamIndex index;
  XrefContext ctx = context_of(file);
  ctx.endstream = &index;
  std::vector<std::string> w;
  auto chain = read_xref_chain(ctx, w);
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->sections.size(), 9990u);
  EXPECT_TRUE(chain->index.is_map());
  EXPECT_TRUE(index.built());
  EXPECT_TRUE(index.positions(support::as_bytes(file)).empty());
}

TEST(XrefChain, StreamTrailerLosesStreamKeys) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.xref_stream(3, "/Root 1 0 R /Info 2 0 R /ID [<00> <00>]", {.predictor = true});
  std::expected<XrefChain, Error> chain;
  EXPECT_TRUE(chain_warnings(b.str(), &chain).empty());
  ASSERT_TRUE(chain);
  for (auto k : {"Type", "W", "Index", "Filter", "DecodeParms", "Length", "Prev"}) EXPECT_FALSE(chain->trailer.get(k)) << k;
  for (auto k : {"Size", "Root", "Info", "ID"}) EXPECT_TRUE(chain->trailer.get(k)) << k;
  EXPECT_EQ(chain->index.object_numbers(support::as_bytes(b.str())), (std::vector<std::uint32_t>{1, 2, 3}));
}

}  // namespace
}  // namespace sarnitex::cos
