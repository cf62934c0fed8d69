#include "cos/parser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/numeric.hpp"
#include "support/pdf_chars.hpp"
#include "support/utf8.hpp"

namespace sarnitex::cos {

using support::is_pdf_regular;
using support::is_pdf_whitespace;

namespace {

// Bits of the white-space bytes below 64.
constexpr std::uint64_t kWhitespaceMask =
    (1ull << 0x00) | (1ull << 0x09) | (1ull << 0x0A) | (1ull << 0x0C) | (1ull << 0x0D) | (1ull << 0x20);

inline bool ws(std::uint8_t b) { return b < 64 && ((kWhitespaceMask >> b) & 1u); }
inline bool is_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }

Error syntax(std::string message, std::uint64_t offset) { return Error::syntax(std::move(message), offset); }

std::string token_text(ByteView token) { return support::utf8_lossy(support::as_chars(token)); }

}  // namespace

// ---------------------------------------------------------------- lexer

void Lexer::skip_whitespace() {
  const std::size_t n = data_.size();
  const std::uint8_t* d = data_.data();
  while (position < n) {
    const std::uint8_t b = d[position];
    if (ws(b)) {
      ++position;
    } else if (b == '%') {
      while (position < n && d[position] != '\r' && d[position] != '\n') ++position;
    } else {
      break;
    }
  }
}

bool Lexer::expect_keyword(std::string_view keyword) {
  skip_whitespace();
  const std::size_t n = data_.size();
  if (n - position < keyword.size()) return false;
  if (std::memcmp(data_.data() + position, keyword.data(), keyword.size()) != 0) return false;
  const std::size_t after = position + keyword.size();
  if (after < n && is_pdf_regular(data_[after])) return false;
  position = after;
  return true;
}

ByteView Lexer::read_token() {
  const std::size_t start = position;
  const std::size_t n = data_.size();
  while (position < n && is_pdf_regular(data_[position])) ++position;
  return data_.subspan(start, position - start);
}

std::optional<std::uint64_t> parse_unsigned_token(ByteView token) {
  std::size_t i = 0;
  if (i < token.size() && token[i] == '+') ++i;
  if (i == token.size()) return std::nullopt;
  std::uint64_t v = 0;
  for (; i < token.size(); ++i) {
    if (!is_digit(token[i])) return std::nullopt;
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, static_cast<std::uint64_t>(token[i] - '0'), &v))
      return std::nullopt;
  }
  return v;
}

// ---------------------------------------------------------------- numbers

