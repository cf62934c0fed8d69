#pragma once
// Page decoding: the page bitmap made from the page information segment,
// then every segment in segment-number order, dictionaries and tables kept
// for the segments that refer to them, intermediate regions kept, immediate
// regions drawn onto the page.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "maldrin_jbig2/arithmetic_decoder.hpp"
#include "maldrin_jbig2/bitmap.hpp"
#include "maldrin_jbig2/error.hpp"
#include "maldrin_jbig2/huffman_table.hpp"
#include "maldrin_jbig2/pattern_dictionary.hpp"
#include "maldrin_jbig2/segment.hpp"
#include "maldrin_jbig2/symbol_dictionary.hpp"

namespace sarnitex::maldrin_jbig2 {

// What results that later segments may refer to may hold, in 32-bit words.
inline constexpr std::uint64_t kRetainedWordsLimit = (std::uint64_t{1} << 24) + 88;

// Takes `cost` from `budget`, or fails with too much work leaving it as it was.
inline std::expected<void, Jbig2Error> charge_work(std::uint64_t& budget, std::uint64_t cost) {
  if (budget < cost) return std::unexpected(Jbig2Error::too_much_work());
  budget -= cost;
  return {};
}

struct DecoderState {
  std::vector<std::pair<std::uint32_t, Bitmap>> regions;
  std::vector<std::pair<std::uint32_t, PatternDictionary>> pattern_dictionaries;
  std::vector<std::pair<std::uint32_t, std::shared_ptr<const HuffmanTable>>> tables;
  std::uint64_t retained_words = 0;
  std::array<std::shared_ptr<const HuffmanTable>, 15> standard_tables;
  std::optional<PageInformation> page_information;
  bool page_untouched = false;
  std::vector<Context> context_list;
  std::optional<Bitmap> page;
  SymbolDictionaries symbol_dictionaries;

  // The kept result numbered `segment_number`; with two of one number, the
  // later one (a page segment over a global one).
  const Bitmap* region(std::uint32_t segment_number) const;
  const HuffmanTable* table(std::uint32_t segment_number) const;
  const PatternDictionary* pattern_dictionary(std::uint32_t segment_number) const;
  const SymbolDictionary* symbol_dictionary(std::uint32_t segment_number) const;
  // Standard table B.n (1 to 15), made on first use.
  const HuffmanTable& standard_table(unsigned n);
  // Adds a kept result's cost (plus 32 for its entry) to `retained_words`.
  std::expected<void, Jbig2Error> retain(std::uint64_t cost);
};

// Decodes the page of `segments` into `state.page`.
std::expected<void, Jbig2Error> jbig2_decode_page(std::span<const Segment> segments, bool has_end_of_stripe,
                                                  std::uint32_t stripe_height, DecoderState& state,
                                                  std::uint64_t& budget);

// The page area under a region, placed at the region's x and y; pixels
// outside the page read 0.
std::expected<Bitmap, Jbig2Error> page_region_reference(const Bitmap& page, const RegionSegmentInfo& region);

}  // namespace sarnitex::maldrin_jbig2
