#pragma once
// PostScript calculator functions: a program of numbers, operators and
// blocks for "if" and "ifelse", parsed once into a list of operations and
// run on a fixed operand stack of 64 values for every evaluation.
#include <array>
#include <cstdint>
#include <optional>

#include "maldrin_interpret/function.hpp"
#include "maldrin_syntax/reader.hpp"

namespace sarnitex::maldrin_interpret {

enum class PsOpKind : std::uint8_t {
  Number,
  Abs, Add, Atan, Ceiling, Cos, Cvi, Cvr, Div, Exp, Floor, Idiv, Ln, Log, Mod, Mul, Neg, Round, Sin, Sqrt, Sub,
  Truncate,
  And, Bitshift, Eq, False, Ge, Gt, Le, Lt, Ne, Not, Or, True, Xor,
  If, IfElse,
  Copy, Dup, Exch, Index, Pop, Roll,
};

struct PsOp {
  PsOpKind kind = PsOpKind::Number;
  // Number: an integer token that fits 64 bits, else a double.
  bool integer = true;
  std::int64_t int_value = 0;
  double real_value = 0;
  // If: `then_block`; IfElse: `then_block` when true, `else_block` otherwise.
  PsBlock then_block;
  PsBlock else_block;
};

struct PsValue {
  bool is_bool = false;
  bool boolean = false;
  float number = 0;
};

struct PsOperandStack {
  static constexpr std::size_t kCapacity = 64;
  std::array<PsValue, kCapacity> values{};
  std::size_t count = 0;
};

inline constexpr std::uint32_t kPsBudget = 10000;
inline constexpr std::uint32_t kPsMaxDepth = 63;

std::optional<PostScriptFunction> parse_postscript_function(const ms::SyntaxStream& stream);
// The program of a PostScript function from its bytes (the outermost block).
std::optional<PsBlock> parse_postscript_program(support::ByteView program);
std::optional<PsBlock> type4_function_parse(ms::SyntaxReader& reader, std::uint32_t& budget, std::uint32_t depth);
bool type4_function_eval(const PsBlock& block, PsOperandStack& stack, std::uint32_t& budget, std::uint32_t depth);
std::optional<FunctionValues> eval_postscript(const PostScriptFunction& f, const FunctionValues& inputs);

}  // namespace sarnitex::maldrin_interpret
