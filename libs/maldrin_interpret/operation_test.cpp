#include "maldrin_interpret/operation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "maldrin_interpret/test_util.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

namespace ms = maldrin_syntax;
using Op = ContentOperator;

// Every operation of a whole content, written back as text: the operator
// (or "?name" when unknown) followed by its typed operands.
std::string numbers_text(const TypedOperation& t) {
  std::string out;
  for (const SyntaxNumber& n : t.numbers)
    out += n.is_integer() ? " i" + std::to_string(n.as_integer()) : " r" + std::to_string(n.as_real());
  return out;
}

std::vector<std::string> decode_all(std::string_view content, bool probe = false) {
  ms::ContentLexer lexer(support::as_bytes(content), true);
  lexer.set_strict(probe);
  std::vector<std::string> out;
  while (auto t = maldrin_interpret::read_typed_operation(lexer)) {
    std::string line = t->unknown() ? "?" + std::string(t->name) : std::string(t->name);
    line += numbers_text(*t);
    if (t->name_operand) line += " /" + std::string(t->name_operand->str());
    if (t->string) line += " (" + std::string(t->string->str()) + ")";
    if (t->array) line += " [..]";
    if (t->properties) line += " props" + std::to_string(static_cast<int>(std::get<ms::SyntaxObject>(*t->properties).kind()));
    if (t->image) line += " image";
    out.push_back(line);
  }
  return out;
}

