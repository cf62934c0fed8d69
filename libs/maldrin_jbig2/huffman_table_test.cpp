#include "maldrin_jbig2/huffman_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace sarnitex::maldrin_jbig2 {
namespace {

using support::Bytes;

constexpr Jbig2Error kInvalidCode = Jbig2Error::huffman(HuffmanCode::InvalidCode);
constexpr Jbig2Error kConflicting = Jbig2Error::huffman(HuffmanCode::ConflictingCodes);
constexpr Jbig2Error kPrefixTooLong = Jbig2Error::huffman(HuffmanCode::PrefixLengthTooLarge);
constexpr Jbig2Error kEnd = Jbig2Error::unexpected_end();

// "0101..." as bytes, zero-padded to a whole byte.
Bytes bits(std::string_view text) {
  Bytes out((text.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '1') out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
  return out;
}

constexpr std::int64_t kOob = std::numeric_limits<std::int64_t>::min();

// Decodes one value from `code`; the OOB marker for out-of-band.
std::expected<std::int64_t, Jbig2Error> decode_one(const HuffmanTable& table, std::string_view code,
                                                   std::uint64_t* consumed = nullptr) {
  const Bytes data = bits(code);
  Reader in(data);
  const auto got = table.decode(in);
  if (consumed) *consumed = in.bit_position();
  if (!got) return std::unexpected(got.error());
  return *got ? std::int64_t{**got} : kOob;
}

TEST(Jbig2HuffmanTable, StandardTablesMatchTheDataFile) {
  const std::filesystem::path path = SARNITEX_JBIG2_HUFFMAN_TSV;
  std::ifstream file(path);
  if (!file) GTEST_SKIP() << "no " << path;
  std::map<unsigned, std::vector<TableLine>> tables;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#' || line.starts_with("table")) continue;
    std::istringstream fields(line);
    unsigned n, index, prefix, range;
    std::string kind;
    std::int32_t low;
    ASSERT_TRUE(fields >> n >> index >> kind >> low >> prefix >> range) << line;
    tables[n].push_back({low, static_cast<std::uint8_t>(prefix), static_cast<std::uint8_t>(range), kind == "lower",
                         kind == "oob"});
  }
  ASSERT_EQ(tables.size(), 15u);
  for (unsigned n = 1; n <= 15; ++n) {
    const std::vector<TableLine>& want = tables[n];
    const auto have = standard_table_lines(n);
    ASSERT_EQ(have.size(), want.size()) << "B." << n;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(have[i].range_low, want[i].range_low) << "B." << n << " line " << i + 1;
      EXPECT_EQ(have[i].prefix_length, want[i].prefix_length) << "B." << n << " line " << i + 1;
      EXPECT_EQ(have[i].range_length, want[i].range_length) << "B." << n << " line " << i + 1;
      EXPECT_EQ(have[i].lower, want[i].lower) << "B." << n << " line " << i + 1;
      EXPECT_EQ(have[i].oob, want[i].oob) << "B." << n << " line " << i + 1;
    }
    // The prebuilt tree is the one the runtime build makes from the file.
    const auto built = HuffmanTable::build(want);
    ASSERT_TRUE(built) << "B." << n;
    const auto nodes = (*built)->nodes();
    const auto& prebuilt = standard_table_nodes(n);
    ASSERT_LE(nodes.size(), prebuilt.size()) << "B." << n;
    for (std::size_t i = 0; i < prebuilt.size(); ++i)
      EXPECT_EQ(prebuilt[i], i < nodes.size() ? nodes[i] : HuffmanNode{}) << "B." << n << " node " << i;
  }
  EXPECT_EQ(HuffmanTable::build(tables[9]).value()->nodes().size(), kStandardTableNodes);
  EXPECT_EQ(HuffmanTable::build(tables[1]).value()->nodes().size(), 7u);
}

