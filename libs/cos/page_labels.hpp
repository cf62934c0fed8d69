#pragma once
// The non-decimal number forms of page labels: lower-case Roman numerals
// and letter labels (a..z, aa..zz, ...), each within a length limit.
#include <cstdint>
#include <optional>
#include <string>

namespace sarnitex::cos {

// No label form is ever longer than this, whatever limit the caller gives.
inline constexpr std::uint64_t kMaxNumeralLength = 1024;

// The lower-case Roman numeral of the number (thousands written as that
// many "m", zero as the empty text), or nothing when it would be longer
// than the smaller of the limit and kMaxNumeralLength.
std::optional<std::string> roman_numeral(std::uint64_t number, std::uint64_t limit);

// The letter form of the number: 1 is "a", 26 "z", 27 "aa", 53 "aaa" (0
// counts as 1), or nothing when it would be longer than the smaller of the
// limit and kMaxNumeralLength.
std::optional<std::string> letter_label(std::uint64_t number, std::uint64_t limit);

}  // namespace sarnitex::cos
