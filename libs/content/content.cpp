#include "content/content.hpp"

#include <algorithm>
#include <cmath>

#include "cos/writer.hpp"
#include "support/pdf_chars.hpp"

namespace sarnitex::content {

namespace {

// Operands whose parse fails after this many bytes are skipped whole
// rather than byte by byte, so that no stretch of content is parsed again
// from each of its bytes.
constexpr std::size_t kLongBadOperand = 64;

bool starts_operand(std::uint8_t b) {
  return b == '(' || b == '<' || b == '[' || b == '/' || b == '+' || b == '-' || b == '.' || (b >= '0' && b <= '9');
}

}  // namespace

Operation Operation::make(std::string_view operator_text, std::vector<cos::Object> operands) {
  Operation op;
  op.operator_ = cos::ByteString(operator_text);
  op.operands = std::move(operands);
  return op;
}

// ---------------------------------------------------------------- tokenizer

TokenizerState::TokenizerState(ByteView bytes, std::span<const std::size_t> stream_ends)
    : stream_flags(stream_ends.size()), lexer_(bytes), stream_ends_(stream_ends) {}

void TokenizerState::skip_whitespace_and_comments() {
  const ByteView c = lexer_.data();
  std::size_t& p = lexer_.position;
  while (p < c.size()) {
    if (support::is_pdf_whitespace(c[p])) {
      ++p;
      continue;
    }
    if (c[p] != '%') break;
    const std::size_t percent = p;
    while (p < c.size() && c[p] != '\r' && c[p] != '\n') ++p;
    // Stream ends whose separator space lies before the comment's end are
    // behind us; one inside the comment means the comment ran from one
    // stream into the next.
    while (next_end_ < stream_ends_.size() && stream_ends_[next_end_] > 0 && stream_ends_[next_end_] - 1 < p) {
      const std::size_t separator = stream_ends_[next_end_] - 1;
      if (separator >= percent) {
        stream_flags[next_end_].second = true;
        if (next_end_ + 1 < stream_flags.size()) stream_flags[next_end_ + 1].first = true;
      }
      ++next_end_;
    }
    // An end offset of 0 has no separator inside the content.
    while (next_end_ < stream_ends_.size() && stream_ends_[next_end_] == 0) ++next_end_;
  }
}

void TokenizerState::take_operand(cos::Object operand, std::size_t at) {
  if (!pending_start_) pending_start_ = at;
  pending_.push_back(std::move(operand));
}

std::optional<Operation> next_operation(TokenizerState& s) {
  const ByteView c = s.lexer_.data();
  std::size_t& p = s.lexer_.position;
  for (;;) {
    s.skip_whitespace_and_comments();
    if (p >= c.size()) {
      s.skipped += s.pending_.size();
      s.pending_.clear();
      s.pending_start_.reset();
      return std::nullopt;
    }
    const std::size_t at = p;
    const std::uint8_t b = c[at];
    if (b == ')' || b == '>' || b == ']' || b == '{' || b == '}') {
      ++p;
      ++s.skipped;
      continue;
    }
    if (starts_operand(b)) {
      // The value limit applies to each operand, not to the whole stream.
      s.lexer_.values_parsed = 0;
      auto operand = cos::parse_object(s.lexer_);
      s.operand_bytes_examined += p > at ? p - at : 0;
      if (operand) {
        s.take_operand(std::move(*operand), at);
        continue;
      }
      if (b == '(') {
        // An unterminated string swallows the rest of the content.
        s.skipped += c.size() - at;
        p = c.size();
      } else if (p > at && p - at > kLongBadOperand) {
        // A long bad number, or an array or dictionary that never closes
        // (50,000 "[" would otherwise be parsed once from each "[").
        s.skipped += p - at;
      } else {
        p = at + 1;
        ++s.skipped;
      }
      continue;
    }
    const ByteView token = s.lexer_.read_token();
    const std::string_view text = support::as_chars(token);
    if (text == "true" || text == "false" || text == "null") {
      s.take_operand(text == "null" ? cos::Object() : cos::Object(text == "true"), at);
      continue;
    }
    const std::optional<std::size_t> first = s.pending_start_;
    s.pending_start_.reset();
    if (text == "BI") {
      s.pending_.clear();
      InlineImageRead read = read_inline_image(c, at, p);
      s.repaired_inline_images += read.repaired;
      const std::size_t end = std::max(read.end, p);
      if (!read.image) {
        s.skipped += end - at;
        p = end;
        continue;
      }
      p = end;
      Operation op;
      op.operator_ = "BI";
      op.inline_image = std::move(read.image);
      op.start = first.value_or(at);
      op.end = end;
      return op;
    }
    Operation op;
    op.operator_ = cos::ByteString(text);
    op.operands = std::move(s.pending_);
    s.pending_.clear();
    op.start = first.value_or(at);
    op.end = p;
    return op;
  }
}

ParsedContent parse_content(ByteView bytes, std::span<const std::size_t> stream_ends) {
  TokenizerState state(bytes, stream_ends);
  ParsedContent out;
  while (auto op = next_operation(state)) out.operations.push_back(std::move(*op));
  out.stream_flags = std::move(state.stream_flags);
  out.skipped = state.skipped;
  out.repaired_inline_images = state.repaired_inline_images;
  return out;
}

// ---------------------------------------------------------------- writing

void write_operation(const Operation& op, Bytes& out) {
  if (op.inline_image) {
    cos::append(out, "BI");
    for (const cos::DictEntry& entry : op.inline_image->dictionary.entries()) {
      out.push_back(' ');
      cos::write_name(entry.key, out);
      out.push_back(' ');
      cos::write_object(entry.value, out);
    }
    cos::append(out, " ID ");
    cos::append(out, ByteView(op.inline_image->data));
    cos::append(out, "\nEI\n");
    return;
  }
  for (const cos::Object& operand : op.operands) {
    cos::write_object(operand, out);
    out.push_back(' ');
  }
  cos::append(out, op.operator_);
  out.push_back('\n');
}

Bytes encode_operations(std::span<const Operation> operations) {
  Bytes out;
  for (const Operation& op : operations) write_operation(op, out);
  return out;
}

// ---------------------------------------------------------------- joined streams

std::vector<StreamFlags> stream_flags(const ParsedContent& parsed, const JoinedContent& joined) {
  std::vector<StreamFlags> flags = parsed.stream_flags;
  if (flags.size() < joined.stream_ends.size()) flags.resize(joined.stream_ends.size());
  return flags;
}

std::size_t stream_index_at(const JoinedContent& joined, std::size_t offset) {
  const auto& ends = joined.stream_ends;
  if (ends.empty()) return 0;
  const auto at_or_before =
      static_cast<std::size_t>(std::count_if(ends.begin(), ends.end(), [&](std::size_t e) { return e <= offset; }));
  return std::min(at_or_before, ends.size() - 1);
}

std::pair<std::size_t, std::size_t> operation_streams(const JoinedContent& joined, const Operation& op) {
  const std::size_t last = op.end == 0 ? 0 : op.end - 1;
  return {stream_index_at(joined, op.start), stream_index_at(joined, last)};
}

// ---------------------------------------------------------------- matrices

std::optional<Matrix> Matrix::from_operands(std::span<const cos::Object> operands) {
  if (operands.size() != 6) return std::nullopt;
  std::array<double, 6> v{};
  for (std::size_t i = 0; i < 6; ++i) {
    if (auto n = operands[i].as_integer())
      v[i] = static_cast<double>(*n);
    else if (auto r = operands[i].as_real())
      v[i] = *r;
    else
      return std::nullopt;
  }
  return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

std::array<double, 4> Matrix::transform_rect(const std::array<double, 4>& r) const {
  const std::array<std::pair<double, double>, 4> corners = {{{r[0], r[1]}, {r[0], r[3]}, {r[2], r[1]}, {r[2], r[3]}}};
  std::array<double, 4> out{};
  bool first = true;
  for (const auto& [x, y] : corners) {
    const double tx = a * x + c * y + e;
    const double ty = b * x + d * y + f;
    if (first) {
      out = {tx, ty, tx, ty};
      first = false;
      continue;
    }
    out[0] = std::min(out[0], tx);
    out[1] = std::min(out[1], ty);
    out[2] = std::max(out[2], tx);
    out[3] = std::max(out[3], ty);
  }
  return out;
}

std::optional<Matrix> Matrix::inverse() const {
  const double ad = a * d;
  const double bc = b * c;
  const double det = ad - bc;
  if (det == 0 || !std::isfinite(det)) return std::nullopt;
  if (std::fabs(det) <= 1e-12 * (std::fabs(ad) + std::fabs(bc))) return std::nullopt;
  const Matrix m{d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
  for (double v : {m.a, m.b, m.c, m.d, m.e, m.f})
    if (!std::isfinite(v)) return std::nullopt;
  return m;
}

}  // namespace sarnitex::content
