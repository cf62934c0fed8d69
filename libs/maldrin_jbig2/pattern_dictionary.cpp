#include "maldrin_jbig2/pattern_dictionary.hpp"

#include <algorithm>

#include "maldrin_jbig2/generic_region.hpp"
#include "maldrin_jbig2/mmr.hpp"
#include "maldrin_jbig2/page.hpp"
#include "support/numeric.hpp"

namespace sarnitex::maldrin_jbig2 {
namespace {

using support::saturating_add;

// Cuts pattern g, columns g × width to (g + 1) × width − 1 of every row, out
// of the collective bitmap, a word at a time.
Bitmap cut_pattern(const Bitmap& collective, std::uint32_t g, std::uint32_t width, std::uint32_t height) {
  Bitmap pattern = *Bitmap::new_zeroed(width, height);
  const std::uint32_t stride = pattern.stride(), source_stride = collective.stride();
  const std::uint64_t first_column = std::uint64_t{g} * width;
  const auto first_word = static_cast<std::size_t>(first_column / 32);
  const auto shift = static_cast<unsigned>(first_column % 32);
  const std::uint32_t last_mask = width % 32 == 0 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> (width % 32));
  const auto source = collective.words();
  auto words = pattern.words();
  for (std::uint32_t r = 0; r < height; ++r) {
    const std::size_t row = std::size_t{r} * source_stride + first_word;
    const std::size_t row_end = std::size_t{r + 1} * source_stride;
    for (std::uint32_t k = 0; k < stride; ++k) {
      std::uint32_t w = source[row + k];
      if (shift != 0) {
        const std::uint32_t next = row + k + 1 < row_end ? source[row + k + 1] : 0;
        w = (w << shift) | (next >> (32 - shift));
      }
      if (k + 1 == stride) w &= last_mask;
      words[std::size_t{r} * stride + k] = w;
    }
  }
  return pattern;
}

// The table of rows pre-shifted to every bit offset, for patterns whose rows
// are one word each.
std::vector<std::uint32_t> shift_rows(const std::vector<Bitmap>& patterns, std::uint32_t height) {
  std::vector<std::uint32_t> table(patterns.size() * height * 64);
  std::size_t at = 0;
  for (const Bitmap& pattern : patterns) {
    for (unsigned s = 0; s < 32; ++s) {
      for (std::uint32_t r = 0; r < height; ++r) {
        const std::uint32_t w = pattern.word(r);
        table[at++] = w >> s;
        table[at++] = s == 0 ? 0 : w << (32 - s);
      }
    }
  }
  return table;
}

}  // namespace

std::expected<PatternDictionary, Jbig2Error> decode_pattern_dictionary(support::ByteView data, std::uint64_t& budget,
                                                                       std::uint64_t allowance,
                                                                       std::vector<Context>& context_list) {
  // A zero pattern size counts as a header cut short.
  if (data.size() < 3 || data[1] == 0 || data[2] == 0 || data.size() < 7)
    return std::unexpected(Jbig2Error::unexpected_end());
  const bool mmr = (data[0] & 1) != 0;
  const unsigned template_id = (data[0] >> 1) & 3;
  const std::uint32_t width = data[1], height = data[2];
  const std::uint32_t gray_max = (std::uint32_t{data[3]} << 24) | (std::uint32_t{data[4]} << 16) |
                                 (std::uint32_t{data[5]} << 8) | std::uint32_t{data[6]};
  const std::uint64_t count = std::uint64_t{gray_max} + 1;

  // At most about 2^48: no overflow in 64 bits.
  const std::uint64_t cost = ((width + (width + 31) / 32 + 1) * count + 4) * height;
  if (auto ok = charge_work(budget, cost); !ok) return std::unexpected(ok.error());

  const std::uint64_t collective_width = count * width;
  if (gray_max == 0xFFFFFFFFu || collective_width > 0xFFFFFFFFu)
    return std::unexpected(Jbig2Error::limit(LimitCode::BitmapDimensionOverflow));
  if (collective_width > kMaxBitmapSide) return std::unexpected(Jbig2Error::limit(LimitCode::BitmapTooLarge));
  auto collective = Bitmap::new_zeroed(static_cast<std::uint32_t>(collective_width), height);
  if (!collective) return std::unexpected(collective.error());

  const support::ByteView coded = data.subspan(7);
  if (mmr) {
    if (auto consumed = decode_mmr(*collective, coded); !consumed) return std::unexpected(consumed.error());
  } else {
    // The first adaptive pixel is the same pixel of the previous pattern.
    AdaptivePixels at{};
    at[0] = {-static_cast<std::int32_t>(width), 0};
    if (template_id == 0) {
      at[1] = {-3, -1};
      at[2] = {2, -2};
      at[3] = {-2, -2};
    }
    ArithmeticDecoder decoder(coded);
    context_list.assign(std::size_t{1} << kGenericContextBits[template_id], 0);
    decode_generic_arithmetic(*collective, decoder, context_list, template_id, false, at);
  }

  PatternDictionary dictionary;
  dictionary.pattern_width = width;
  dictionary.pattern_height = height;
  dictionary.patterns.reserve(static_cast<std::size_t>(count));
  for (std::uint32_t g = 0; g < count; ++g) dictionary.patterns.push_back(cut_pattern(*collective, g, width, height));

  if (width <= 32 && height <= 32) {
    const std::uint64_t table_words = count * height * 64;
    const std::uint64_t kept = saturating_add(pattern_dictionary_cost(dictionary), table_words);
    if (table_words <= kMaxShiftedRowWords && kept <= allowance)
      dictionary.shifted_rows = shift_rows(dictionary.patterns, height);
  }
  return dictionary;
}

std::uint64_t pattern_dictionary_cost(const PatternDictionary& dictionary) {
  std::uint64_t cost = dictionary.shifted_rows.size();
  for (const Bitmap& pattern : dictionary.patterns)
    cost = saturating_add<std::uint64_t>(cost, saturating_add<std::uint64_t>(pattern.words().size(), 12));
  return cost;
}

}  // namespace sarnitex::maldrin_jbig2