namespace {

// The nearest double of a decimal text that is known to be well-formed.
double to_double(std::string_view text) {
  double v = 0.0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc() && p == text.data() + text.size()) return v;
  // Out of range (or a form from_chars leaves alone): the C library rounds
  // to infinity or to zero the way the nearest double is defined.
  std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

// A Real from a token holding a '.': the longest numeric prefix.
double parse_real_token(std::string_view t) {
  while (!t.empty() && t.front() == '+') t.remove_prefix(1);
  std::string s(t);
  if (auto at = s.find("--"); at != std::string::npos) s.erase(at, 1);
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(static_cast<std::uint8_t>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(static_cast<std::uint8_t>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return 0.0;
  std::size_t end = i;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    std::size_t exp_digits = 0;
    while (j < s.size() && is_digit(static_cast<std::uint8_t>(s[j]))) ++j, ++exp_digits;
    if (exp_digits) end = j;
  }
  std::string_view prefix(s.data(), end);
  if (!prefix.empty() && prefix.front() == '+') prefix.remove_prefix(1);
  if (prefix.front() == '.' || (prefix.size() > 1 && prefix[0] == '-' && prefix[1] == '.')) {
    // from_chars wants a digit before the point.
    const bool negative = prefix.front() == '-';
    std::string fixed = negative ? "-0" : "0";
    fixed.append(prefix.substr(negative ? 1 : 0));
    return to_double(fixed);
  }
  return to_double(prefix);
}

std::optional<std::int64_t> parse_signed(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    if (!is_digit(c)) return std::nullopt;
    const std::int64_t d = c - '0';
    if (__builtin_mul_overflow(v, 10, &v)) return std::nullopt;
    if (negative ? __builtin_sub_overflow(v, d, &v) : __builtin_add_overflow(v, d, &v)) return std::nullopt;
  }
  return v;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// The standard decimal float syntax without a point: sign, digits, an
// optional exponent; or inf, infinity, nan in any case.
std::optional<double> parse_float_syntax(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::string_view rest = s.substr(i);
  if (iequals(rest, "inf") || iequals(rest, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (iequals(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();
  std::size_t digits = 0;
  while (i < s.size() && is_digit(static_cast<std::uint8_t>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(static_cast<std::uint8_t>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(static_cast<std::uint8_t>(s[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  std::string_view body = s;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  return to_double(body);
}

// ---------------------------------------------------------------- parser

class Parser {
 public:
  explicit Parser(Lexer& lx) : lx_(lx), d_(lx.data()) {}

  std::expected<Object, Error> parse(std::uint32_t depth);

 private:
  std::expected<Object, Error> number(std::size_t start);
  std::expected<Object, Error> literal_string();
  std::expected<Object, Error> hex_string();
  ByteString name();
  std::expected<Object, Error> array(std::uint32_t depth);
  std::expected<Object, Error> dictionary(std::uint32_t depth);

  Lexer& lx_;
  ByteView d_;
};

std::expected<Object, Error> Parser::parse(std::uint32_t depth) {
  if (depth > kMaxDepth) return std::unexpected(syntax("nesting too deep", lx_.position));
  lx_.values_parsed = support::saturating_add<std::uint64_t>(lx_.values_parsed, 1);
  if (lx_.values_parsed > kMaxValuesPerParse) return std::unexpected(syntax("object too large", lx_.position));
  lx_.skip_whitespace();
  if (lx_.at_end()) return std::unexpected(syntax("unexpected end of data", lx_.position));
  const std::size_t start = lx_.position;
  const std::uint8_t b = d_[start];
  switch (b) {
    case '(':
      ++lx_.position;
      return literal_string();
    case '<':
      if (start + 1 < d_.size() && d_[start + 1] == '<') {
        lx_.position += 2;
        return dictionary(depth);
      }
      ++lx_.position;
      return hex_string();
    case '[':
      ++lx_.position;
      return array(depth);
    case '/':
      ++lx_.position;
      return Object(cos::Name{name()});
    default: break;
  }
  if (b == '+' || b == '-' || b == '.' || is_digit(b)) return number(start);
  const ByteView token = lx_.read_token();
  if (token.empty()) {
    ++lx_.position;
    return std::unexpected(syntax(fmt::format("unexpected byte 0x{:02x}", b), start));
  }
  const std::string_view t = support::as_chars(token);
  if (t == "true") return Object(true);
  if (t == "false") return Object(false);
  if (t == "null") return Object();
  return std::unexpected(syntax(fmt::format("unexpected keyword {}", token_text(token)), start));
}

std::expected<Object, Error> Parser::number(std::size_t start) {
  const ByteView token = lx_.read_token();
  const std::string_view t = support::as_chars(token);
  // Digits, signs and points are ASCII; only other bytes can be invalid.
  bool ascii = true;
  for (auto c : token)
    if (c >= 0x80) { ascii = false; break; }
  if (!ascii && !support::is_valid_utf8(t)) return std::unexpected(syntax("bad number", lx_.position));
  if (t.find('.') != std::string_view::npos) return Object(parse_real_token(t));

  std::string_view rest = t;
  while (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.size() > 1 && rest.starts_with("--")) rest.remove_prefix(1);
  std::optional<std::int64_t> integer = parse_signed(rest);
  if (!integer) {
    if (auto real = parse_float_syntax(rest)) return Object(*real);
    return std::unexpected(syntax(fmt::format("bad number {}", token_text(token)), start));
  }
  const std::int64_t value = *integer;
  if (value < 0) return Object(value);

  // Maybe "n g R".
  const std::size_t after = lx_.position;
  lx_.skip_whitespace();
  if (!lx_.at_end() && is_digit(lx_.peek())) {
    const ByteView gen = lx_.read_token();
    bool digits = true;
    for (auto c : gen)
      if (!is_digit(c)) { digits = false; break; }
    if (digits && lx_.expect_keyword("R") && value <= 0xFFFFFFFFll) {
      std::uint64_t g = 0;
      bool overflow = false;
      for (auto c : gen) {
        if (__builtin_mul_overflow(g, 10u, &g) || __builtin_add_overflow(g, static_cast<std::uint64_t>(c - '0'), &g)) {
          overflow = true;
          break;
        }
      }
      if (overflow || g > 0xFFFFFFFFull) g = 0;
      return Object(ObjectId{static_cast<std::uint32_t>(value), static_cast<std::uint16_t>(std::min<std::uint64_t>(g, 65535))});
    }
  }
  lx_.position = after;
  return Object(value);
}

std::expected<Object, Error> Parser::literal_string() {
  ByteString out;
  std::size_t nesting = 0;
  std::size_t p = lx_.position;
  const std::size_t n = d_.size();
  while (p < n) {
    const std::uint8_t b = d_[p];
    if (b == '(') {
      ++nesting;
      out += '(';
      ++p;
    } else if (b == ')') {
      if (nesting == 0) {
        lx_.position = p + 1;
        return Object(cos::String{std::move(out), false});
      }
      --nesting;
      out += ')';
      ++p;
    } else if (b == '\r') {
      out += '\n';
      ++p;
      if (p < n && d_[p] == '\n') ++p;
    } else if (b == '\\') {
      ++p;
      if (p >= n) break;
      const std::uint8_t e = d_[p];
      switch (e) {
        case '\r':
          ++p;
          if (p < n && d_[p] == '\n') ++p;
          break;
        case '\n': ++p; break;
        case '(': case ')': case '\\': out += static_cast<char>(e); ++p; break;
        case 'b': out += '\x08'; ++p; break;
        case 'f': out += '\x0C'; ++p; break;
        case 'n': out += '\x0A'; ++p; break;
        case 'r': out += '\x0D'; ++p; break;
        case 't': out += '\x09'; ++p; break;
        default:
          if (e >= '0' && e <= '7') {
            unsigned v = 0;
            for (int k = 0; k < 3 && p < n && d_[p] >= '0' && d_[p] <= '7'; ++k, ++p) v = v * 8 + (d_[p] - '0');
            out += static_cast<char>(v & 0xFF);
          } else {
            out += static_cast<char>(e);
            ++p;
          }
      }
    } else {
      // Copy a plain run at once.
      std::size_t q = p + 1;
      while (q < n && d_[q] != '(' && d_[q] != ')' && d_[q] != '\\' && d_[q] != '\r') ++q;
      out.append(reinterpret_cast<const char*>(d_.data() + p), q - p);
      p = q;
    }
  }
  lx_.position = n;
  return std::unexpected(syntax("unterminated string", n));
}

std::expected<Object, Error> Parser::hex_string() {
  ByteString out;
  int high = -1;
  std::size_t p = lx_.position;
  const std::size_t n = d_.size();
  while (p < n) {
    const std::uint8_t b = d_[p++];
    if (ws(b)) continue;
    if (b == '>') {
      if (high >= 0) out += static_cast<char>(high << 4);
      lx_.position = p;
      return Object(cos::String{std::move(out), true});
    }
    const int v = support::hex_digit_value(b);
    if (v < 0) {
      lx_.position = p;
      return std::unexpected(syntax("invalid hex digit", p));
    }
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>((high << 4) | v);
      high = -1;
    }
  }
  lx_.position = n;
  return std::unexpected(syntax("unterminated hex string", n));
}

ByteString Parser::name() {
  ByteString out;
  std::size_t p = lx_.position;
  const std::size_t n = d_.size();
  while (p < n && is_pdf_regular(d_[p])) {
    const std::uint8_t b = d_[p];
    if (b == '#' && p + 2 < n) {
      const int hi = support::hex_digit_value(d_[p + 1]);
      const int lo = support::hex_digit_value(d_[p + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>((hi << 4) | lo);
        p += 3;
        continue;
      }
    }
    out += static_cast<char>(b);
    ++p;
  }
  lx_.position = p;
  return out;
}

std::expected<Object, Error> Parser::array(std::uint32_t depth) {
  cos::Array items;
  for (;;) {
    lx_.skip_whitespace();
    if (lx_.at_end()) return std::unexpected(syntax("unterminated array", lx_.position));
    if (lx_.peek() == ']') {
      ++lx_.position;
      return Object(std::move(items));
    }
    const std::size_t before = lx_.position;
    auto element = parse(depth + 1);
    if (element) {
      items.push_back(std::move(*element));
      continue;
    }
    if (lx_.values_parsed > kMaxValuesPerParse || lx_.position > before) return std::unexpected(std::move(element.error()));
    ++lx_.position;
  }
}

std::expected<Object, Error> Parser::dictionary(std::uint32_t depth) {
  cos::Dictionary dict;
  for (;;) {
    lx_.skip_whitespace();
    if (lx_.at_end()) return std::unexpected(syntax("unterminated dictionary", lx_.position));
    const std::size_t p = lx_.position;
    if (d_[p] != '/') {
      if (d_[p] == '>' && p + 1 < d_.size() && d_[p + 1] == '>') {
        lx_.position = p + 2;
        return Object(std::move(dict));
      }
      (void)parse(depth + 1);
      if (lx_.values_parsed > kMaxValuesPerParse) return std::unexpected(syntax("object too large", lx_.position));
      if (lx_.position == p) ++lx_.position;
      continue;
    }
    ++lx_.position;
    ByteString key = name();
    lx_.skip_whitespace();
    const std::size_t q = lx_.position;
    if (q + 1 < d_.size() && d_[q] == '>' && d_[q + 1] == '>') {
      dict.set(std::move(key), Object());
      continue;
    }
    auto value = parse(depth + 1);
    if (!value) return std::unexpected(std::move(value.error()));
    dict.set(std::move(key), std::move(*value));
  }
}

}  // namespace

std::expected<Object, Error> parse_object(Lexer& lexer, std::uint32_t depth) { return Parser(lexer).parse(depth); }

// ---------------------------------------------------------------- search

namespace {

// Higher is rarer; bytes not in the list are rarest.
constexpr std::array<std::uint8_t, 256> make_byte_rank() {
  std::array<std::uint8_t, 256> r{};
  for (auto& x : r) x = 255;
  const char common[] = " etaoinsrhldcumfpgwybvkxjqz";
  for (std::uint8_t i = 0; common[i]; ++i) r[static_cast<std::uint8_t>(common[i])] = i;
  return r;
}
constexpr auto kByteRank = make_byte_rank();

}  // namespace

std::optional<std::size_t> find_bytes(ByteView data, std::string_view needle, std::size_t start, std::size_t end) {
  end = std::min(end, data.size());
  if (needle.empty()) return start <= end ? std::optional<std::size_t>(start) : std::nullopt;
  if (start > end || end - start < needle.size()) return std::nullopt;
  std::size_t anchor = 0;
  for (std::size_t i = 1; i < needle.size(); ++i)
    if (kByteRank[static_cast<std::uint8_t>(needle[i])] >= kByteRank[static_cast<std::uint8_t>(needle[anchor])]) anchor = i;
  const auto a = static_cast<std::uint8_t>(needle[anchor]);
  const std::uint8_t* base = data.data();
  // Candidate starts lie in [start, last].
  const std::size_t last = end - needle.size();
  std::size_t from = start + anchor;
  const std::size_t stop = last + anchor + 1;
  while (from < stop) {
    const void* hit = std::memchr(base + from, a, stop - from);
    if (!hit) return std::nullopt;
    const std::size_t at = static_cast<const std::uint8_t*>(hit) - base;
    const std::size_t cand = at - anchor;
    if (std::memcmp(base + cand, needle.data(), needle.size()) == 0) return cand;
    from = at + 1;
  }
  return std::nullopt;
}

std::optional<std::size_t> rfind_bytes(ByteView data, std::string_view needle, std::size_t start, std::size_t end) {
  end = std::min(end, data.size());
  if (needle.empty() || start > end || end - start < needle.size()) return std::nullopt;
  for (std::size_t cand = end - needle.size() + 1; cand-- > start;) {
    if (data[cand] == static_cast<std::uint8_t>(needle[0]) &&
        std::memcmp(data.data() + cand, needle.data(), needle.size()) == 0)
      return cand;
    if (cand == 0) break;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- streams

bool endstream_at(ByteView data, std::size_t pos) {
  static constexpr std::string_view kw = "endstream";
  if (pos > data.size() || data.size() - pos < kw.size()) return false;
  if (std::memcmp(data.data() + pos, kw.data(), kw.size()) != 0) return false;
  const std::size_t after = pos + kw.size();
  return after == data.size() || !is_pdf_regular(data[after]);
}

bool endstream_follows(ByteView data, std::size_t pos) {
  Lexer lx(data, std::min(pos, data.size()));
  lx.skip_whitespace();
  if (lx.expect_keyword("endstream")) return true;
  const bool endstrea = lx.expect_keyword("endstrea");
  const bool endobj = lx.expect_keyword("endobj");
  lx.skip_whitespace();
  if (lx.at_end()) return true;
  if (!endstrea && !endobj) return false;
  const std::size_t here = lx.position;
  if (lx.expect_keyword("xref") || lx.expect_keyword("trailer") || lx.expect_keyword("startxref")) return true;
  lx.position = here;
  const ByteView first = lx.read_token();
  if (first.empty() || !std::all_of(first.begin(), first.end(), is_digit)) return false;
  lx.skip_whitespace();
  const ByteView second = lx.read_token();
  if (second.empty() || !std::all_of(second.begin(), second.end(), is_digit)) return false;
  return lx.expect_keyword("obj");
}

const std::vector<std::uint64_t>& EndstreamIndex::positions(ByteView source) {
  if (built_.load(std::memory_order_acquire)) return positions_;
  std::lock_guard lock(mutex_);
  if (!built_.load(std::memory_order_relaxed)) {
    std::vector<std::uint64_t> found;
    std::size_t from = 0;
    while (auto at = find_bytes(source, "endstream", from)) {
      if (endstream_at(source, *at)) found.push_back(*at);
      from = *at + 1;
    }
    positions_ = std::move(found);
    built_.store(true, std::memory_order_release);
  }
  return positions_;
}

std::expected<IndirectObject, Error> read_indirect_object(ByteView data, const Buffer& source, std::uint64_t offset,
                                                          LengthResolver resolver, EndstreamIndex* index,
                                                          std::uint64_t syntax_end) {
  const std::size_t size = data.size();
  const auto syntax_size = static_cast<std::size_t>(std::min<std::uint64_t>(syntax_end, size));
  Lexer lx(data.first(syntax_size), static_cast<std::size_t>(std::min<std::uint64_t>(offset, syntax_size)));
  lx.skip_whitespace();
  const auto number = parse_unsigned_token(lx.read_token());
  lx.skip_whitespace();
  const auto generation = parse_unsigned_token(lx.read_token());
  if (!number || !generation) return std::unexpected(syntax("expected object header", offset));
  if (!lx.expect_keyword("obj")) return std::unexpected(syntax("expected 'obj'", lx.position));

  IndirectObject result;
  result.number = static_cast<std::uint32_t>(std::min<std::uint64_t>(*number, 0xFFFFFFFFull));
  result.generation = static_cast<std::uint16_t>(std::min<std::uint64_t>(*generation, 65535));
  lx.values_parsed = 0;
  auto parsed = parse_object(lx, 0);
  if (!parsed) {
    if (lx.expect_keyword("endobj")) return result;
    return std::unexpected(std::move(parsed.error()));
  }
  if (parsed->type() != Object::Type::Dictionary || !lx.expect_keyword("stream")) {
    result.object = std::move(*parsed);
    return result;
  }

  // Where the data starts.
  std::size_t p = lx.position;
  std::size_t q = p;
  while (q < size && (data[q] == ' ' || data[q] == '\t')) ++q;
  if (q < size && (data[q] == '\r' || data[q] == '\n')) {
    p = q;
    if (data[p] == '\r') {
      ++p;
      if (p < size && data[p] == '\n') ++p;
    } else {
      ++p;
    }
  }
  const std::size_t start = p;

  Dictionary dict = std::move(*parsed->as_dictionary());
  std::optional<std::int64_t> declared;
  if (const Object* len = dict.get("Length")) {
    if (auto i = len->as_integer()) declared = *i;
    else if (auto r = len->as_reference()) declared = resolver(r->number, r->generation);
  }
  bool declared_in_range = false;
  std::optional<std::size_t> end;
  if (declared && *declared >= 0 && static_cast<std::uint64_t>(*declared) <= size - start) {
    declared_in_range = true;
    const std::size_t e = start + static_cast<std::size_t>(*declared);
    if (endstream_follows(data, e)) end = e;
  }
  if (!end) {
    std::optional<std::size_t> found;
    if (index) {
      const auto& positions = index->positions(data);
      auto it = std::lower_bound(positions.begin(), positions.end(), static_cast<std::uint64_t>(start));
      if (it != positions.end()) found = static_cast<std::size_t>(*it);
    } else {
      std::size_t from = start;
      while (auto at = find_bytes(data, "endstream", from)) {
        if (endstream_at(data, *at)) {
          found = *at;
          break;
        }
        from = *at + 1;
      }
    }
    if (found) {
      std::size_t e = *found;
      if (e > start && data[e - 1] == '\n') --e;
      if (e > start && data[e - 1] == '\r') --e;
      end = e;
    } else if (declared_in_range) {
      end = start + static_cast<std::size_t>(*declared);
    } else {
      return std::unexpected(syntax("stream without endstream", start));
    }
  }

  std::uint64_t base = 0;
  std::uint64_t limit = size;
  if (source) {
    const std::uint8_t* b = source->data();
    if (data.data() < b || data.data() + size > b + source->size())
      return std::unexpected(syntax("stream data past the end of the file", start));
    base = static_cast<std::uint64_t>(data.data() - b);
    limit = source->size();
  }
  if (base + *end > limit) return std::unexpected(syntax("stream data past the end of the file", start));
  const std::uint64_t length = *end - start;
  dict.set("Length", Object(static_cast<std::int64_t>(length)));
  if (source) {
    result.object = Object(Stream(std::move(dict), source, base + start, base + *end));
  } else {
    result.object = Object(Stream::make(std::move(dict), Bytes(data.begin() + start, data.begin() + *end)));
  }
  return result;
}

}  // namespace sarnitex::cos
