#pragma once
// PDFDocEncoding: the single-byte encoding of PDF text strings. It agrees
// with Latin-1 except at 0x18..0x1F and 0x80..0xA0; 0x9F has no character.
#include <array>
#include <cstdint>
#include <optional>

namespace sarnitex::support {

namespace detail {
// The characters of 0x18..0x1F, then of 0x80..0xA0 (0 for 0x9F).
inline constexpr std::array<char32_t, 8> kPdfDoc18 = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
inline constexpr std::array<char32_t, 33> kPdfDoc80 = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0x0000, 0x20AC};
}  // namespace detail

// The character of a byte; U+FFFD for 0x9F.
constexpr char32_t pdfdoc_code_point(std::uint8_t b) {
  if (b >= 0x18 && b <= 0x1F) return detail::kPdfDoc18[b - 0x18];
  if (b >= 0x80 && b <= 0xA0) {
    const char32_t c = detail::kPdfDoc80[b - 0x80];
    return c == 0 ? char32_t{0xFFFD} : c;
  }
  return b;
}

// The byte of a character, or nothing when PDFDocEncoding has none.
constexpr std::optional<std::uint8_t> pdfdoc_byte(char32_t cp) {
  if (cp < 0x100 && !((cp >= 0x18 && cp <= 0x1F) || (cp >= 0x80 && cp <= 0xA0))) return static_cast<std::uint8_t>(cp);
  for (std::size_t i = 0; i < detail::kPdfDoc18.size(); ++i)
    if (detail::kPdfDoc18[i] == cp) return static_cast<std::uint8_t>(0x18 + i);
  for (std::size_t i = 0; i < detail::kPdfDoc80.size(); ++i)
    if (detail::kPdfDoc80[i] == cp && cp != 0) return static_cast<std::uint8_t>(0x80 + i);
  return std::nullopt;
}

}  // namespace sarnitex::support
