#pragma once
// Byte classes of PDF syntax, shared by every reader of PDF files.
#include <array>
#include <cstdint>

namespace sarnitex::support {

enum class PdfCharClass : std::uint8_t { Regular, Whitespace, Delimiter };

namespace detail {
constexpr std::array<PdfCharClass, 256> make_pdf_char_classes() {
  std::array<PdfCharClass, 256> t{};
  for (auto& c : t) c = PdfCharClass::Regular;
  for (std::uint8_t b : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) t[b] = PdfCharClass::Whitespace;
  for (char b : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) t[static_cast<std::uint8_t>(b)] = PdfCharClass::Delimiter;
  return t;
}
}  // namespace detail

inline constexpr std::array<PdfCharClass, 256> kPdfCharClasses = detail::make_pdf_char_classes();

// NUL, tab, line feed, form feed, carriage return and space.
constexpr bool is_pdf_whitespace(std::uint8_t b) { return kPdfCharClasses[b] == PdfCharClass::Whitespace; }
// ( ) < > [ ] { } / %
constexpr bool is_pdf_delimiter(std::uint8_t b) { return kPdfCharClasses[b] == PdfCharClass::Delimiter; }
constexpr bool is_pdf_regular(std::uint8_t b) { return kPdfCharClasses[b] == PdfCharClass::Regular; }

constexpr int hex_digit_value(std::uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

}  // namespace sarnitex::support
