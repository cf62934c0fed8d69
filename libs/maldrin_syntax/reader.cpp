#include "maldrin_syntax/reader.hpp"

#include <cstring>

#include "maldrin_syntax/object.hpp"
#include "maldrin_syntax/string.hpp"

namespace sarnitex::maldrin_syntax {

bool SyntaxReader::looking_at(std::string_view s) const {
  if (remaining() < s.size()) return false;
  return std::memcmp(data.data() + pos, s.data(), s.size()) == 0;
}

bool SyntaxReader::match_literal(std::string_view literal) {
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (i >= remaining()) {
      at_end = true;
      return false;
    }
    if (data[pos + i] != static_cast<std::uint8_t>(literal[i])) return false;
  }
  pos += literal.size();
  return true;
}

void SyntaxReader::skip_regular_run() {
  while (!eof() && is_regular(data[pos])) ++pos;
  if (eof()) at_end = true;
}

void SyntaxReader::skip_whitespace() {
  if (eof()) {
    at_end = true;
    return;
  }
  while (!eof() && is_whitespace(data[pos])) ++pos;
  if (eof()) at_end = true;
}

void SyntaxReader::skip_whitespace_and_comments() {
  for (;;) {
    if (eof()) {
      at_end = true;
      return;
    }
    const std::uint8_t b = data[pos];
    if (is_whitespace(b)) {
      while (!eof() && is_whitespace(data[pos])) ++pos;
      if (eof()) {
        at_end = true;
        return;
      }
    } else if (b == '%') {
      ++pos;
      while (!eof() && data[pos] != '\r' && data[pos] != '\n') ++pos;
      if (eof()) {
        at_end = true;
        return;
      }
    } else {
      return;
    }
  }
}

bool SyntaxReader::skip_comment() {
  if (eof()) {
    at_end = true;
    return false;
  }
  if (data[pos] != '%') return false;
  ++pos;
  while (!eof() && data[pos] != '\r' && data[pos] != '\n') ++pos;
  if (eof()) at_end = true;
  return true;
}

bool SyntaxReader::skip_single_whitespace() {
  if (eof()) {
    at_end = true;
    return false;
  }
  const std::uint8_t b = data[pos];
  if (!is_whitespace(b)) return false;
  ++pos;
  if (b == '\r') {
    if (eof())
      at_end = true;
    else if (data[pos] == '\n')
      ++pos;
  }
  return true;
}

bool SyntaxReader::parse_bool() {
  if (eof()) {
    at_end = true;
    return false;
  }
  if (data[pos] == 't') return match_literal("true");
  if (data[pos] == 'f') return match_literal("false");
  return false;
}

std::optional<bool> SyntaxReader::bool_value() {
  const std::uint64_t start = pos;
  if (!parse_bool()) {
    pos = start;
    return std::nullopt;
  }
  const std::uint64_t consumed = pos - start;
  if (consumed == 4) return true;
  if (consumed == 5) return false;
  pos = start;
  return std::nullopt;
}

std::optional<SyntaxName> SyntaxReader::read_keyword() {
  if (eof()) {
    at_end = true;
    return std::nullopt;
  }
  if (!is_regular(data[pos])) return std::nullopt;
  const std::uint64_t start = pos;
  skip_regular_run();
  const ByteView run = data.subspan(start, pos - start);
  if (std::memchr(run.data(), '#', run.size()) == nullptr) return SyntaxName(run);
  auto decoded = maldrin_unescape_name(run);
  if (!decoded) return std::nullopt;
  return SyntaxName(std::move(*decoded));
}

bool SyntaxReader::skip_integer() {
  const std::uint64_t start = pos;
  if (eof()) {
    at_end = true;
    return false;
  }
  if (data[pos] == '+' || data[pos] == '-') ++pos;
  if (eof()) {
    at_end = true;
    pos = start;
    return false;
  }
  if (!is_digit(data[pos])) {
    pos = start;
    return false;
  }
  while (!eof() && is_digit(data[pos])) ++pos;
  if (eof()) {
    at_end = true;
    return true;
  }
  if (is_regular(data[pos])) {  // "." is a regular byte too
    pos = start;
    return false;
  }
  return true;
}

