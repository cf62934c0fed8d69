#include "maldrin_syntax/lexer.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "maldrin_syntax/resolve.hpp"
#include "support/numeric.hpp"

namespace sarnitex::maldrin_syntax {

using support::ByteView;

namespace {

const SyntaxContext& content_context() {
  static const SyntaxContext c(true);
  return c;
}

bool object_start(std::uint8_t b) {
  return b == '(' || b == '+' || b == '-' || b == '.' || b == '/' || b == '<' || b == '[' || is_digit(b);
}

std::optional<std::uint64_t> find_pair(ByteView w, std::uint64_t from, const char* pair) {
  if (from >= w.size()) return std::nullopt;
  const void* hit = memmem(w.data() + from, w.size() - from, pair, 2);
  if (!hit) return std::nullopt;
  return static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - w.data());
}

constexpr std::uint64_t kMaxInlineWindow = std::uint64_t{1} << 28;

}  // namespace

void ContentLexer::reset(ByteView window, bool final) {
  reader_ = SyntaxReader(window);
  resume_ = 0;
  final_ = final;
  incomplete_ = false;
  ended_ = false;
}

void ContentLexer::clear_operands() {
  operands_.clear();
  ring_ = 0;
  overflow_ = false;
}

void maldrin_push_operand(ContentLexer& lexer, ContentOperand operand) {
  if (lexer.operands_.size() < kMaxOperands) {
    lexer.operands_.push_back(std::move(operand));
    return;
  }
  lexer.operands_[lexer.ring_] = std::move(operand);
  lexer.ring_ = (lexer.ring_ + 1) % kMaxOperands;
  lexer.overflow_ = true;
}

void maldrin_finish_operands(ContentLexer& lexer) {
  if (lexer.overflow_) {
    std::rotate(lexer.operands_.begin(), lexer.operands_.begin() + static_cast<std::ptrdiff_t>(lexer.ring_),
                lexer.operands_.end());
    lexer.ring_ = 0;
    lexer.overflow_ = false;
  }
}

bool maldrin_skip_bad_token(SyntaxReader& r) {
  const std::uint64_t start = r.pos;
  if (!r.eof()) {
    const std::uint8_t b = r.data[r.pos];
    if (b == '/') {
      ++r.pos;
      while (!r.eof() && is_regular(r.data[r.pos])) ++r.pos;
    } else if (is_regular(b)) {
      while (!r.eof() && is_regular(r.data[r.pos])) ++r.pos;
    } else if (!is_whitespace(b) && b != '%') {
      ++r.pos;
    }
  }
  r.skip_whitespace_and_comments();
  return r.pos != start;
}

void ContentLexer::skip_whitespace_and_comments() { reader_.skip_whitespace_and_comments(); }

bool maldrin_content_lexer(ContentLexer& lexer) { return lexer.lex(); }

bool ContentLexer::lex() {
  clear_operands();
  operator_.clear();
  reader_.at_end = false;
  incomplete_ = false;
  ended_ = false;
  const ByteView w = reader_.data;

  // Whitespace and comments before the operation; a comment cut off by the
  // window's end is read again from its start.
  std::optional<std::uint64_t> cut_comment;
  for (;;) {
    while (!reader_.eof() && is_whitespace(w[reader_.pos])) ++reader_.pos;
    if (!reader_.eof() && w[reader_.pos] == '%') {
      const std::uint64_t start = reader_.pos;
      while (!reader_.eof() && w[reader_.pos] != '\r' && w[reader_.pos] != '\n') ++reader_.pos;
      if (reader_.eof()) cut_comment = start;
      continue;
    }
    break;
  }
  if (!final_) resume_ = cut_comment.value_or(reader_.pos);
  operation_start_ = reader_.pos;
  auto end_of_window = [&] {
    reader_.at_end = true;
    if (!final_)
      incomplete_ = true;
    else
      ended_ = true;
    return false;
  };
  if (reader_.eof()) return end_of_window();
  auto cut = [&] {
    incomplete_ = true;
    return false;
  };

  for (;;) {
    if (reader_.eof()) return end_of_window();
    const std::uint64_t token = reader_.pos;
    const std::uint8_t b = w[token];
    if (object_start(b)) {
      if (auto object = reader_.parse_object(content_context())) {
        if (reader_.at_end && !final_) return cut();
        maldrin_push_operand(*this, std::move(*object));
        reader_.skip_whitespace_and_comments();
        continue;
      }
      reader_.pos = token;
      if (reader_.read_keyword()) {
        clear_operands();
        reader_.skip_whitespace_and_comments();
        continue;
      }
      if (reader_.at_end && !final_) return cut();
      if (strict_ || b != '/') return false;
      maldrin_skip_bad_token(reader_);
      clear_operands();
      continue;
    }
    if (auto keyword = reader_.read_keyword()) {
      const ByteView k = keyword->bytes();
      operator_ = SmallBytes(k.data(), k.size());
      break;
    }
    if (reader_.at_end && !final_) return cut();
    if (strict_ || !maldrin_skip_bad_token(reader_)) {
      reader_.pos = w.size();
      return false;
    }
    clear_operands();
  }

  if (reader_.at_end && !final_) return cut();
  if (op_str() == "BI") return inline_image();
  maldrin_finish_operands(*this);
  resume_ = reader_.pos;
  return true;
}