TEST(Jbig2HuffmanTable, StandardTablesDecode) {
  struct Case {
    unsigned table;
    std::string_view code;
    std::int64_t value;
  };
  const Case cases[] = {
      {1, "00101", 5},
      {1, "1000000000", 16},
      {1, "111" "11111111111111111111111111111111", 65807},  // 65,808 + 2^32 - 1 wraps
      {1, "1101011110101101010", 48762},
      {2, "111111", kOob},
      {2, "1110111", 10},
      {2, "0", 0},
      {3, "1111111000000000", -256},
      {3, "11111111" "00000000000000000000000000000000", -257},
      {3, "11111111" "00000000000000000000000000000011", -260},
      {3, "111110", kOob},
      {3, "1110110", 9},
      {4, "0", 1},
      {4, "1110001", 5},
      {4, "11111" "00000000000000000011000000111001", 12421},
      {5, "111111000010101", -234},
      {5, "11111" "000000000000000000000000000000001", 77},
      {6, "111001100101000", -1240},
      {6, "001111110", 126},
      {6, "111110" "00000000000000000000000000000001", -2050},
      {6, "111111" "00000000000000000011000000111001", 14393},
      {7, "1000110001011", -629},
      {7, "1110001010", 42},
      {7, "11111" "00000000000000000000000000000000", 2048},
      {8, "11111100111", -8},
      {8, "01", kOob},
      {8, "1110111", 21},
      {8, "111111111" "00000000000000000000000000000001", 1671},
      {9, "111111000000", -31},
      {9, "00", kOob},
      {9, "11101110", 41},
      {9, "111111111" "00000000000000000011000000111001", 15684},
      {10, "11110101000", -13},
      {10, "10", kOob},
      {10, "1101010100", 90},
      {10, "11111111" "00000000000000000000000000000001", 4167},
      {11, "0", 1},
      {11, "11110010", 15},
      {11, "1111111" "00000000000000000000000000000000", 141},
      {12, "0", 1},
      {12, "1111010", 10},
      {12, "11111111" "00000000000000000000000000000001", 74},
      {13, "0", 1},
      {13, "1110100", 15},
      {13, "1111111" "00000000000000000011000000111001", 12486},
      {14, "0", 0},
      {14, "100", -2},
      {14, "101", -1},
      {14, "110", 1},
      {14, "111", 2},
      {15, "11111000110", -18},
      {15, "101", 1},
      {15, "1111110" "00000000000000000000000000000001", -26},
      {15, "1111111" "00000000000000000000000000000001", 26},
  };
  for (const Case& c : cases) {
    std::uint64_t consumed = 0;
    const auto got = decode_one(*standard_table(c.table), c.code, &consumed);
    ASSERT_TRUE(got) << "B." << c.table << " " << c.code << ": " << got.error().text();
    EXPECT_EQ(*got, c.value) << "B." << c.table << " " << c.code;
    EXPECT_EQ(consumed, c.code.size()) << "B." << c.table << " " << c.code;
  }
}

TEST(Jbig2HuffmanTable, TruncatedAndUnknownCodes) {
  const auto b1 = standard_table(1);
  // Ending inside a prefix is the end of the input; inside the extra bits, a bad code.
  EXPECT_EQ(decode_one(*b1, "").error(), kEnd);
  {
    const Bytes data = bits("11111111");
    Reader in(data, 6);  // "11" left: inside B.1's prefix
    EXPECT_EQ(b1->decode(in).error(), kEnd);
  }
  {
    const Bytes data = bits("10000000");  // B.1's "10" wants 8 extra bits, 6 are left
    Reader in(data);
    EXPECT_EQ(b1->decode(in).error(), kInvalidCode);
  }
  // A prefix leading nowhere.
  const TableLine one[] = {{7, 1, 0}};
  EXPECT_EQ(decode_one(*HuffmanTable::build(one).value(), "1").error(), kInvalidCode);
  EXPECT_EQ(decode_one(*HuffmanTable::build(one).value(), "0").value(), 7);
  // No codes at all: every decode fails.
  const TableLine none[] = {{1, 0, 0}, {2, 0, 0}};
  for (const auto& table : {HuffmanTable::build({}).value(), HuffmanTable::build(none).value()}) {
    EXPECT_EQ(table->nodes().size(), 1u);
    EXPECT_EQ(decode_one(*table, "0").error(), kInvalidCode);
    EXPECT_EQ(decode_one(*table, "").error(), kEnd);
  }
}

TEST(Jbig2HuffmanTable, BuildAssignsCanonicalCodes) {
  // Lengths 1, 2, 2: codes 0, 10, 11, a complete tree.
  const TableLine complete[] = {{10, 1, 0}, {20, 2, 0}, {30, 2, 0}};
  const auto table = HuffmanTable::build(complete).value();
  EXPECT_EQ(decode_one(*table, "0").value(), 10);
  EXPECT_EQ(decode_one(*table, "10").value(), 20);
  EXPECT_EQ(decode_one(*table, "11").value(), 30);

  // Lengths 1, 1, 1: codes 0, 1 and 2, whose one bit is 0 again: the third
  // line takes over the first line's leaf.
  const TableLine taken[] = {{10, 1, 0}, {20, 1, 0}, {30, 1, 0}};
  const auto overtaken = HuffmanTable::build(taken).value();
  EXPECT_EQ(decode_one(*overtaken, "0").value(), 30);
  EXPECT_EQ(decode_one(*overtaken, "1").value(), 20);

  struct Failure {
    std::vector<TableLine> lines;
    Jbig2Error error;
  };
  const Failure failures[] = {
      // A fourth code, 10 after three of length 1, runs through the leaf of code 1.
      {{{1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {4, 2, 0}}, kConflicting},
      {{{1, 33, 0}}, kPrefixTooLong},
      {{{1, 1, 0}, {2, 33, 0}}, kPrefixTooLong},
      // Three codes of length 1 leave no room below 2^31 by length 32.
      {{{1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {4, 32, 0}}, kInvalidCode},
  };
  for (const Failure& f : failures) EXPECT_EQ(HuffmanTable::build(f.lines).error(), f.error) << f.lines.size();
}

// Table segment data: flags, HTLOW, HTHIGH, then the line bits.
Bytes table_segment(unsigned oob, unsigned prefix_bits, unsigned range_bits, std::int32_t low, std::int32_t high,
                    std::string_view line_bits) {
  Bytes out{static_cast<std::uint8_t>(oob | ((prefix_bits - 1) << 1) | ((range_bits - 1) << 4))};
  for (std::int32_t v : {low, high})
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> shift));
  const Bytes lines = bits(line_bits);
  out.insert(out.end(), lines.begin(), lines.end());
  return out;
}