namespace {

// Two integers and a keyword, whitespace and comments between the parts.
bool skip_two_integers_and(SyntaxReader& r, std::string_view keyword) {
  if (!r.skip_integer()) return false;
  r.skip_whitespace_and_comments();
  if (!r.skip_integer()) return false;
  r.skip_whitespace_and_comments();
  return r.match_literal(keyword);
}

}  // namespace

bool SyntaxReader::skip_reference() { return skip_two_integers_and(*this, "R"); }

bool SyntaxReader::skip_object_header() { return skip_two_integers_and(*this, "obj"); }

std::optional<std::pair<std::uint32_t, std::uint32_t>> SyntaxReader::parse_u32_pair() {
  skip_whitespace();
  std::uint64_t start = pos;
  auto first = parse_number<std::uint32_t>();
  if (!first) {
    pos = start;
    return std::nullopt;
  }
  skip_whitespace();
  start = pos;
  auto second = parse_number<std::uint32_t>();
  if (!second) {
    pos = start;
    return std::nullopt;
  }
  skip_whitespace();
  return std::pair{*first, *second};
}

bool SyntaxReader::skip_object(bool plain_syntax) {
  if (eof()) {
    at_end = true;
    return false;
  }
  const std::uint8_t b = data[pos];
  switch (b) {
    case '+':
    case '-':
    case '.':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      return skip_number();
    case 't':
    case 'f':
      return parse_bool();
    case 'n':
      return match_literal("null");
    case '/':
      ++pos;
      skip_regular_run();
      return true;
    case '(':
      return skip_string();
    case '<':
      if (remaining() < 2) {
        at_end = true;
        return false;
      }
      if (data[pos + 1] == '<') return skip_dict(plain_syntax);
      return skip_string();
    case '[':
      return skip_array(plain_syntax);
    default:
      break;
  }
  if (!is_regular(b)) return false;  // whitespace, ) > ] { } %
  skip_regular_run();
  return true;
}

bool SyntaxReader::skip_array(bool plain_syntax) {
  if (eof()) {
    at_end = true;
    return false;
  }
  if (data[pos] != '[') return false;
  ++pos;
  if (depth >= kMaxDepth) return false;
  ++depth;
  for (;;) {
    skip_whitespace_and_comments();
    if (!eof() && data[pos] == ']') {
      ++pos;
      --depth;
      return true;
    }
    const std::uint64_t element = pos;
    bool ok;
    if (plain_syntax) {
      ok = skip_object(true);
    } else {
      ok = skip_reference();
      if (!ok) {
        pos = element;
        ok = skip_object(false);
      }
    }
    if (!ok) {
      pos = element;
      --depth;
      return false;
    }
  }
}

bool SyntaxReader::skip_dict(bool plain_syntax) {
  if (eof()) {
    at_end = true;
    return false;
  }
  if (!match_literal("<<")) return false;
  if (depth >= kMaxDepth) return false;
  ++depth;
  auto fail_at = [&](std::uint64_t token) {
    pos = token;
    --depth;
    return false;
  };
  for (;;) {
    skip_whitespace_and_comments();
    if (eof()) return fail_at(pos);
    const std::uint64_t token = pos;
    if (looking_at(">>")) {
      pos += 2;
      --depth;
      return true;
    }
    // A lone ">" at the end of the data may be the first half of ">>".
    if (remaining() == 1 && data[pos] == '>') at_end = true;
    if (data[pos] == '/') {
      ++pos;
      skip_regular_run();
      skip_whitespace_and_comments();
      const std::uint64_t value = pos;
      bool ok;
      if (plain_syntax) {
        ok = skip_object(true);
      } else {
        ok = skip_reference();
        if (!ok) {
          pos = value;
          ok = skip_object(false);
        }
      }
      if (!ok || pos < value || pos > data.size()) return fail_at(value);
      continue;
    }
    if (!skip_object(plain_syntax) || pos <= token || pos > data.size()) return fail_at(token);
  }
}

}  // namespace sarnitex::maldrin_syntax
