#include "maldrin_interpret/operation.hpp"

#include <array>
#include <cstdint>
#include <variant>

#include "maldrin_syntax/resolve.hpp"

namespace sarnitex::maldrin_interpret {

using maldrin_syntax::ContentLexer;
using maldrin_syntax::SyntaxArray;
using maldrin_syntax::SyntaxInlineImage;
using maldrin_syntax::SyntaxName;
using maldrin_syntax::SyntaxObject;
using maldrin_syntax::SyntaxString;

namespace {

// An operator name of one to three bytes packed with its length, so a name
// is matched by comparing one word.
constexpr std::uint32_t pack(std::string_view s) {
  std::uint32_t key = static_cast<std::uint32_t>(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) key |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[i])) << (8 * (i + 1));
  return key;
}

struct OperatorInfo {
  std::uint32_t key;
  // Operand kinds, last operand last: n number, s string, m name, a array,
  // * any kind, i inline image, c colour numbers, p colour numbers with a
  // pattern name.
  std::string_view operands;
};

constexpr std::array<OperatorInfo, 71> kOperators = {{
    {pack("BX"), ""},     {pack("EX"), ""},       {pack("q"), ""},      {pack("Q"), ""},
    {pack("cm"), "nnnnnn"}, {pack("w"), "n"},     {pack("J"), "n"},     {pack("j"), "n"},
    {pack("M"), "n"},     {pack("d"), "an"},      {pack("ri"), "m"},    {pack("i"), "n"},
    {pack("gs"), "m"},    {pack("m"), "nn"},      {pack("l"), "nn"},    {pack("c"), "nnnnnn"},
    {pack("v"), "nnnn"},  {pack("y"), "nnnn"},    {pack("h"), ""},      {pack("re"), "nnnn"},
    {pack("S"), ""},      {pack("s"), ""},        {pack("f"), ""},      {pack("F"), ""},
    {pack("f*"), ""},     {pack("B"), ""},        {pack("B*"), ""},     {pack("b"), ""},
    {pack("b*"), ""},     {pack("n"), ""},        {pack("W"), ""},      {pack("W*"), ""},
    {pack("CS"), "m"},    {pack("cs"), "m"},      {pack("SC"), "c"},    {pack("SCN"), "p"},
    {pack("sc"), "c"},    {pack("scn"), "p"},     {pack("G"), "n"},     {pack("g"), "n"},
    {pack("RG"), "nnn"},  {pack("rg"), "nnn"},    {pack("K"), "nnnn"},  {pack("k"), "nnnn"},
    {pack("sh"), "m"},    {pack("Do"), "m"},      {pack("BI"), "i"},    {pack("Tc"), "n"},
    {pack("Tw"), "n"},    {pack("Tz"), "n"},      {pack("TL"), "n"},    {pack("Tf"), "mn"},
    {pack("Tr"), "n"},    {pack("Ts"), "n"},      {pack("BT"), ""},     {pack("ET"), ""},
    {pack("Td"), "nn"},   {pack("TD"), "nn"},     {pack("Tm"), "nnnnnn"}, {pack("T*"), ""},
    {pack("Tj"), "s"},    {pack("'"), "s"},       {pack("\""), "nns"},  {pack("TJ"), "a"},
    {pack("d0"), "nn"},   {pack("d1"), "nnnnnn"}, {pack("MP"), "m"},    {pack("DP"), "m*"},
    {pack("BMC"), "m"},   {pack("BDC"), "m*"},    {pack("EMC"), ""},
}};

std::optional<ContentOperator> match_operator(std::string_view name) {
  if (name.empty() || name.size() > 3) return std::nullopt;
  const std::uint32_t key = pack(name);
  for (std::size_t i = 0; i < kOperators.size(); ++i)
    if (kOperators[i].key == key) return static_cast<ContentOperator>(i);
  return std::nullopt;
}

const SyntaxObject* object_of(const ContentOperand& operand) { return std::get_if<SyntaxObject>(&operand); }

template <class T>
const T* operand_as(const ContentOperand& operand) {
  const SyntaxObject* object = object_of(operand);
  return object ? object->get_if<T>() : nullptr;
}

bool is_path_operator(ContentOperator op) {
  switch (op) {
    case ContentOperator::m:
    case ContentOperator::l:
    case ContentOperator::c:
    case ContentOperator::v:
    case ContentOperator::y:
    case ContentOperator::h:
    case ContentOperator::re: return true;
    default: return false;
  }
}

// Fills `typed` from the operands; false when they do not fit.
bool fill_operands(TypedOperation& typed, std::string_view kinds, std::span<const ContentOperand> operands) {
  if (kinds == "c") {
    auto numbers = operand_numbers(operands);
    if (!numbers) return false;
    typed.numbers = std::move(*numbers);
    return true;
  }
  if (kinds == "p") {
    // Numbers in order and the last name, the rule of the syntax layer's
    // colour-operand reader, read in place so nothing is copied.
    for (const ContentOperand& operand : operands) {
      if (const SyntaxNumber* number = operand_as<SyntaxNumber>(operand))
        typed.numbers.push_back(*number);
      else if (const SyntaxName* name = operand_as<SyntaxName>(operand))
        typed.name_operand = name;
      else
        return false;
    }
    return true;
  }
  if (operands.size() < kinds.size()) return false;
  const std::span<const ContentOperand> used = operands.subspan(operands.size() - kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const ContentOperand& operand = used[i];
    switch (kinds[i]) {
      case 'n': {
        const SyntaxNumber* number = operand_as<SyntaxNumber>(operand);
        if (!number) return false;
        typed.numbers.push_back(*number);
        break;
      }
      case 'm':
        typed.name_operand = operand_as<SyntaxName>(operand);
        if (!typed.name_operand) return false;
        break;
      case 's':
        typed.string = operand_as<SyntaxString>(operand);
        if (!typed.string) return false;
        break;
      case 'a':
        typed.array = operand_as<SyntaxArray>(operand);
        if (!typed.array) return false;
        break;
      case '*': typed.properties = &operand; break;
      case 'i':
        typed.image = std::get_if<SyntaxInlineImage>(&operand);
        if (!typed.image) return false;
        break;
      default: return false;
    }
  }
  return true;
}

}  // namespace

std::optional<OperandNumbers> operand_numbers(std::span<const ContentOperand> operands) {
  OperandNumbers numbers;
  for (const ContentOperand& operand : operands) {
    const SyntaxNumber* number = operand_as<SyntaxNumber>(operand);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  return numbers;
}

std::optional<TypedOperation> decode_operation(const ContentLexer& lexer) {
  TypedOperation typed;
  typed.name = lexer.op_str();
  const std::optional<ContentOperator> op = match_operator(typed.name);
  if (!op) return typed;
  if (fill_operands(typed, kOperators[static_cast<std::size_t>(*op)].operands, lexer.operands())) {
    typed.op = op;
    return typed;
  }
  if (lexer.strict() && is_path_operator(*op)) return std::nullopt;
  TypedOperation unknown;
  unknown.name = typed.name;
  return unknown;
}

std::optional<TypedOperation> read_typed_operation(ContentLexer& lexer) {
  if (!maldrin_syntax::maldrin_content_lexer(lexer)) return std::nullopt;
  return decode_operation(lexer);
}

std::optional<SyntaxObject> array_next_object(maldrin_syntax::SyntaxArrayIter& reader) {
  return reader.next<SyntaxObject>();
}

}  // namespace sarnitex::maldrin_interpret