TEST(Jbig2HuffmanTable, TableSegments) {
  {
    // Two ordinary lines with codes 0 and 1, range lines without codes.
    const auto table = read_table_segment(table_segment(0, 1, 1, 0, 2, "10" "10" "0" "0")).value();
    EXPECT_EQ(decode_one(*table, "0").value(), 0);
    EXPECT_EQ(decode_one(*table, "1").value(), 1);
    EXPECT_EQ(table->nodes().size(), 3u);
  }
  {
    // HTLOW = HTHIGH: only the range lines, below 10 and from 10 on.
    const auto table = read_table_segment(table_segment(0, 2, 1, 10, 10, "01" "01")).value();
    EXPECT_EQ(decode_one(*table, "0" "00000000000000000000000000000011").value(), 6);
    EXPECT_EQ(decode_one(*table, "1" "00000000000000000000000000000101").value(), 15);
  }
  {
    // An ordinary line of 4 extra bits (code 0), then the lower (10), upper
    // (110) and out-of-band (111) lines.
    const auto table =
        read_table_segment(table_segment(1, 3, 3, -8, 8, "001" "100" "010" "011" "011")).value();
    EXPECT_EQ(decode_one(*table, "0" "1111").value(), 7);
    EXPECT_EQ(decode_one(*table, "10" "00000000000000000000000000000001").value(), -10);
    EXPECT_EQ(decode_one(*table, "110" "00000000000000000000000000000000").value(), 8);
    EXPECT_EQ(decode_one(*table, "111").value(), kOob);
  }

  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Failure {
    const char* what;
    Bytes data;
    Jbig2Error error;
  };
  const Failure failures[] = {
      {"eight bytes", Bytes(8, 0), kEnd},
      {"lines past 2^31 - 1", table_segment(0, 1, 5, kMax - 15, kMax, "110000"), kInvalidCode},
      {"RANGELEN 64", table_segment(0, 1, 8, 0, 1, "101000000"), kInvalidCode},
      {"HTLOW the smallest", table_segment(0, 1, 1, kMin, kMin, "11"), kInvalidCode},
      {"no upper PREFLEN", Bytes(table_segment(0, 8, 1, 0, 0, "00000001")), kInvalidCode},
      {"no OOB PREFLEN", table_segment(1, 8, 1, 0, 0, "00000001" "00000001"), kInvalidCode},
      {"ordinary PREFLEN 33", table_segment(0, 8, 1, 0, 1, "00100001" "0" "00000001" "00000001"), kPrefixTooLong},
      {"lower PREFLEN 33", table_segment(0, 8, 1, 0, 0, "00100001" "00000001"), kPrefixTooLong},
      {"upper PREFLEN 33", table_segment(0, 8, 1, 0, 0, "00000001" "00100001"), kPrefixTooLong},
      {"OOB PREFLEN 33", table_segment(1, 8, 1, 0, 0, "00000001" "00000010" "00100001"), kPrefixTooLong},
  };
  for (const Failure& f : failures) EXPECT_EQ(read_table_segment(f.data).error(), f.error) << f.what;
}

TEST(Jbig2HuffmanTable, TableSegmentLineCountLimit) {
  // 65,536 ordinary lines of two zero bits each are read; one more is refused.
  const std::string zeros(2 * 65537 + 2, '0');
  EXPECT_TRUE(read_table_segment(table_segment(0, 1, 1, 0, 65536, zeros)).has_value());
  EXPECT_EQ(read_table_segment(table_segment(0, 1, 1, 0, 65537, zeros)).error(), kInvalidCode);
}

TEST(Jbig2Error, MessagesAreFixed) {
  EXPECT_EQ(kEnd.text(), "unexpected end of input");
  EXPECT_EQ(kConflicting.text(), "conflicting Huffman codes");
  EXPECT_EQ(Jbig2Error::limit(LimitCode::TooMuchWork).text(), "a stream asks for too much decoding work");
  // Out-of-band values at the table level and inside symbol decoding read alike
  // but stay different errors.
  const Jbig2Error table_oob = Jbig2Error::huffman(HuffmanCode::UnexpectedOutOfBand);
  const Jbig2Error symbol_oob{ErrorCategory::SymbolError, 3};
  EXPECT_EQ(table_oob.text(), "unexpected out-of-band value");
  EXPECT_EQ(symbol_oob.text(), table_oob.text());
  EXPECT_NE(symbol_oob, table_oob);
}

}  // namespace
}  // namespace sarnitex::maldrin_jbig2