TEST(TypedOperation, OperandRules) {
  struct Case {
    std::string_view content;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      // Surplus operands in front are dropped; too few or a wrong kind is unknown.
      {"1 2 3 m", {"m i2 i3"}},
      {"5 m", {"?m"}},
      {"/X 5 m", {"?m"}},
      // Numbers keep the form they were written in.
      {"0.5 g 1 g", {"g r0.500000", "g i1"}},
      // Colour lists: empty, pattern only, last name kept, no strings.
      {"sc", {"sc"}},
      {"/P0 scn", {"scn /P0"}},
      {"0.1 /P0 0.2 /P1 scn", {"scn r0.100000 r0.200000 /P1"}},
      {"(x) 1 sc", {"?sc"}},
      {"/P0 SC", {"?SC"}},
      {"1 2 3 4 5 6 7 8 9 10 11 SC", {"SC i1 i2 i3 i4 i5 i6 i7 i8 i9 i10 i11"}},
      // The second operand of BDC and DP is passed on whatever its kind.
      {"/OC /MC0 BDC /Span << /ActualText (a) >> BDC /X 5 DP", {"BDC /OC props4", "BDC /Span props5", "DP /X props2"}},
      {"5 /X BDC", {"?BDC"}},
      // Operators without a use of their own are still recognised.
      {"BX EX 1 2 d0 1 2 3 4 5 6 d1", {"BX", "EX", "d0 i1 i2", "d1 i1 i2 i3 i4 i5 i6"}},
      // Four-byte names are unknown; case matters.
      {"(a) TJxx (b) Tj [(c)] TJ (d) tj", {"?TJxx", "Tj (b)", "TJ [..]", "?tj"}},
      {"/F1 12 Tf 1 2 (s) \" (t) '", {"Tf i12 /F1", "\" i1 i2 (s)", "' (t)"}},
      {"[1 2] 0 d [] d", {"d i0 [..]", "?d"}},
      {"12 Tf /F1 Tf", {"?Tf", "?Tf"}},
      {"1 0 0 1 5 6 cm 1 0 0 cm", {"cm i1 i0 i0 i1 i5 i6", "?cm"}},
      {"BI /W 1 /H 1 /BPC 1 /IM true ID \x80 EI Q", {"BI image", "Q"}},
      {"/GS0 gs 5 gs /Sh0 sh /Im0 Do /Perceptual ri", {"gs /GS0", "?gs", "sh /Sh0", "Do /Im0", "ri /Perceptual"}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_all(c.content), c.expected) << c.content;
}

TEST(TypedOperation, EveryOperatorByName) {
  // Each tag's name decodes to that tag when its operands fit.
  const std::vector<std::pair<std::string_view, Op>> ops = {
      {"q", Op::q},     {"Q", Op::Q},       {"h", Op::h},     {"S", Op::S},     {"s", Op::s},
      {"f", Op::f},     {"F", Op::F},       {"f*", Op::f_star}, {"B", Op::B},   {"B*", Op::B_star},
      {"b", Op::b},     {"b*", Op::b_star}, {"n", Op::n},     {"W", Op::W},     {"W*", Op::W_star},
      {"BT", Op::BT},   {"ET", Op::ET},     {"T*", Op::T_star}, {"EMC", Op::EMC}, {"BX", Op::BX}};
  for (const auto& [name, op] : ops) {
    ms::ContentLexer lexer(support::as_bytes(name), true);
    auto t = maldrin_interpret::read_typed_operation(lexer);
    ASSERT_TRUE(t) << name;
    EXPECT_EQ(t->op, op) << name;
  }
}

TEST(TypedOperation, ProbeModeEndsAtMalformedPathOperator) {
  EXPECT_EQ(decode_all("1 m 2 w", false), (std::vector<std::string>{"?m", "w i2"}));
  EXPECT_EQ(decode_all("1 m 2 w", true), std::vector<std::string>{});
  EXPECT_EQ(decode_all("/X w 1 2 re 3 w", true), (std::vector<std::string>{"?w"}));
}

TEST(TypedOperation, OperandNumbers) {
  ms::ContentLexer lexer(support::as_bytes(std::string_view("1 2.5 (x) sc")), true);
  ASSERT_TRUE(ms::maldrin_content_lexer(lexer));
  EXPECT_FALSE(operand_numbers(lexer.operands()));
  const auto first_two = operand_numbers(std::span(lexer.operands()).first(2));
  ASSERT_TRUE(first_two);
  ASSERT_EQ(first_two->size(), 2u);
  EXPECT_TRUE((*first_two)[0].is_integer());
  EXPECT_TRUE((*first_two)[1].is_real());
  EXPECT_TRUE(operand_numbers({}).has_value());
}

TEST(TypedOperation, ArrayElementsFollowReferences) {
  testing::Objects objects;
  objects.add(1, "7");
  // A chain of 40 references: longer than the 33 followed.
  for (std::uint32_t n = 10; n < 50; ++n) objects.add(n, std::to_string(n + 1) + " 0 R");
  objects.add(50, "9");
  objects.add(60, "61 0 R");
  objects.add(61, "3.5");
  const ms::SyntaxObject array = objects.parse("[ 1 0 R % a comment\n 60 0 R (s) ]");
  ASSERT_TRUE(array.get_if<ms::SyntaxArray>());
  ms::SyntaxArrayIter reader = array.get_if<ms::SyntaxArray>()->iter();
  auto first = array_next_object(reader);
  ASSERT_TRUE(first && first->get_if<SyntaxNumber>());
  EXPECT_EQ(first->get_if<SyntaxNumber>()->as_integer(), 7);
  auto second = array_next_object(reader);
  ASSERT_TRUE(second && second->get_if<SyntaxNumber>());
  EXPECT_EQ(second->get_if<SyntaxNumber>()->as_real(), 3.5);
  auto third = array_next_object(reader);
  ASSERT_TRUE(third && third->get_if<ms::SyntaxString>());
  EXPECT_FALSE(array_next_object(reader));
  EXPECT_TRUE(reader.reader().at_end);

  const ms::SyntaxObject long_chain = objects.parse("[ 10 0 R 1 0 R ]");
  ms::SyntaxArrayIter chain = long_chain.get_if<ms::SyntaxArray>()->iter();
  EXPECT_FALSE(array_next_object(chain));
  EXPECT_FALSE(chain.reader().at_end);

  const ms::SyntaxObject missing = objects.parse("[ 99 0 R ]");
  ms::SyntaxArrayIter gone = missing.get_if<ms::SyntaxArray>()->iter();
  EXPECT_FALSE(array_next_object(gone));

  const ms::SyntaxObject broken = objects.parse("[ 1 /a#zz 2 ]");
  ASSERT_TRUE(broken.get_if<ms::SyntaxArray>());
  ms::SyntaxArrayIter bad = broken.get_if<ms::SyntaxArray>()->iter();
  EXPECT_TRUE(array_next_object(bad));
  EXPECT_FALSE(array_next_object(bad));
  EXPECT_FALSE(bad.reader().at_end);
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
