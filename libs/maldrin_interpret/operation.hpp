#pragma once
// Content operations as the interpreter loop sees them: an operator chosen
// by a fixed tag with its operands checked for count and kind, or an
// unknown operation that keeps its operator's name.
#include <optional>
#include <span>
#include <string_view>

#include "maldrin_syntax/lexer.hpp"
#include "maldrin_syntax/object.hpp"
#include "maldrin_syntax/small_vec.hpp"

namespace sarnitex::maldrin_interpret {

using maldrin_syntax::ContentOperand;
using maldrin_syntax::ContentOperator;
using maldrin_syntax::SyntaxNumber;

// Numbers in the form they were written in, ten kept inline.
using OperandNumbers = maldrin_syntax::SmallVec<SyntaxNumber, 10>;

// One decoded operation. Names, strings, arrays and the other operands
// point into the lexer's operand list and live until the next operation is
// read; only the numbers are copied.
struct TypedOperation {
  // Absent for an unknown operation (or a known one whose operands do not
  // fit); `name` always holds the operator as written.
  std::optional<ContentOperator> op;
  std::string_view name;
  // Every numeric operand in order: the six of `cm`, the one of `w`, the
  // phase of `d`, the numbers of a colour operator, the size of `Tf`, ...
  OperandNumbers numbers;
  // The name operand: `ri`, `gs`, `m` of `Tf`, `CS`, `cs`, `sh`, `Do`,
  // `MP`, `DP`, `BMC`, `BDC`, and the pattern name of `SCN`/`scn`.
  const maldrin_syntax::SyntaxName* name_operand = nullptr;
  const maldrin_syntax::SyntaxString* string = nullptr;  // `Tj`, `'`, `"`
  const maldrin_syntax::SyntaxArray* array = nullptr;    // `d`, `TJ`
  // The second operand of `DP` and `BDC`, whatever its kind.
  const ContentOperand* properties = nullptr;
  const maldrin_syntax::SyntaxInlineImage* image = nullptr;  // `BI`

  bool unknown() const { return !op.has_value(); }
  double number(std::size_t i) const { return numbers[i].as_f64(); }
};

// Decodes the operation the lexer has just read. In probe mode (the
// lexer's strict flag) a path operator whose operands do not fit ends the
// content: nothing is returned.
std::optional<TypedOperation> decode_operation(const maldrin_syntax::ContentLexer& lexer);

// The next operation of the lexer's window, decoded; nothing when the
// window holds no further operation (the lexer tells the content's end from
// an unfinished window) or, in probe mode, at a malformed path operator.
std::optional<TypedOperation> read_typed_operation(maldrin_syntax::ContentLexer& lexer);

// The operands of `SC` and `sc`: every one a number, the list possibly
// empty; nothing when any operand is of another kind.
std::optional<OperandNumbers> operand_numbers(std::span<const ContentOperand> operands);

// The next element of an array operand, references followed for at most 33
// steps; nothing at the array's end (the reader then marks itself at the
// end) and for an element that cannot be read.
std::optional<maldrin_syntax::SyntaxObject> array_next_object(maldrin_syntax::SyntaxArrayIter& reader);

}  // namespace sarnitex::maldrin_interpret
