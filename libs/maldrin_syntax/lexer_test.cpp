#include "maldrin_syntax/lexer.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "maldrin_syntax/content.hpp"

namespace sarnitex::maldrin_syntax {
namespace {

using support::Bytes;
using support::ByteView;

std::string hex(ByteView b) {
  static const char* kDigits = "0123456789abcdef";
  std::string s;
  for (std::uint8_t c : b) {
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

// One operation as text: operands, then the operator.
std::string describe(const ContentLexer& lexer) {
  std::string s;
  for (const ContentOperand& operand : lexer.operands()) {
    if (const auto* image = std::get_if<SyntaxInlineImage>(&operand)) {
      s += "image[" + hex(image->data) + "] ";
      continue;
    }
    const SyntaxObject& o = std::get<SyntaxObject>(operand);
    if (const auto* n = o.get_if<SyntaxNumber>())
      s += (n->is_integer() ? std::to_string(n->as_integer()) : std::to_string(n->as_real())) + " ";
    else if (const auto* name = o.get_if<SyntaxName>())
      s += "/" + std::string(name->str()) + " ";
    else if (const auto* str = o.get_if<SyntaxString>())
      s += "(" + std::string(str->str()) + ") ";
    else if (const auto* a = o.get_if<SyntaxArray>())
      s += "[" + std::string(support::as_chars(a->bytes())) + "] ";
    else
      s += "? ";
  }
  return s + std::string(lexer.op_str());
}

// Every operation of a final window.
std::vector<std::string> lex_all(std::string_view content) {
  ContentLexer lexer(support::as_bytes(content), true);
  std::vector<std::string> ops;
  while (maldrin_content_lexer(lexer)) ops.push_back(describe(lexer));
  return ops;
}

// The same content fed in windows of the given sizes.
std::vector<std::string> lex_windows(std::string_view content, std::vector<std::size_t> sizes) {
  std::size_t next = 0, i = 0;
  std::vector<std::string> ops;
  maldrin_for_each_content_operation(
      [&](Bytes& out, std::uint64_t) -> std::uint64_t {
        const std::size_t n = std::min(sizes[i++ % sizes.size()], content.size() - next);
        out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(next),
                   content.begin() + static_cast<std::ptrdiff_t>(next + n));
        next += n;
        return n;
      },
      1, [&](const ContentLexer& lexer) {
        ops.push_back(describe(lexer));
        return true;
      });
  return ops;
}

TEST(ContentLexer, TellsTheEndOfAWindowFromTheEndOfTheContent) {
  const std::string_view cm = "1 0 0 1 72 720 cm";
  ContentLexer open(support::as_bytes(cm), false);
  EXPECT_FALSE(maldrin_content_lexer(open));
  EXPECT_TRUE(open.incomplete());
  EXPECT_EQ(open.resume_point(), 0u);
  ContentLexer last(support::as_bytes(cm), true);
  ASSERT_TRUE(maldrin_content_lexer(last));
  EXPECT_EQ(describe(last), "1 0 0 1 72 720 cm");
  EXPECT_FALSE(maldrin_content_lexer(last));
  EXPECT_FALSE(last.incomplete());
  EXPECT_TRUE(last.ended());

  // A lone ">" at a window's end may be the first half of ">>".
  ContentLexer half(support::as_bytes("<< /A 1 >"), false);
  EXPECT_FALSE(maldrin_content_lexer(half));
  EXPECT_TRUE(half.incomplete());

  // A comment cut off by the window's end is read again from its start.
  const std::string_view commented = "q Q % a comment without its end";
  ContentLexer cut(support::as_bytes(commented), false);
  ASSERT_TRUE(maldrin_content_lexer(cut));
  ASSERT_TRUE(maldrin_content_lexer(cut));
  EXPECT_FALSE(maldrin_content_lexer(cut));
  EXPECT_TRUE(cut.incomplete());
  EXPECT_EQ(cut.resume_point(), 4u);
}

TEST(ContentLexer, OperandsAndRecovery) {
  std::string many;
  for (int i = 0; i < 300; ++i) many += std::to_string(i) + " ";
  auto ops = lex_all(many + "m");
  ASSERT_EQ(ops.size(), 1u);
  std::string expected;
  for (int i = 44; i < 300; ++i) expected += std::to_string(i) + " ";
  EXPECT_EQ(ops[0], expected + "m");

  EXPECT_EQ(lex_all("1 2 ) 3 4 l"), (std::vector<std::string>{"3 4 l"}));  // a stray ")" drops what came before
  EXPECT_EQ(lex_all("true false null"), (std::vector<std::string>{"true", "false", "null"}));
  EXPECT_EQ(lex_all("/A#2 /B 1 j"), (std::vector<std::string>{"/B 1 j"}));  // an unusable name is skipped
  EXPECT_EQ(lex_all("[1 (x)] 0 d (s) Tj <<>> BDC"),
            (std::vector<std::string>{"[1 (x)] 0 d", "(s) Tj", "? BDC"}));
  // An object start that is neither an object nor a keyword ends the content.
  EXPECT_EQ(lex_all("q <zz> Q").size(), 1u);
}

TEST(ContentLexer, InlineImagesWithKnownLength) {
  // Eight data bytes that contain "EI" themselves.
  const std::string content = std::string("BI /W 4 /H 2 /CS /G /BPC 8 ID ") + "EI EI\x01\x02\x03" + " EI Q";
  auto ops = lex_all(content);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0], "image[4549204549010203] BI");
  EXPECT_EQ(ops[1], "Q");
  // Not final and the data not all there: wait for more.
  ContentLexer wait(support::as_bytes(std::string_view(content).substr(0, 35)), false);
  EXPECT_FALSE(maldrin_content_lexer(wait));
  EXPECT_TRUE(wait.incomplete());
  // Both W 4 and Width 5: the length is open and the EI search decides.
  auto open = lex_all("BI /W 4 /Width 5 /H 1 /CS /G /BPC 8 ID abcd EI Q");
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0], "image[6162636420] BI");  // the whitespace before EI belongs to the data
}

