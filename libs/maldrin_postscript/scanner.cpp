#include "maldrin_postscript/scanner.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace sarnitex::maldrin_postscript {
namespace {

constexpr bool ws(std::uint8_t b) { return b == 0x00 || b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }
constexpr bool delim(std::uint8_t b) {
  switch (b) {
    case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{': case '}':
      return true;
    default:
      return false;
  }
}
constexpr bool digit(std::uint8_t b) { return b >= '0' && b <= '9'; }
constexpr bool alnum(std::uint8_t b) { return digit(b) || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }
constexpr int hex_value(std::uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}
constexpr int radix_digit(std::uint8_t b) {
  if (digit(b)) return b - '0';
  if (b >= 'a' && b <= 'z') return b - 'a' + 10;
  if (b >= 'A' && b <= 'Z') return b - 'A' + 10;
  return 99;
}

std::unexpected<PsFailure> fail(PsFailure f = PsFailure::EndOrSyntax) { return std::unexpected(f); }

// A decimal or exponent number text as a 32-bit float; beyond the float
// range it becomes an infinity (or zero for a tiny value).
std::optional<float> to_float(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  double d = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d, std::chars_format::general);
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    auto e = text.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
    d = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  float f;
  if (std::isinf(d) || std::fabs(d) > std::numeric_limits<float>::max())
    f = std::numeric_limits<float>::infinity();
  else
    f = static_cast<float>(std::fabs(d));
  return negative ? -f : f;
}

}  // namespace

bool is_whitespace_char(std::uint8_t b) { return ws(b); }
bool is_delimiter_char(std::uint8_t b) { return delim(b); }
bool is_regular_char(std::uint8_t b) { return !ws(b) && !delim(b); }

bool PsScanner::at_delimiter() const { return pos_ >= data_.size() || ws(data_[pos_]) || delim(data_[pos_]); }