// ---------------------------------------------------------------- inline images

namespace {

// The entry under its full name, or under its abbreviation when the full
// name is absent.
std::string_view either(const SyntaxDict& dict, std::string_view full, std::string_view abbreviation) {
  return dict.contains_key(full) ? full : abbreviation;
}

std::optional<SyntaxObject> get_either(const SyntaxDict& dict, std::string_view full, std::string_view abbreviation) {
  return dict.get<SyntaxObject>(either(dict, full, abbreviation));
}

// A whole number (not a real) from 1 to 2^31 - 1.
std::optional<std::uint64_t> exact_int(const std::optional<SyntaxObject>& o) {
  if (!o) return std::nullopt;
  const auto* n = o->get_if<SyntaxNumber>();
  if (!n || !n->is_integer() || n->as_integer() < 1 || n->as_integer() > 0x7FFFFFFF) return std::nullopt;
  return static_cast<std::uint64_t>(n->as_integer());
}

bool name_is(const SyntaxObject& o, std::string_view a, std::string_view b) {
  const auto* n = o.get_if<SyntaxName>();
  return n && (n->str() == a || n->str() == b);
}

}  // namespace

InlineImageLength maldrin_inline_image_length(const SyntaxDict& dict, ByteView window, std::uint64_t data_start,
                                              std::uint64_t used_before, bool final) {
  const InlineImageLength open{InlineImageLength::Kind::Open, 0, 0};
  if (auto filter = get_either(dict, "Filter", "F")) {
    bool none = filter->is_null();
    if (const auto* a = filter->get_if<SyntaxArray>()) {
      SyntaxArrayIter it = a->iter();
      none = !it.next<SyntaxObject>();
    }
    if (!none) return open;
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kPairs = {{
      {"Width", "W"}, {"Height", "H"}, {"ColorSpace", "CS"}, {"BitsPerComponent", "BPC"}, {"ImageMask", "IM"}}};
  for (const auto& [full, abbreviation] : kPairs) {
    if (!dict.contains_key(full) || !dict.contains_key(abbreviation)) continue;
    auto a = dict.get<SyntaxObject>(full);
    auto b = dict.get<SyntaxObject>(abbreviation);
    if (!a || !b || !a->equals(*b)) return open;
  }
  auto width = exact_int(get_either(dict, "Width", "W"));
  auto height = exact_int(get_either(dict, "Height", "H"));
  if (!width || !height) return open;
  bool mask = false;
  if (auto im = get_either(dict, "ImageMask", "IM"); im && !im->is_null()) {
    const bool* v = im->get_if<bool>();
    if (!v) return open;
    mask = *v;
  }
  std::uint64_t components = 1, bpc = 1;
  auto bpc_object = get_either(dict, "BitsPerComponent", "BPC");
  std::optional<std::int64_t> bpc_value;
  if (bpc_object)
    if (const auto* n = bpc_object->get_if<SyntaxNumber>(); n && n->is_integer()) bpc_value = n->as_integer();
  if (mask) {
    if (bpc_object && bpc_value != 1) return open;
  } else {
    if (!bpc_value) return open;
    bpc = static_cast<std::uint64_t>(std::max<std::int64_t>(*bpc_value, 0));
    auto cs = get_either(dict, "ColorSpace", "CS");
    if (!cs) return open;
    bool indexed = false;
    if (name_is(*cs, "G", "DeviceGray"))
      components = 1;
    else if (name_is(*cs, "RGB", "DeviceRGB"))
      components = 3;
    else if (name_is(*cs, "CMYK", "DeviceCMYK"))
      components = 4;
    else if (const auto* a = cs->get_if<SyntaxArray>()) {
      SyntaxArrayIter it = a->iter();
      auto first = it.next<SyntaxObject>();
      std::size_t count = first ? 1 : 0;
      while (it.next<SyntaxObject>()) ++count;
      if (count != 4 || !name_is(*first, "I", "Indexed")) return open;
      indexed = true;
      components = 1;
    } else {
      return open;
    }
    const bool allowed = bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || (bpc == 16 && !indexed);
    if (!allowed) return open;
  }
  const std::uint64_t row_bits = *width * components * bpc;  // below 2^31 * 4 * 16
  auto length = support::checked_mul<std::uint64_t>(*height, row_bits / 8 + (row_bits % 8 != 0));
  if (!length) return open;

  // The data must be followed by whitespace, "EI" and a byte that is not
  // regular.
  const std::uint64_t available = data_start <= window.size() ? window.size() - data_start : 0;
  auto wait_or_open = [&]() -> InlineImageLength {
    if (final) return open;
    const std::uint64_t needed = support::saturating_add<std::uint64_t>(
        std::max(support::saturating_add<std::uint64_t>(*length, 4), available + 1), used_before);
    if (needed > kMaxInlineWindow) return open;
    return {InlineImageLength::Kind::Wait, 0, 0};
  };
  if (*length >= available) return wait_or_open();
  std::uint64_t p = data_start + *length;
  if (!is_whitespace(window[p])) return open;
  while (p < window.size() && is_whitespace(window[p])) ++p;
  if (p >= window.size()) return wait_or_open();
  if (window[p] != 'E') return open;
  if (p + 1 >= window.size()) return wait_or_open();
  if (window[p + 1] != 'I') return open;
  p += 2;
  if (p >= window.size()) {
    if (!final) return wait_or_open();
  } else if (is_regular(window[p])) {
    return open;
  }
  return {InlineImageLength::Kind::Found, *length, p - data_start};
}

bool ContentLexer::inline_image() {
  const ByteView w = reader_.data;
  auto cut = [&] {
    if (reader_.at_end && !final_) incomplete_ = true;
    return false;
  };
  auto dict = reader_.parse_dict(content_context(), std::nullopt, kInlineImageEnd);
  if (!dict) return cut();
  if (!reader_.skip_single_whitespace()) return cut();
  const std::uint64_t data_start = reader_.pos;
  auto finish = [&](std::optional<std::uint64_t> data_end, std::uint64_t after) {
    if (data_end) maldrin_push_operand(*this, SyntaxInlineImage{*dict, w.subspan(data_start, *data_end - data_start)});
    reader_.pos = after;
    if (data_end) reader_.skip_whitespace();
    maldrin_finish_operands(*this);
    resume_ = reader_.pos;
    return true;
  };

  const InlineImageLength length =
      maldrin_inline_image_length(*dict, w, data_start, data_start - operation_start_, final_);
  if (length.kind == InlineImageLength::Kind::Found)
    return finish(data_start + length.length, data_start + length.through_ei);
  if (length.kind == InlineImageLength::Kind::Wait) {
    incomplete_ = true;
    return false;
  }

  // The data length is open: find the EI that ends it.
  std::uint64_t search = data_start;
  std::uint32_t checked = 0;
  bool touched_end = reader_.at_end;
  for (;;) {
    auto ei = find_pair(w, search, "EI");
    if (!ei) {
      if (final_) return finish(std::nullopt, search);  // BI without image data; lexing goes on in the data
      incomplete_ = true;
      return false;
    }
    const std::uint64_t after = *ei + 2;
    if (after < w.size() && is_regular(w[after])) {
      search = after;
      continue;
    }
    bool decided = false;
    bool accept = false;
    if (!strict_ && checked < 256) {
      ++checked;
      // The operations behind the candidate must read cleanly.
      ContentLexer sub(w, final_);
      sub.strict_ = true;
      sub.reader_.pos = after;
      bool readable = true;
      for (int k = 0; k < 21; ++k) {
        auto typed = read_typed_operation(sub);
        if (sub.reader_.at_end) touched_end = true;
        if (!typed) {
          readable = sub.ended_;  // the content's end behind the candidate is clean
          break;
        }
        if (typed->kind == ContentOperator::Tj || typed->kind == ContentOperator::TJ ||
            typed->kind == ContentOperator::Quote || typed->kind == ContentOperator::DoubleQuote)
          break;
      }
      if (!readable) {
        search = after;
        continue;
      }
      // Look ahead for a following inline image or another EI.
      std::uint64_t p = after;
      for (int step = 0; step < 256 && !decided; ++step) {
        auto next_ei = find_pair(w, p, "EI");
        auto next_bi = find_pair(w, p, "BI");
        if (!next_ei && !next_bi) {
          decided = true;
          accept = final_;
          break;
        }
        if (next_bi && (!next_ei || *next_bi < *next_ei)) {
          SyntaxReader dr(w);
          dr.pos = *next_bi + 2;
          auto d = dr.parse_dict(content_context(), std::nullopt, kInlineImageEnd);
          if (dr.at_end) touched_end = true;
          if (d) break;
          p = *next_bi + 1;
        } else {
          p = *next_ei + 1;
        }
        if (p >= w.size()) {
          decided = true;
          accept = final_;
        }
      }
    }
    if (!decided) accept = final_ || !touched_end;
    if (accept) return finish(*ei, after);
    incomplete_ = true;
    return false;
  }
}

// ---------------------------------------------------------------- typed operations

namespace {

constexpr std::array<std::string_view, 73> kOperatorNames = {
    "BX", "EX", "q",  "Q",  "cm", "w",  "J",  "j",  "M",  "d",  "ri",  "i",   "gs", "m",  "l",
    "c",  "v",  "y",  "h",  "re", "S",  "s",  "f",  "F",  "f*", "B",   "B*",  "b",  "b*", "n",
    "W",  "W*", "CS", "cs", "SC", "SCN", "sc", "scn", "G", "g",  "RG",  "rg",  "K",  "k",  "sh",
    "Do", "BI", "Tc", "Tw", "Tz", "TL", "Tf", "Tr", "Ts", "BT", "ET",  "Td",  "TD", "Tm", "T*",
    "Tj", "'",  "\"", "TJ", "d0", "d1", "MP", "DP", "BMC", "BDC", "EMC"};

bool last_are_numbers(const std::vector<ContentOperand>& operands, std::size_t n) {
  if (operands.size() < n) return false;
  for (std::size_t i = operands.size() - n; i < operands.size(); ++i) {
    const auto* o = std::get_if<SyntaxObject>(&operands[i]);
    if (!o || o->kind() != SyntaxObject::Kind::Number) return false;
  }
  return true;
}

}  // namespace

std::optional<ContentOperator> maldrin_content_operator(std::string_view name) {
  for (std::size_t i = 0; i < kOperatorNames.size(); ++i)
    if (kOperatorNames[i] == name) return static_cast<ContentOperator>(i);
  return std::nullopt;
}

std::optional<TypedOperation> read_typed_operation(ContentLexer& lexer) {
  if (!maldrin_content_lexer(lexer)) return std::nullopt;
  TypedOperation op;
  op.name = std::string(lexer.op_str());
  op.kind = maldrin_content_operator(op.name);
  if (!op.kind) return op;
  const auto& operands = lexer.operands();
  std::size_t numbers = 0;
  switch (*op.kind) {
    case ContentOperator::m:
    case ContentOperator::l: numbers = 2; break;
    case ContentOperator::c: numbers = 6; break;
    case ContentOperator::v:
    case ContentOperator::y:
    case ContentOperator::re: numbers = 4; break;
    case ContentOperator::BI:
      if (operands.empty() || !std::holds_alternative<SyntaxInlineImage>(operands.back())) op.kind.reset();
      return op;
    default: return op;
  }
  if (!last_are_numbers(operands, numbers)) {
    if (lexer.strict()) return std::nullopt;
    op.kind.reset();
  }
  return op;
}

}  // namespace sarnitex::maldrin_syntax
