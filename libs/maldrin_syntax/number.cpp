// Number tokens: optional one or two signs, digits, at most one point, a
// tail of "-" runs after a digit, no exponent. Values are exact while they
// fit in 64 bits and go through 64-bit floating point otherwise.
#include <cmath>
#include <limits>

#include "maldrin_syntax/object.hpp"
#include "maldrin_syntax/reader.hpp"

namespace sarnitex::maldrin_syntax {

namespace {

constexpr double kPow10[20] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                               1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};

// base^exponent by repeated squaring.
double powi(double base, std::uint32_t exponent) {
  double result = 1.0;
  for (;;) {
    if (exponent & 1u) result *= base;
    exponent >>= 1;
    if (exponent == 0) break;
    base *= base;
  }
  return result;
}

double divisor_pow10(std::uint32_t n) { return n < 20 ? kPow10[n] : powi(10.0, n); }

}  // namespace

std::optional<NumberToken> SyntaxReader::scan_number() {
  const std::uint64_t start = pos;
  bool negative = false;
  if (!eof() && (data[pos] == '+' || data[pos] == '-')) {
    negative = data[pos] == '-';
    ++pos;
    if (!eof() && (data[pos] == '+' || data[pos] == '-')) {
      negative = negative || data[pos] == '-';
      ++pos;
    }
    if (eof()) at_end = true;
  }

  std::uint64_t mantissa = 0;
  std::uint32_t dropped = 0;
  std::uint32_t fraction_digits = 0;
  bool point = false;
  bool digit = false;
  for (;;) {
    if (eof()) {
      at_end = true;
      break;
    }
    const std::uint8_t b = data[pos];
    if (is_digit(b)) {
      ++pos;
      digit = true;
      const std::uint64_t d = b - '0';
      std::uint64_t next;
      const bool fits = !__builtin_mul_overflow(mantissa, std::uint64_t{10}, &next) &&
                        !__builtin_add_overflow(next, d, &next);
      if (!point) {
        if (fits)
          mantissa = next;
        else if (dropped != std::numeric_limits<std::uint32_t>::max())
          ++dropped;
      } else if (fits) {
        mantissa = next;
        if (fraction_digits != std::numeric_limits<std::uint32_t>::max()) ++fraction_digits;
      }
    } else if (b == '.') {
      if (point) break;
      point = true;
      ++pos;
    } else if (b == '-' && digit) {
      while (!eof() && (is_digit(data[pos]) || data[pos] == '-')) ++pos;
      if (eof()) at_end = true;
      break;
    } else {
      break;
    }
  }

  if (!digit) {
    if (negative || point) return NumberToken{true, 0, 0.0};
    pos = start;
    return std::nullopt;
  }
  if (!eof() && is_regular(data[pos])) {
    pos = start;
    return std::nullopt;
  }

  constexpr std::uint64_t kMaxI64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!point && dropped == 0) {
    if (mantissa <= kMaxI64) {
      const auto v = static_cast<std::int64_t>(mantissa);
      return NumberToken{true, negative ? -v : v, 0.0};
    }
    if (mantissa == kMaxI64 + 1 && negative) return NumberToken{true, std::numeric_limits<std::int64_t>::min(), 0.0};
    const double v = static_cast<double>(mantissa);
    return NumberToken{false, 0, negative ? -v : v};
  }
  double value = static_cast<double>(mantissa);
  if (dropped > 0) value *= powi(10.0, dropped);
  if (!std::isfinite(value)) value = std::numeric_limits<double>::max();
  if (point && fraction_digits > 0) value /= divisor_pow10(fraction_digits);
  return NumberToken{false, 0, negative ? -value : value};
}

std::optional<SyntaxNumber> SyntaxReader::parse_syntax_number() {
  auto token = scan_number();
  if (!token) return std::nullopt;
  if (token->exact) return SyntaxNumber::integer(token->integer);
  return SyntaxNumber::real(token->real);
}

bool SyntaxReader::skip_number() {
  if (eof()) {
    at_end = true;
    return false;
  }
  bool sign = false;
  if (data[pos] == '+' || data[pos] == '-') {
    sign = true;
    ++pos;
    if (!eof() && (data[pos] == '+' || data[pos] == '-')) ++pos;
    if (eof()) {
      at_end = true;
      return false;
    }
  }
  auto skip_digits_and_minus = [&] {
    while (!eof() && (is_digit(data[pos]) || data[pos] == '-')) ++pos;
    if (eof()) at_end = true;
  };
  const std::uint8_t b = data[pos];
  if (b == '-' || is_digit(b)) {
    skip_digits_and_minus();
    if (!eof() && data[pos] == '.') {
      ++pos;
      skip_digits_and_minus();
    }
  } else if (b == '.') {
    ++pos;
    skip_digits_and_minus();
  } else if (sign && (is_whitespace(b) || b == '(' || b == '<')) {
    return true;
  } else {
    return false;
  }
  return eof() || !is_regular(data[pos]);
}

}  // namespace sarnitex::maldrin_syntax
