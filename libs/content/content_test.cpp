#include "content/content.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace sarnitex::content {
namespace {

using namespace std::string_literals;

ParsedContent parse(std::string_view s, std::span<const std::size_t> ends = {}) {
  return parse_content(support::as_bytes(s), ends);
}

std::vector<std::string> operators(const ParsedContent& p) {
  std::vector<std::string> out;
  for (const auto& op : p.operations) out.push_back(op.operator_);
  return out;
}

std::string encode(const std::vector<Operation>& ops) {
  const Bytes b = encode_operations(ops);
  return std::string(b.begin(), b.end());
}

TEST(ContentTokenizer, OperatorsOperandsAndOffsets) {
  const auto p = parse("q 1 0 0 1 10 20 cm Q");
  ASSERT_EQ(operators(p), (std::vector<std::string>{"q", "cm", "Q"}));
  EXPECT_TRUE(p.operations[0].operands.empty());
  const Operation& cm = p.operations[1];
  ASSERT_EQ(cm.operands.size(), 6u);
  for (const auto& o : cm.operands) EXPECT_EQ(o.type(), cos::Object::Type::Integer);
  EXPECT_EQ(cm.operands[5].as_integer(), 20);
  EXPECT_EQ(cm.start, 2u);
  EXPECT_EQ(cm.end, 18u);
  EXPECT_EQ(p.skipped, 0u);

  const auto refs = parse("12 0 R Do /Im1 Do [(a) 2 (b)] TJ << /MCID 3 >> BDC true false null d0");
  ASSERT_EQ(operators(refs), (std::vector<std::string>{"Do", "Do", "TJ", "BDC", "d0"}));
  ASSERT_EQ(refs.operations[0].operands.size(), 1u);
  EXPECT_EQ(refs.operations[0].operands[0].as_reference(), (cos::ObjectId{12, 0}));
  EXPECT_TRUE(refs.operations[1].operands[0].is_name("Im1"));
  EXPECT_EQ(refs.operations[2].operands[0].type(), cos::Object::Type::Array);
  EXPECT_EQ(refs.operations[3].operands[0].type(), cos::Object::Type::Dictionary);
  EXPECT_EQ(refs.operations[4].operands.size(), 3u);
  EXPECT_EQ(refs.skipped, 0u);
}

TEST(ContentTokenizer, DamageIsSkippedAndCounted) {
  struct Case {
    std::string content;
    std::vector<std::string> ops;
    std::uint64_t skipped;
  };
  const Case cases[] = {
      {"q ) Q } w", {"q", "Q", "w"}, 2},
      {"q 1 2", {"q"}, 2},  // operands without an operator
      {"1-2 w", {"w"}, 1},  // one byte skipped, then -2 is an operand
      {"1" + std::string(70, '-') + " w", {"w"}, 71},  // a long bad number goes whole
      {"q (abc Tj\nQ", {"q"}, 9},  // an unterminated string swallows the rest
      {"<< /A 1 w", {"w"}, 2},     // "<<" and "<" skipped a byte each, then /A and 1 are operands
      // An array left open past 64 bytes goes whole, up to where its parse failed.
      {"q [" + std::string(100, '1') + " TJ Q", {"q", "Q"}, 104},
  };
  for (const auto& c : cases) {
    const auto p = parse(c.content);
    EXPECT_EQ(operators(p), c.ops) << c.content;
    EXPECT_EQ(p.skipped, c.skipped) << c.content;
  }
  const auto bad = parse("1-2 w");
  ASSERT_EQ(bad.operations[0].operands.size(), 1u);
  EXPECT_EQ(bad.operations[0].operands[0].as_integer(), -2);
}

// Arrays and dictionaries that never close are parsed once, not once from
// each of their opening bytes.
TEST(ContentTokenizer, UnclosedOperandsAreParsedOnce) {
  const auto repeat = [](std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  const std::size_t n = 1000;
  const std::string cases[] = {
      std::string(n, '['),
      repeat("<<", n),
      repeat("[ ", n) + "TJ",
      std::string(n, '[') + "]",
      repeat("<< /A [", n),
  };
  for (const std::string& c : cases) {
    TokenizerState state(support::as_bytes(c), {});
    std::size_t operations = 0;
    while (next_operation(state)) ++operations;
    EXPECT_EQ(operations, 0u) << c.substr(0, 8);
    EXPECT_EQ(state.skipped, c.size()) << c.substr(0, 8);
    EXPECT_LE(state.operand_bytes_examined, c.size()) << c.substr(0, 8);
  }
  // Ordinary content is gone over once.
  const std::string ordinary = "q 1 0 0 1 10 20 cm [(a) 2 (b)] TJ << /MCID 3 >> BDC 12 0 R Do Q";
  TokenizerState state(support::as_bytes(ordinary), {});
  while (next_operation(state)) {
  }
  EXPECT_EQ(state.skipped, 0u);
  EXPECT_LE(state.operand_bytes_examined, ordinary.size());
}

TEST(ContentTokenizer, InlineImages) {
  const std::string content = "q 7 BI /W 2 /H 1 /CS /G /BPC 8 ID \x01\x02 EI Q BI 1 ID x EI n";
  const auto p = parse(content);
  ASSERT_EQ(operators(p), (std::vector<std::string>{"q", "BI", "Q", "n"}));
  const Operation& bi = p.operations[1];
  EXPECT_TRUE(bi.operands.empty());  // the 7 before BI is dropped, not counted
  ASSERT_TRUE(bi.inline_image);
  EXPECT_EQ(bi.inline_image->data, (Bytes{1, 2}));
  EXPECT_EQ(bi.start, 2u);
  EXPECT_EQ(content.substr(bi.end, 2), " Q");
  // The second image's dictionary fails: its bytes are skipped and it
  // counts as repaired.
  EXPECT_EQ(p.skipped, std::string("BI 1 ID x EI").size());
  EXPECT_EQ(p.repaired_inline_images, 1u);
}

TEST(ContentTokenizer, CommentAcrossJoinedStreams) {
  // Stream 0 "q % note" ends in a comment without a line end; it swallows
  // stream 1 up to its first line end.
  const std::string joined = "q % note 1 w\nQ  BT ET ";
  const std::vector<std::size_t> ends = {9, 16, 22};
  const auto p = parse(joined, ends);
  EXPECT_EQ(operators(p), (std::vector<std::string>{"q", "Q", "BT", "ET"}));
  ASSERT_EQ(p.stream_flags.size(), 3u);
  EXPECT_EQ(p.stream_flags[0], (StreamFlags{false, true}));
  EXPECT_EQ(p.stream_flags[1], (StreamFlags{true, false}));
  EXPECT_EQ(p.stream_flags[2], (StreamFlags{false, false}));

  // A comment that ends inside its own stream sets nothing.
  const auto q = parse("q % note\n Q ", std::vector<std::size_t>{10, 13});
  EXPECT_EQ(q.stream_flags, (std::vector<StreamFlags>{{false, false}, {false, false}}));

  JoinedContent jc{support::to_bytes(joined), ends};
  EXPECT_EQ(stream_flags(parse(joined), jc).size(), 3u);
  EXPECT_EQ(stream_index_at(jc, 0), 0u);
  EXPECT_EQ(stream_index_at(jc, 9), 1u);
  EXPECT_EQ(stream_index_at(jc, 100), 2u);
  EXPECT_EQ(stream_index_at(JoinedContent{}, 5), 0u);
  EXPECT_EQ(operation_streams(jc, p.operations[1]), (std::pair<std::size_t, std::size_t>{1, 1}));
  EXPECT_EQ(operation_streams(jc, Operation::make("q", {})), (std::pair<std::size_t, std::size_t>{0, 0}));
}

TEST(ContentWriter, OperationsAndInlineImages) {
  EXPECT_EQ(encode({Operation::make("cm", {1, 0, 0, 1, 10, 20}), Operation::make("Q", {})}), "1 0 0 1 10 20 cm\nQ\n");
  Operation bi = Operation::make("BI", {});
  bi.inline_image = InlineImage{};
  bi.inline_image->dictionary.set("W", 2);
  bi.inline_image->dictionary.set("CS", cos::Object::name("G"));
  bi.inline_image->data = {'E', 'I', 0};
  EXPECT_EQ(encode({bi}), "BI /W 2 /CS /G ID EI\0\nEI\n"s);
}

TEST(ContentWriter, RoundTripKeepsEveryOperation) {
  const std::string content =
      "q 0.5 0 0 -2.25 10 20 cm /GS0 gs BT /F1 12 Tf (a\\(b\\)) Tj [(x) -120 <00ff>] TJ ET "
      "/OC /MC0 BDC EMC BI /W 4 /H 1 /CS /RGB /BPC 8 ID " + std::string(12, '\xee') + " EI "
      "/Im0 Do 1 0 0 RG 0 0 m 10 10 l S Q";
  const auto first = parse(content);
  ASSERT_EQ(first.skipped, 0u);
  const std::string written = encode(first.operations);
  const auto second = parse(written);
  ASSERT_EQ(second.skipped, 0u);
  ASSERT_EQ(second.operations.size(), first.operations.size());
  for (std::size_t i = 0; i < first.operations.size(); ++i) {
    const Operation& a = first.operations[i];
    const Operation& b = second.operations[i];
    EXPECT_EQ(a.operator_, b.operator_) << i;
    ASSERT_EQ(a.operands.size(), b.operands.size()) << i;
    for (std::size_t k = 0; k < a.operands.size(); ++k) EXPECT_TRUE(a.operands[k].eq(b.operands[k])) << i;
    ASSERT_EQ(a.inline_image.has_value(), b.inline_image.has_value()) << i;
    if (a.inline_image) {
      EXPECT_TRUE(a.inline_image->dictionary.eq(b.inline_image->dictionary));
      EXPECT_EQ(a.inline_image->data, b.inline_image->data);
    }
  }
  EXPECT_EQ(encode(second.operations), written);
}

TEST(ContentMatrix, OperandsInverseAndRectangles) {
  EXPECT_FALSE(Matrix::from_operands(std::vector<cos::Object>{1, 0, 0, 1, 0}));
  EXPECT_FALSE(Matrix::from_operands(std::vector<cos::Object>{1, 0, 0, 1, 0, cos::Object::name("x")}));
  EXPECT_EQ(Matrix::from_operands(std::vector<cos::Object>{2, 0.5, 0, 1, 0, -3}), (Matrix{2, 0.5, 0, 1, 0, -3}));

  EXPECT_EQ((Matrix{2, 0, 0, 2, 10, 10}).inverse(), (Matrix{0.5, 0, 0, 0.5, -5, -5}));
  EXPECT_FALSE((Matrix{1, 2, 2, 4, 0, 0}).inverse());
  EXPECT_FALSE((Matrix{1e-200, 0, 0, 1e-200, 0, 0}).inverse());  // det underflows to 0
  EXPECT_FALSE((Matrix{1e200, 0, 0, 1e200, 0, 0}).inverse());    // det overflows
  EXPECT_FALSE((Matrix{1e-160, 0, 0, 1e-160, 1e200, 0}).inverse());  // finite det, infinite result

  const auto r = (Matrix{0, 1, -1, 0, 0, 0}).transform_rect({0, 0, 10, 20});
  EXPECT_EQ(r, (std::array<double, 4>{-20, 0, 0, 10}));
}

}  // namespace
}  // namespace sarnitex::content
