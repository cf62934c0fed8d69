#include "check_text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "support/icu_library.hpp"
#include "support/utf8.hpp"

namespace sarnitex::cli {
namespace {

// Calls f(code_point, start, end) for each character of valid UTF-8 text.
template <typename F>
void for_each_char(std::string_view text, F&& f) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;
    if (!f(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i))) return;
  }
}

bool prints(UChar32 c) {
  switch (support::icu().char_type(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    case U_SPACE_SEPARATOR:
      return c == 0x20;
    default:
      return true;
  }
}

bool is_alphanumeric(UChar32 c) {
  if (support::icu().has_binary_property(c, UCHAR_ALPHABETIC)) return true;
  const auto type = support::icu().char_type(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Full Unicode lower-case mapping, without locale rules.
std::string lower_case(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t units = 0;
  support::icu().str_from_utf8(nullptr, 0, &units, text.data(), static_cast<std::int32_t>(text.size()), &status);
  std::vector<UChar> wide(static_cast<std::size_t>(units) + 1);
  status = U_ZERO_ERROR;
  support::icu().str_from_utf8(wide.data(), static_cast<std::int32_t>(wide.size()), &units, text.data(),
                static_cast<std::int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::string(text);

  // Lower case can grow a string (İ becomes two code units); ask first.
  status = U_ZERO_ERROR;
  std::int32_t lowered_units = support::icu().str_to_lower(nullptr, 0, wide.data(), units, "", &status);
  std::vector<UChar> lowered(static_cast<std::size_t>(lowered_units) + 1);
  status = U_ZERO_ERROR;
  support::icu().str_to_lower(lowered.data(), static_cast<std::int32_t>(lowered.size()), wide.data(), units, "", &status);
  if (U_FAILURE(status)) return std::string(text);

  std::string out;
  for (std::int32_t i = 0; i < lowered_units;) {
    UChar32 c;
    U16_NEXT(lowered.data(), i, lowered_units, c);
    support::append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

}  // namespace

std::string check_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  for_each_char(text, [&](UChar32 c, std::size_t start, std::size_t end) {
    const bool leading_combiner = first && support::icu().has_binary_property(c, UCHAR_GRAPHEME_EXTEND);
    first = false;
    switch (c) {
      case '\\': out += "\\\\"; return true;
      case '"': out += "\\\""; return true;
      case '\'': out += "\\'"; return true;
      case '\t': out += "\\t"; return true;
      case '\r': out += "\\r"; return true;
      case '\n': out += "\\n"; return true;
      case '\0': out += "\\0"; return true;
      default: break;
    }
    if (leading_combiner || !prints(c))
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    else
      out.append(text.substr(start, end - start));
    return true;
  });
  return out;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t cut = text.size();
  std::size_t seen = 0;
  for_each_char(text, [&](UChar32, std::size_t start, std::size_t) {
    if (seen == count) {
      cut = start;
      return false;
    }
    ++seen;
    return true;
  });
  return text.substr(0, cut);
}

std::string pad_chars(std::string_view text, std::size_t width) {
  std::size_t chars = 0;
  for_each_char(text, [&](UChar32, std::size_t, std::size_t) {
    ++chars;
    return chars < width;
  });
  std::string out(text);
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

std::string open_error_slug(std::string_view message) {
  std::string joined;
  int words = 0;
  bool in_word = false;
  for_each_char(message, [&](UChar32 c, std::size_t start, std::size_t end) {
    if (is_alphanumeric(c)) {
      if (!in_word) {
        if (words == 4) return false;
        if (words > 0) joined += '-';
        ++words;
        in_word = true;
      }
      joined.append(message.substr(start, end - start));
    } else {
      in_word = false;
    }
    return true;
  });
  return lower_case(joined);
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t first = text.size();
  std::size_t last = 0;
  for_each_char(text, [&](UChar32 c, std::size_t start, std::size_t end) {
    if (!support::icu().is_u_white_space(c)) {
      if (first == text.size()) first = start;
      last = end;
    }
    return true;
  });
  if (first == text.size()) return {};
  return text.substr(first, last - first);
}

std::optional<std::uint64_t> parse_check_timeout(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value == 0) return std::nullopt;
  return value;
}

std::optional<float> parse_dpi_option(std::string_view text) {
  std::string_view number = text;
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty() || number.starts_with('+')) return std::nullopt;
  float value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  if (!std::isfinite(value) || !(value > 0)) return std::nullopt;
  return value;
}

std::string bad_timeout_message(std::string_view value) {
  return fmt::format("bad --timeout: expected a positive whole number of seconds, got {}", value);
}

std::string bad_dpi_message(std::string_view value) {
  return fmt::format("bad --dpi: expected a positive number of dots per inch, got {}", value);
}

}  // namespace sarnitex::cli
