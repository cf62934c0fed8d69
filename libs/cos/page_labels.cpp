#include "cos/page_labels.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "support/numeric.hpp"

namespace sarnitex::cos {

namespace {

struct RomanPiece {
  std::uint64_t value;
  std::string_view text;
};

constexpr std::array<RomanPiece, 13> kRomanPieces = {{
    {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
    {40, "xl"}, {10, "x"}, {9, "ix"}, {5, "v"}, {4, "iv"}, {1, "i"},
}};

}  // namespace

std::optional<std::string> roman_numeral(std::uint64_t number, std::uint64_t limit) {
  const std::uint64_t cap = std::min(limit, kMaxNumeralLength);
  std::string out;
  std::uint64_t remainder = number;
  for (const RomanPiece& piece : kRomanPieces) {
    const std::uint64_t count = remainder / piece.value;
    remainder %= piece.value;
    if (count == 0) continue;
    // The piece's size is checked before anything is built: a huge count
    // must neither wrap the multiplication nor allocate.
    const auto size = support::checked_mul<std::uint64_t>(count, piece.text.size());
    if (!size) return std::nullopt;
    const auto total = support::checked_add<std::uint64_t>(out.size(), *size);
    if (!total || *total > cap) return std::nullopt;
    out.reserve(static_cast<std::size_t>(*total));
    for (std::uint64_t i = 0; i < count; ++i) out += piece.text;
  }
  return out;
}

std::optional<std::string> letter_label(std::uint64_t number, std::uint64_t limit) {
  const std::uint64_t n = std::max<std::uint64_t>(number, 1) - 1;
  const char letter = static_cast<char>('a' + n % 26);
  const std::uint64_t length = n / 26 + 1;  // n / 26 < 2^64 / 26, so no wrap
  if (length > std::min(limit, kMaxNumeralLength)) return std::nullopt;
  return std::string(static_cast<std::size_t>(length), letter);
}

}  // namespace sarnitex::cos