TEST(ContentLexer, InlineImageEndFoundBySearch) {
  // Hexadecimal data whose first "EI" candidate is followed by bytes that
  // do not read as operations: the second candidate ends the image.
  const std::string content = "BI /W 2 /H 2 /CS /G /BPC 8 /F /AHx ID 00EI 1 2 3 ( EI 0 0 m 10 10 l S";
  auto ops = lex_all(content);
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[0], "image[30304549203120322033202820] BI");
  EXPECT_EQ(ops[1], "0 0 m");
  // No EI at all in a final window: BI without data, and lexing goes on in
  // the data.
  auto lost = lex_all("BI /W 2 /H 2 /F /AHx ID 1 2 re f");
  ASSERT_EQ(lost.size(), 3u);
  EXPECT_EQ(lost[0], "BI");
  EXPECT_EQ(lost[1], "1 2 re");  // only two numbers: an unknown operation for the interpreter
  EXPECT_EQ(lost[2], "f");
}

TEST(ContentLexer, AnyWindowSplitGivesTheSameOperations) {
  std::string content;
  std::mt19937 rng(5);
  for (int i = 0; i < 200; ++i) {
    content += "q 1 0 0 1 " + std::to_string(i) + " " + std::to_string(i * 2) + " cm % note " + std::to_string(i) + "\n";
    content += "BT /F1 12 Tf (Text \\) with escapes) Tj [(a) -20 (b)] TJ ET\n";
    if (i % 7 == 0) content += "BI /W 3 /H 1 /CS /RGB /BPC 8 ID \x01\x02\x03\x04\x05\x06\x07\x08\x09 EI\n";
    if (i % 11 == 0) content += "BI /W 1 /H 1 /F /AHx ID 0a0b0c EI\n";
    content += "<< /MCID " + std::to_string(i) + " >> BDC EMC Q\n";
  }
  const auto whole = lex_all(content);
  ASSERT_GT(whole.size(), 2000u);
  for (int round = 0; round < 30; ++round) {
    std::vector<std::size_t> sizes;
    for (int k = 0; k < 50; ++k) sizes.push_back(1 + rng() % (round < 10 ? 7 : 300));
    EXPECT_EQ(lex_windows(content, sizes), whole) << "round " << round;
  }
}

TEST(TypedOperations, PathOperatorsNeedTheirNumbers) {
  ContentLexer lenient(support::as_bytes("1 2 m /A 3 l 1 2 3 4 re BX"), true);
  auto m = read_typed_operation(lenient);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, ContentOperator::m);
  auto l = read_typed_operation(lenient);
  ASSERT_TRUE(l);
  EXPECT_FALSE(l->kind);  // unknown: a name where a number belongs
  EXPECT_EQ(l->name, "l");
  EXPECT_EQ(read_typed_operation(lenient)->kind, ContentOperator::re);
  EXPECT_EQ(read_typed_operation(lenient)->kind, ContentOperator::BX);
  EXPECT_FALSE(read_typed_operation(lenient));  // the end

  ContentLexer strict(support::as_bytes("/A 3 l"), true);
  strict.set_strict(true);
  EXPECT_FALSE(read_typed_operation(strict));
  ContentLexer unknown(support::as_bytes("foo"), true);
  auto u = read_typed_operation(unknown);
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->kind);
  EXPECT_EQ(u->name, "foo");
}

}  // namespace
}  // namespace sarnitex::maldrin_syntax
