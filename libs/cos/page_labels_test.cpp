#include "cos/page_labels.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace sarnitex::cos {
namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

struct NumeralCase {
  std::uint64_t number;
  std::uint64_t limit;
  std::optional<std::string> expected;
};

TEST(PageLabels, RomanNumerals) {
  const NumeralCase cases[] = {
      {1, kNoLimit, "i"},
      {4, kNoLimit, "iv"},
      {1994, kNoLimit, "mcmxciv"},
      {2024, kNoLimit, "mmxxiv"},
      {3999, kNoLimit, "mmmcmxcix"},
      {0, kNoLimit, ""},
      {0, 0, ""},
      {4000, kNoLimit, "mmmm"},
      {1'024'000, 1024, std::string(1024, 'm')},
      {1'025'000, kNoLimit, std::nullopt},  // the 1,024 cap applies whatever the limit
      {8, 3, std::nullopt},                 // viii has four characters
      {8, 4, "viii"},
      // A count of thousands whose text length would not fit in 64 bits.
      {std::numeric_limits<std::uint64_t>::max(), kNoLimit, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(roman_numeral(c.number, c.limit), c.expected) << c.number << " " << c.limit;
}

TEST(PageLabels, LetterLabels) {
  const NumeralCase cases[] = {
      {1, kNoLimit, "a"},   {26, kNoLimit, "z"},   {27, kNoLimit, "aa"},     {52, kNoLimit, "zz"},
      {53, kNoLimit, "aaa"}, {0, kNoLimit, "a"},   {53, 2, std::nullopt},   {52, 2, "zz"},
      {26 * 1024, kNoLimit, std::string(1024, 'z')}, {26 * 1024 + 1, kNoLimit, std::nullopt},
      {std::numeric_limits<std::uint64_t>::max(), kNoLimit, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(letter_label(c.number, c.limit), c.expected) << c.number << " " << c.limit;
}

}  // namespace
}  // namespace sarnitex::cos