void PsScanner::skip_whitespace_and_comments() {
  const std::size_t n = data_.size();
  while (pos_ < n) {
    std::uint8_t b = data_[pos_];
    if (ws(b)) {
      ++pos_;
    } else if (b == '%') {
      while (pos_ < n && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
    } else if ((b == '<' || b == '>') && pos_ + 1 < n && data_[pos_ + 1] == b) {
      pos_ += 2;
    } else {
      break;
    }
  }
}

void PsScanner::skip_regular_run() {
  while (pos_ < data_.size() && is_regular_char(data_[pos_])) ++pos_;
}

// The offset just past the ")" closing a literal string whose "(" is at
// `from`, or none when the data ends first.
std::optional<std::size_t> PsScanner::skip_literal_string(std::size_t from) const {
  std::size_t depth = 0;
  for (std::size_t i = from; i < data_.size(); ++i) {
    std::uint8_t b = data_[i];
    if (b == '\\') {
      ++i;
    } else if (b == '(') {
      ++depth;
    } else if (b == ')') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::nullopt;
}

PsResult PsScanner::next_token() {
  skip_whitespace_and_comments();
  const std::size_t n = data_.size();
  if (pos_ >= n) return fail();
  const std::size_t start = pos_;
  const std::uint8_t b = data_[start];
  switch (b) {
    case '(': {
      auto end = skip_literal_string(start);
      if (!end) return fail();
      pos_ = *end;
      return PsString{PsStringKind::Literal, data_.subspan(start + 1, *end - start - 2)};
    }
    case '<': {
      if (start + 1 < n && data_[start + 1] == '~') {
        for (std::size_t i = start + 2; i < n; ++i) {
          if (data_[i] == '~') {
            if (i + 1 >= n || data_[i + 1] != '>') return fail();
            pos_ = i + 2;
            return PsString{PsStringKind::Ascii85, data_.subspan(start + 2, i - start - 2)};
          }
        }
        return fail();
      }
      for (std::size_t i = start + 1; i < n; ++i) {
        if (data_[i] == '>') {
          pos_ = i + 1;
          return PsString{PsStringKind::Hex, data_.subspan(start + 1, i - start - 1)};
        }
      }
      return fail();
    }
    case '>':
      return fail();
    case '[':
      return scan_array();
    case '{':
      pos_ = start + 1;
      return fail(PsFailure::Procedure);
    case '/': {
      pos_ = start + 1;
      skip_regular_run();
      return PsName{data_.subspan(start + 1, pos_ - start - 1), true};
    }
    default:
      break;
  }
  if (digit(b) || b == '+' || b == '-' || b == '.') return scan_number();
  skip_regular_run();
  if (pos_ == start) return fail();
  return PsName{data_.subspan(start, pos_ - start), false};
}

PsResult PsScanner::scan_number() {
  const std::size_t n = data_.size();
  const std::size_t start = pos_;
  std::size_t i = start;
  bool sign = false;
  if (data_[i] == '+' || data_[i] == '-') {
    sign = true;
    ++i;
  }
  const std::size_t digits_start = i;
  while (i < n && digit(data_[i])) ++i;
  const std::size_t int_digits = i - digits_start;

  if (!sign && int_digits > 0 && i < n && data_[i] == '#') {
    std::uint32_t base = 0;
    for (std::size_t k = digits_start; k < i; ++k) {
      base = base * 10 + (data_[k] - '0');
      if (base > 36) break;
    }
    if (base < 2 || base > 36) return fail();
    std::size_t run = i + 1;
    std::size_t j = run;
    while (j < n && alnum(data_[j])) ++j;  // the radix digits
    if (j == run) return fail();
    if (j < n && is_regular_char(data_[j])) return fail();
    std::int64_t value = 0;
    for (std::size_t k = run; k < j; ++k) {
      int d = radix_digit(data_[k]);
      if (d >= static_cast<int>(base)) return fail();
      value = value * base + d;
      if (value > std::numeric_limits<std::int32_t>::max()) return fail();
    }
    pos_ = j;
    return PsNumber{true, static_cast<std::int32_t>(value), 0};
  }

  bool dot = false;
  std::size_t frac_digits = 0;
  if (i < n && data_[i] == '.') {
    dot = true;
    ++i;
    while (i < n && digit(data_[i])) {
      ++i;
      ++frac_digits;
    }
  }
  if (int_digits == 0 && frac_digits == 0 && !dot) return fail();
  bool exponent = false;
  if (i < n && (data_[i] == 'e' || data_[i] == 'E')) {
    exponent = true;
    ++i;
    if (i < n && (data_[i] == '+' || data_[i] == '-')) ++i;
    while (i < n && digit(data_[i])) ++i;
  }
  if (i < n && is_regular_char(data_[i])) return fail();
  std::string_view text(reinterpret_cast<const char*>(data_.data()) + start, i - start);
  if (dot || exponent) {
    if (int_digits == 0 && frac_digits == 0) return fail();  // a lone "." or "-."
    char last = text.back();
    if (last == 'e' || last == 'E' || last == '+' || last == '-') return fail();  // exponent without digits
    auto f = to_float(text);
    if (!f) return fail();
    pos_ = i;
    return PsNumber{false, 0, *f};
  }
  if (text.front() == '+') text.remove_prefix(1);
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return fail();
  pos_ = i;
  return PsNumber{true, value, 0};
}

PsResult PsScanner::scan_array() {
  const std::size_t n = data_.size();
  const std::size_t start = pos_;
  std::size_t depth = 0;
  std::size_t i = start;
  while (i < n) {
    std::uint8_t b = data_[i];
    if (b == '[') {
      ++depth;
      ++i;
    } else if (b == ']') {
      if (--depth == 0) {
        pos_ = i + 1;
        return PsArray{data_.subspan(start + 1, i - start - 1)};
      }
      ++i;
    } else if (b == '%') {
      while (i < n && data_[i] != '\n' && data_[i] != '\r') ++i;
    } else if (b == '(') {
      auto end = skip_literal_string(i);
      if (!end) return fail();
      i = *end;
    } else if (b == '<') {
      if (i + 1 < n && data_[i + 1] == '<') {
        i += 2;
      } else if (i + 1 < n && data_[i + 1] == '~') {
        std::size_t j = i + 2;
        while (j < n && data_[j] != '~') ++j;
        if (j + 1 >= n || data_[j + 1] != '>') return fail();
        i = j + 2;
      } else {
        std::size_t j = i + 1;
        while (j < n && data_[j] != '>') ++j;
        if (j >= n) return fail();
        i = j + 1;
      }
    } else {
      ++i;
    }
  }
  return fail();
}

PsResult PsScanner::next_token_resilient() {
  skip_whitespace_and_comments();
  const std::size_t p = pos_;
  auto token = next_token();
  if (token) return token;
  if (p < data_.size()) {
    std::uint8_t b = data_[p];
    if (digit(b) || b == '+' || b == '-' || b == '.') skip_regular_run();
    if (pos_ <= p) set_position(p + 1);
  }
  return token;
}

std::expected<PsName, PsFailure> PsScanner::expect_name() {
  auto t = next_token();
  if (!t) return std::unexpected(t.error());
  if (auto* v = std::get_if<PsName>(&*t)) return *v;
  return std::unexpected(PsFailure::WrongKind);
}

std::expected<PsNumber, PsFailure> PsScanner::expect_number() {
  auto t = next_token();
  if (!t) return std::unexpected(t.error());
  if (auto* v = std::get_if<PsNumber>(&*t)) return *v;
  return std::unexpected(PsFailure::WrongKind);
}

std::expected<PsString, PsFailure> PsScanner::expect_string() {
  auto t = next_token();
  if (!t) return std::unexpected(t.error());
  if (auto* v = std::get_if<PsString>(&*t)) return *v;
  return std::unexpected(PsFailure::WrongKind);
}

std::optional<Bytes> decode_name(ByteView raw) {
  Bytes out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '#') {
      out.push_back(raw[i]);
      continue;
    }
    if (i + 2 >= raw.size()) return std::nullopt;
    int hi = hex_value(raw[i + 1]);
    int lo = hex_value(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::optional<std::uint32_t> decode_ascii85_group(const std::uint8_t digits[5]) {
  std::uint64_t v = 0;
  for (int k = 0; k < 5; ++k) v = v * 85 + digits[k];
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

namespace {

bool decode_literal(ByteView s, Bytes& out) {
  out.reserve(s.size());
  const std::size_t n = s.size();
  auto eol = [](std::uint8_t b) { return b == '\r' || b == '\n'; };
  for (std::size_t i = 0; i < n;) {
    std::uint8_t b = s[i];
    if (eol(b)) {
      while (i < n && eol(s[i])) ++i;
      out.push_back('\n');
      continue;
    }
    if (b != '\\') {
      out.push_back(b);
      ++i;
      continue;
    }
    if (i + 1 >= n) return false;
    std::uint8_t e = s[i + 1];
    i += 2;
    switch (e) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case '\\': case '(': case ')': out.push_back(e); break;
      case '\r': case '\n':
        while (i < n && eol(s[i])) ++i;
        break;
      default:
        if (e >= '0' && e <= '7') {
          unsigned v = e - '0';
          for (int k = 0; k < 2 && i < n && s[i] >= '0' && s[i] <= '7'; ++k, ++i) v = v * 8 + (s[i] - '0');
          if (v <= 255) out.push_back(static_cast<std::uint8_t>(v));
        } else {
          out.push_back(e);
        }
    }
  }
  return true;
}

bool decode_hex(ByteView s, Bytes& out) {
  out.reserve(s.size() / 2 + 1);
  int high = -1;
  for (std::uint8_t b : s) {
    if (ws(b)) continue;
    int v = hex_value(b);
    if (v < 0) return false;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) out.push_back(static_cast<std::uint8_t>(high * 16));
  return true;
}

bool decode_a85(ByteView s, Bytes& out) {
  out.reserve(s.size() * 4 / 5 + 4);
  std::uint8_t group[5];
  int count = 0;
  auto flush_partial = [&]() {
    if (count == 0) return true;
    if (count == 1) return false;
    for (int k = count; k < 5; ++k) group[k] = 84;
    auto v = decode_ascii85_group(group);
    if (!v) return false;
    for (int k = 0; k < count - 1; ++k) out.push_back(static_cast<std::uint8_t>(*v >> (24 - 8 * k)));
    count = 0;
    return true;
  };
  for (std::uint8_t b : s) {
    if (ws(b)) continue;
    if (b == '~') break;
    if (b == 'z') {
      if (!flush_partial()) return false;
      out.insert(out.end(), 4, 0);
      continue;
    }
    if (b < '!' || b > 'u') return false;
    group[count++] = static_cast<std::uint8_t>(b - '!');
    if (count == 5) {
      auto v = decode_ascii85_group(group);
      if (!v) return false;
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(*v >> (24 - 8 * k)));
      count = 0;
    }
  }
  return flush_partial();
}

}  // namespace

bool decode_string(const PsString& s, Bytes& out) {
  out.clear();
  bool ok = false;
  switch (s.kind) {
    case PsStringKind::Literal: ok = decode_literal(s.body, out); break;
    case PsStringKind::Hex: ok = decode_hex(s.body, out); break;
    case PsStringKind::Ascii85: ok = decode_a85(s.body, out); break;
  }
  if (!ok) out.clear();
  return ok;
}

std::optional<Bytes> decode_string(const PsString& s) {
  Bytes out;
  if (!decode_string(s, out)) return std::nullopt;
  return out;
}

}  // namespace sarnitex::maldrin_postscript
