#pragma once
// The content-stream tokenizer: page content split into operations (an
// operator with its operands, or an inline image) and written back; the
// stream bookkeeping of joined content; the matrix of cm and Tm.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "content/inline_image.hpp"
#include "cos/object.hpp"
#include "cos/parser.hpp"
#include "support/bytes.hpp"

namespace sarnitex::content {

struct Operation {
  // The operator's bytes: any run of regular bytes is an operator.
  cos::ByteString operator_;
  std::vector<cos::Object> operands;
  // The image of a BI operation (which has no operands).
  std::optional<InlineImage> inline_image;
  // Offsets in the parsed bytes: the first operand (or the operator) and
  // just after the operator (after EI for an inline image); 0 and 0 for
  // operations built in memory.
  std::size_t start = 0;
  std::size_t end = 0;

  // An operation built in memory: a copy of the operator, the operands, no
  // inline image.
  static Operation make(std::string_view operator_text, std::vector<cos::Object> operands);
};

// Per stream of joined content: (begins inside a comment that started in
// an earlier stream, a comment running to the stream's end continues into
// the next one).
using StreamFlags = std::pair<bool, bool>;

struct ParsedContent {
  std::vector<Operation> operations;
  std::vector<StreamFlags> stream_flags;
  // Bytes skipped plus operands left without an operator at the end.
  std::uint64_t skipped = 0;
  std::uint64_t repaired_inline_images = 0;
};

// A page's content streams joined in order with one space after each
// stream's bytes; `stream_ends` holds, per stream, the offset just after
// its space.
struct JoinedContent {
  Bytes bytes;
  std::vector<std::size_t> stream_ends;
};

// The tokenizer's state over one run of content bytes (which must outlive it).
class TokenizerState {
 public:
  TokenizerState(ByteView bytes, std::span<const std::size_t> stream_ends);

  ByteView bytes() const { return lexer_.data(); }
  // Bytes the operand parser went over, counted again each time a failed
  // operand is retried from a later byte: the measure of the tokenizer's
  // work on damaged content.
  std::uint64_t operand_bytes_examined = 0;
  std::uint64_t skipped = 0;
  std::uint64_t repaired_inline_images = 0;
  std::vector<StreamFlags> stream_flags;

 private:
  friend std::optional<Operation> next_operation(TokenizerState& state);
  void skip_whitespace_and_comments();
  void take_operand(cos::Object operand, std::size_t at);

  cos::Lexer lexer_;
  std::span<const std::size_t> stream_ends_;
  std::size_t next_end_ = 0;  // index of the next stream end to check
  std::vector<cos::Object> pending_;
  std::optional<std::size_t> pending_start_;
};

// The next operation, or nothing at the end of the bytes.
std::optional<Operation> next_operation(TokenizerState& state);

// Splits content bytes into operations; never fails (what it cannot read
// it skips and counts). `stream_ends` are the joined content's, or empty
// for a single stream.
ParsedContent parse_content(ByteView bytes, std::span<const std::size_t> stream_ends = {});

// Appends the operation in content-stream syntax.
void write_operation(const Operation& operation, Bytes& out);
// All operations written one after the other.
Bytes encode_operations(std::span<const Operation> operations);

// The parse's stream flags extended with clear pairs up to the joined
// content's number of streams.
std::vector<StreamFlags> stream_flags(const ParsedContent& parsed, const JoinedContent& joined);
// The index of the stream holding the offset (0 when there are no stream ends).
std::size_t stream_index_at(const JoinedContent& joined, std::size_t offset);
// The streams of an operation's first and last byte.
std::pair<std::size_t, std::size_t> operation_streams(const JoinedContent& joined, const Operation& operation);

// The six numbers of cm or Tm, mapping (x, y) to (a x + c y + e, b x + d y + f).
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  // Exactly six operands, each an Integer or a Real.
  static std::optional<Matrix> from_operands(std::span<const cos::Object> operands);
  // The bounding box (min x, min y, max x, max y) of the rectangle's four
  // corners mapped through the matrix.
  std::array<double, 4> transform_rect(const std::array<double, 4>& rect) const;
  // Nothing for a singular or nearly singular matrix, or when a result is
  // not finite.
  std::optional<Matrix> inverse() const;

  bool operator==(const Matrix&) const = default;
};

}  // namespace sarnitex::content
