#pragma once
// The content lexer: content-stream bytes split into operations (an
// operator with the operands before it), a window at a time. It tells the
// end of the content from the end of a window (where it asks for more),
// reads inline images itself (finding the closing EI inside binary data
// when the length cannot be computed), and steps over stray tokens.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "maldrin_syntax/dict.hpp"
#include "maldrin_syntax/object.hpp"
#include "maldrin_syntax/reader.hpp"
#include "maldrin_syntax/small_vec.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_syntax {

// An inline image: its dictionary (read up to ID) and its data, a view
// into the window.
struct SyntaxInlineImage {
  SyntaxDict dict;
  support::ByteView data;
};

using ContentOperand = std::variant<SyntaxObject, SyntaxInlineImage>;

inline constexpr std::size_t kMaxOperands = 256;

class ContentLexer {
 public:
  ContentLexer() = default;
  ContentLexer(support::ByteView window, bool final) { reset(window, final); }

  // A new window (the caller kept the bytes from the resume point and
  // appended more); lexing starts at its first byte.
  void reset(support::ByteView window, bool final);

  support::ByteView window() const { return reader_.data; }
  std::uint64_t position() const { return reader_.pos; }
  void set_position(std::uint64_t pos) { reader_.pos = pos; }
  std::uint64_t resume_point() const { return resume_; }

  bool end_reached() const { return reader_.at_end; }
  bool incomplete() const { return incomplete_; }
  // The last call met the end of a final window: the content is finished.
  bool ended() const { return ended_; }
  bool final() const { return final_; }
  bool strict() const { return strict_; }
  void set_final(bool f) { final_ = f; }
  void set_strict(bool s) { strict_ = s; }

  // The operation read by the last successful call.
  const SmallBytes& op() const { return operator_; }
  std::string_view op_str() const { return as_string_view(operator_); }
  const std::vector<ContentOperand>& operands() const { return operands_; }

 private:
  friend bool maldrin_content_lexer(ContentLexer& lexer);
  friend void maldrin_push_operand(ContentLexer& lexer, ContentOperand operand);
  friend void maldrin_finish_operands(ContentLexer& lexer);

  bool lex();
  bool inline_image();
  void skip_whitespace_and_comments();
  void clear_operands();

  SyntaxReader reader_;
  std::uint64_t resume_ = 0;
  std::vector<ContentOperand> operands_;
  std::size_t ring_ = 0;
  bool overflow_ = false;
  SmallBytes operator_;
  std::uint64_t operation_start_ = 0;
  bool strict_ = false;
  bool final_ = false;
  bool incomplete_ = false;
  // The last call found the end of a final window before any operation.
  bool ended_ = false;
};

// The next operation (true), or none: the window is used up (end reached;
// with final set the content is finished), the window ended inside an
// operation (incomplete), or an unrecoverable token.
bool maldrin_content_lexer(ContentLexer& lexer);
void maldrin_push_operand(ContentLexer& lexer, ContentOperand operand);
void maldrin_finish_operands(ContentLexer& lexer);
// Skips a name, a run of regular characters or one delimiter, then
// whitespace and comments; whether the position moved.
bool maldrin_skip_bad_token(SyntaxReader& reader);

// Inline image length: the data's length and how many bytes the image
// takes up to and including EI; to wait for more data; or open (search for
// EI).
struct InlineImageLength {
  enum class Kind : std::uint8_t { Found, Wait, Open };
  Kind kind = Kind::Open;
  std::uint64_t length = 0;
  std::uint64_t through_ei = 0;
};
InlineImageLength maldrin_inline_image_length(const SyntaxDict& dict, support::ByteView window,
                                              std::uint64_t data_start, std::uint64_t used_before, bool final);

// The operators of the content interpreter, in its order of operation
// kinds.
enum class ContentOperator : std::uint8_t {
  BX, EX, q, Q, cm, w, J, j, M, d, ri, i, gs, m, l, c, v, y, h, re, S, s, f, F, f_star, B, B_star, b, b_star, n,
  W, W_star, CS, cs, SC, SCN, sc, scn, G, g, RG, rg, K, k, sh, Do, BI, Tc, Tw, Tz, TL, Tf, Tr, Ts, BT, ET, Td, TD,
  Tm, T_star, Tj, Quote, DoubleQuote, TJ, d0, d1, MP, DP, BMC, BDC, EMC,
};

std::optional<ContentOperator> maldrin_content_operator(std::string_view name);

// What the typed-operation reader makes of the next operation: a typed
// operation, an unknown operation (an unmatched operator, or an operator
// with wrong operands) keeping its name, or a failure.
struct TypedOperation {
  std::optional<ContentOperator> kind;  // absent: unknown operation
  std::string name;
};

std::optional<TypedOperation> read_typed_operation(ContentLexer& lexer);

}  // namespace sarnitex::maldrin_syntax
