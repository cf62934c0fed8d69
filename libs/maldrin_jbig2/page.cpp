#include "maldrin_jbig2/page.hpp"

#include <algorithm>
#include <limits>

#include "maldrin_jbig2/generic_refinement.hpp"
#include "maldrin_jbig2/generic_region.hpp"
#include "maldrin_jbig2/halftone_region.hpp"
#include "maldrin_jbig2/kept.hpp"
#include "maldrin_jbig2/text_region.hpp"
#include "support/numeric.hpp"

namespace sarnitex::maldrin_jbig2 {
namespace {

using support::saturating_add;
using support::saturating_mul;


// The cost of keeping a bitmap for later segments.
std::uint64_t bitmap_cost(const Bitmap& b) { return std::uint64_t{b.words().size()} + 12; }

bool is_immediate(SegmentType type) {
  switch (type) {
    case SegmentType::ImmediateTextRegion:
    case SegmentType::ImmediateLosslessTextRegion:
    case SegmentType::ImmediateHalftoneRegion:
    case SegmentType::ImmediateLosslessHalftoneRegion:
    case SegmentType::ImmediateGenericRegion:
    case SegmentType::ImmediateLosslessGenericRegion:
    case SegmentType::ImmediateGenericRefinementRegion:
    case SegmentType::ImmediateLosslessGenericRefinementRegion: return true;
    default: return false;
  }
}

class PageDecoder {
 public:
  PageDecoder(DecoderState& state, std::uint64_t& budget) : state_(state), budget_(budget) {}

  std::expected<void, Jbig2Error> run(std::span<const Segment> segments, bool has_end_of_stripe,
                                      std::uint32_t stripe_height) {
    const auto info_segment = std::ranges::find(segments, SegmentType::PageInformation,
                                                [](const Segment& s) { return s.header.segment_type; });
    if (info_segment == segments.end())
      return std::unexpected(Jbig2Error::format(FormatCode::MissingPageInformation));
    Reader info_reader(info_segment->data);
    auto info = read_page_information(info_reader);
    if (!info) return std::unexpected(info.error());
    std::uint32_t height = info->height;
    if (height == kUnknownPageHeight) {
      if (!has_end_of_stripe) return std::unexpected(Jbig2Error::format(FormatCode::UnknownPageHeight));
      height = stripe_height;
    }
    auto page = Bitmap::new_filled(info->width, height, 0, 0, info->default_pixel_value);
    if (!page) return std::unexpected(page.error());
    state_.page = std::move(*page);
    state_.page_information = *info;
    state_.page_untouched = true;
    state_.regions.clear();
    state_.tables.clear();
    state_.pattern_dictionaries.clear();
    state_.symbol_dictionaries.clear();
    state_.retained_words = 0;

    for (const Segment& segment : segments) {
      switch (segment.header.segment_type) {
        case SegmentType::PageInformation:
        case SegmentType::EndOfStripe:
        case SegmentType::Profiles:
        case SegmentType::ColourPalette:
        case SegmentType::Extension: break;
        case SegmentType::EndOfPage:
        case SegmentType::EndOfFile: return {};
        case SegmentType::Tables:
          if (auto ok = keep_table(segment); !ok) return ok;
          break;
        case SegmentType::IntermediateGenericRegion:
        case SegmentType::ImmediateGenericRegion:
        case SegmentType::ImmediateLosslessGenericRegion:
          if (auto ok = generic_region(segment); !ok) return ok;
          break;
        case SegmentType::SymbolDictionary:
          if (auto ok = symbol_dictionary(segment); !ok) return ok;
          break;
        case SegmentType::IntermediateTextRegion:
        case SegmentType::ImmediateTextRegion:
        case SegmentType::ImmediateLosslessTextRegion:
          if (auto ok = text_region(segment); !ok) return ok;
          break;
        case SegmentType::PatternDictionary:
          if (auto ok = pattern_dictionary(segment); !ok) return ok;
          break;
        case SegmentType::IntermediateHalftoneRegion:
        case SegmentType::ImmediateHalftoneRegion:
        case SegmentType::ImmediateLosslessHalftoneRegion:
          if (auto ok = halftone_region(segment); !ok) return ok;
          break;
        case SegmentType::IntermediateGenericRefinementRegion:
        case SegmentType::ImmediateGenericRefinementRegion:
        case SegmentType::ImmediateLosslessGenericRefinementRegion:
          if (auto ok = refinement_region(segment); !ok) return ok;
          break;
      }
    }
    return {};
  }

 private:
  std::expected<void, Jbig2Error> keep_table(const Segment& segment) {
    auto table = read_table_segment(segment.data);
    if (!table) return std::unexpected(table.error());
    const std::uint64_t cost = saturating_add<std::uint64_t>(130, saturating_mul<std::uint64_t>(3, (*table)->nodes().size()));
    if (auto ok = state_.retain(cost); !ok) return ok;
    state_.tables.emplace_back(segment.header.segment_number, std::move(*table));
    return {};
  }

  std::expected<void, Jbig2Error> generic_region(const Segment& segment) {
    const SegmentType type = segment.header.segment_type;
    const bool immediate = is_immediate(type);
    auto params = parse_generic_region(segment.data, immediate && !segment.header.data_length);
    if (!params) return std::unexpected(params.error());
    const std::uint64_t cost =
        saturating_mul<std::uint64_t>(params->height, std::uint64_t{params->width} + 4);
    if (auto ok = charge_work(budget_, cost); !ok) return ok;

    const auto op = params->combination_operator;
    if (immediate && fast_path(params->x, params->y, params->width, params->height, op, std::nullopt)) {
      state_.page_untouched = false;
      return decode_generic_region_into(*params, *state_.page, state_.context_list);
    }

    auto region = decode_generic_region(*params, state_.context_list);
    if (!region) return std::unexpected(region.error());
    if (!immediate) return keep_region(segment.header.segment_number, std::move(region->bitmap));
    compose(region->bitmap, params->x, params->y, op);
    return {};
  }

  // ---------------------------------------------------------- symbols and text

  // Input symbols from the referred-to dictionaries, user tables from the
  // referred-to table segments, and the contexts the last referred-to
  // dictionary kept, if any.
  std::expected<void, Jbig2Error> symbol_dictionary(const Segment& segment) {
    const auto& references = segment.header.referred_to_segments;
    auto input = gather_referred_symbols(state_.symbol_dictionaries, references);
    if (!input) return std::unexpected(input.error());
    if (auto ok = charge_work(budget_, input->size()); !ok) return ok;
    std::vector<const HuffmanTable*> user_tables;
    for (std::uint32_t number : references)
      if (const HuffmanTable* table = state_.table(number)) user_tables.push_back(table);
    const RetainedContexts* reusable = nullptr;
    if (!references.empty())
      if (const SymbolDictionary* last = state_.symbol_dictionary(references.back()); last && last->retained_contexts)
        reusable = &*last->retained_contexts;
    Reader reader(segment.data);
    auto params = parse_symbol_dictionary(reader);
    if (!params) return std::unexpected(params.error());
    const std::uint64_t allowance =
        state_.retained_words > kRetainedWordsLimit ? 0 : kRetainedWordsLimit - state_.retained_words;
    auto dictionary = decode_symbol_dictionary(*params, *input, user_tables, state_.standard_tables, reusable,
                                               allowance, budget_);
    if (!dictionary) return std::unexpected(dictionary.error());
    if (auto ok = state_.retain(dictionary->retained_cost()); !ok) return ok;
    state_.symbol_dictionaries.emplace_back(segment.header.segment_number, std::move(*dictionary));
    return {};
  }

  // Symbols from the referred-to dictionaries (one unit each), user tables
  // from the referred-to table segments, the region charged from its header;
  // an immediate region goes straight onto the untouched page when that
  // gives the same result as composing it.
  std::expected<void, Jbig2Error> text_region(const Segment& segment) {
    const auto& references = segment.header.referred_to_segments;
    auto symbols = gather_referred_symbols(state_.symbol_dictionaries, references);
    if (!symbols) return std::unexpected(symbols.error());
    if (auto ok = charge_work(budget_, symbols->size()); !ok) return ok;
    std::vector<const HuffmanTable*> user_tables;
    for (std::uint32_t number : references)
      if (const HuffmanTable* table = state_.table(number)) user_tables.push_back(table);
    Reader reader(segment.data);
    const auto count = static_cast<std::uint32_t>(symbols->size());
    auto params = parse_text_region(reader, count);
    if (!params) return std::unexpected(params.error());
    const RegionSegmentInfo& info = params->region;
    const std::uint64_t words = (std::uint64_t{info.width} + 31) / 32 + 1;
    if (auto ok = charge_work(budget_, saturating_mul<std::uint64_t>(info.height, words)); !ok) return ok;
    if (params->sbhuff)
      if (auto ok = charge_work(budget_, std::uint64_t{count} * 10); !ok) return ok;

    const SymbolList list{*symbols, {}};
    const bool immediate = is_immediate(segment.header.segment_type);
    const CombinationOperator op = info.combination_operator;
    if (immediate && fast_path(info.x, info.y, info.width, info.height, op, params->sbdefpixel)) {
      state_.page_untouched = false;
      return decode_text_region_into(*params, list, user_tables, state_.standard_tables, *state_.page,
                                     state_.context_list, budget_);
    }
    auto region = decode_text_region(*params, list, user_tables, state_.standard_tables, state_.context_list, budget_);
    if (!region) return std::unexpected(region.error());
    if (!immediate) return keep_region(segment.header.segment_number, std::move(region->bitmap));
    compose(region->bitmap, info.x, info.y, op);
    return {};
  }

  // ---------------------------------------------------------- refinement

  // The reference is the kept result of the first referred-to segment, or
  // else the page area under the region.
  std::expected<void, Jbig2Error> refinement_region(const Segment& segment) {
    const auto& references = segment.header.referred_to_segments;
    const Bitmap* kept = references.empty() ? nullptr : state_.region(references.front());
    Reader reader(segment.data);
    auto params = read_refinement_region_header(reader);
    if (!params) return std::unexpected(params.error());
    const RegionSegmentInfo& info = params->region;
    if (auto ok = charge_work(budget_, saturating_mul<std::uint64_t>(info.height, std::uint64_t{info.width} + 4)); !ok)
      return ok;
    std::optional<Bitmap> page_area;
    if (kept == nullptr) {
      auto area = page_region_reference(*state_.page, info);
      if (!area) return std::unexpected(area.error());
      page_area = std::move(*area);
    }
    const Bitmap& reference = kept != nullptr ? *kept : *page_area;

    const bool immediate = is_immediate(segment.header.segment_type);
    const auto op = info.combination_operator;
    if (immediate && kept != nullptr && fast_path(info.x, info.y, info.width, info.height, op, std::nullopt)) {
      state_.page_untouched = false;
      return decode_refinement_region_into(*params, reference, *state_.page, state_.context_list);
    }
    auto region = decode_refinement_region(*params, reference, state_.context_list);
    if (!region) return std::unexpected(region.error());
    if (!immediate) return keep_region(segment.header.segment_number, std::move(region->bitmap));
    compose(region->bitmap, info.x, info.y, op);
    return {};
  }

  // ---------------------------------------------------------- patterns and halftones

  // The pre-shifted row table is built only within what the kept results
  // may still grow by.
  std::expected<void, Jbig2Error> pattern_dictionary(const Segment& segment) {
    const std::uint64_t allowance =
        state_.retained_words > kRetainedWordsLimit ? 0 : kRetainedWordsLimit - state_.retained_words;
    auto dictionary = decode_pattern_dictionary(segment.data, budget_, allowance, state_.context_list);
    if (!dictionary) return std::unexpected(dictionary.error());
    if (auto ok = state_.retain(pattern_dictionary_cost(*dictionary)); !ok) return ok;
    state_.pattern_dictionaries.emplace_back(segment.header.segment_number, std::move(*dictionary));
    return {};
  }

  // The patterns are those of the first referred-to segment, which must be
  // a pattern dictionary; further references are not used.
  std::expected<void, Jbig2Error> halftone_region(const Segment& segment) {
    const auto& references = segment.header.referred_to_segments;
    const PatternDictionary* dictionary =
        references.empty() ? nullptr : state_.pattern_dictionary(references.front());
    if (dictionary == nullptr) return std::unexpected(Jbig2Error::segment(SegmentCode::MissingPatternDictionary));
    Reader reader(segment.data);
    auto params = read_halftone_region_header(reader);
    if (!params) return std::unexpected(params.error());
    if (auto ok = charge_work(budget_, halftone_region_cost(*params, *dictionary)); !ok) return ok;

    const RegionSegmentInfo& info = params->region;
    const bool immediate = is_immediate(segment.header.segment_type);
    const auto op = info.combination_operator;
    if (immediate && fast_path(info.x, info.y, info.width, info.height, op, params->default_pixel)) {
      state_.page_untouched = false;
      return decode_halftone_region_into(*params, *dictionary, *state_.page, state_.context_list);
    }
    auto region = decode_halftone_region(*params, *dictionary, state_.context_list);
    if (!region) return std::unexpected(region.error());
    if (!immediate) return keep_region(segment.header.segment_number, std::move(region->bitmap));
    compose(region->bitmap, info.x, info.y, op);
    return {};
  }

  // ---------------------------------------------------------- shared steps

  // Whether an immediate region of the page's size at (0, 0) may be decoded
  // straight into the untouched page: the result equals decoding it apart
  // and composing it with `op`. `region_default` is the region's own default
  // pixel (text and halftone regions), or nothing (generic and refinement
  // regions, which need a white page and OR, XOR or REPLACE).
  bool fast_path(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height, CombinationOperator op,
                 std::optional<unsigned> region_default) const {
    const Bitmap& page = *state_.page;
    if (!state_.page_untouched || x != 0 || y != 0 || width != page.width() || height != page.height()) return false;
    const unsigned page_default = state_.page_information->default_pixel_value;
    if (!region_default) {
      return page_default == 0 && (op == CombinationOperator::Or || op == CombinationOperator::Xor ||
                                   op == CombinationOperator::Replace);
    }
    if (*region_default != page_default) return false;
    if (op == CombinationOperator::Replace) return true;
    return page_default == 0 ? (op == CombinationOperator::Or || op == CombinationOperator::Xor)
                             : (op == CombinationOperator::And || op == CombinationOperator::Xnor);
  }

  std::expected<void, Jbig2Error> keep_region(std::uint32_t number, Bitmap bitmap) {
    if (auto ok = state_.retain(bitmap_cost(bitmap)); !ok) return ok;
    state_.regions.emplace_back(number, std::move(bitmap));
    return {};
  }

  void compose(const Bitmap& region, std::uint32_t x, std::uint32_t y, CombinationOperator op) {
    constexpr std::uint32_t kMax = std::numeric_limits<std::int32_t>::max();
    state_.page->combine(region, static_cast<std::int32_t>(std::min(x, kMax)),
                         static_cast<std::int32_t>(std::min(y, kMax)), op);
    state_.page_untouched = false;
  }

  DecoderState& state_;
  std::uint64_t& budget_;
};

}  // namespace

const Bitmap* DecoderState::region(std::uint32_t segment_number) const {
  const auto* entry = find_kept(regions, segment_number);
  return entry != nullptr ? &entry->second : nullptr;
}

const HuffmanTable* DecoderState::table(std::uint32_t segment_number) const {
  const auto* entry = find_kept(tables, segment_number);
  return entry != nullptr ? entry->second.get() : nullptr;
}

const PatternDictionary* DecoderState::pattern_dictionary(std::uint32_t segment_number) const {
  const auto* entry = find_kept(pattern_dictionaries, segment_number);
  return entry != nullptr ? &entry->second : nullptr;
}

const SymbolDictionary* DecoderState::symbol_dictionary(std::uint32_t segment_number) const {
  return find_symbol_dictionary(symbol_dictionaries, segment_number);
}

const HuffmanTable& DecoderState::standard_table(unsigned n) {
  auto& slot = standard_tables.at(n - 1);
  if (!slot) slot = maldrin_jbig2::standard_table(n);
  return *slot;
}

std::expected<void, Jbig2Error> DecoderState::retain(std::uint64_t cost) {
  retained_words = saturating_add<std::uint64_t>(saturating_add<std::uint64_t>(retained_words, cost), 32);
  if (retained_words > kRetainedWordsLimit)
    return std::unexpected(Jbig2Error::limit(LimitCode::TooManyRetainedBitmaps));
  return {};
}

std::expected<void, Jbig2Error> jbig2_decode_page(std::span<const Segment> segments, bool has_end_of_stripe,
                                                  std::uint32_t stripe_height, DecoderState& state,
                                                  std::uint64_t& budget) {
  return PageDecoder(state, budget).run(segments, has_end_of_stripe, stripe_height);
}

std::expected<Bitmap, Jbig2Error> page_region_reference(const Bitmap& page, const RegionSegmentInfo& region) {
  auto out = Bitmap::new_filled(region.width, region.height, region.x, region.y, 0);
  if (!out) return std::unexpected(out.error());
  const std::uint32_t stride = out->stride();
  const std::uint32_t page_stride = page.stride();
  const auto page_words = page.words();
  auto words = out->words();
  // 32 page pixels from column `column` on, the leftmost in the top bit;
  // columns at or past the page width read 0.
  auto page_window = [&](std::size_t row_start, std::uint64_t column) -> std::uint32_t {
    if (column >= page.width()) return 0;
    const std::uint64_t k = column / 32;
    const unsigned shift = column % 32;
    const std::uint32_t w0 = page_words[row_start + k];
    const std::uint32_t w1 = k + 1 < page_stride ? page_words[row_start + k + 1] : 0;
    return shift == 0 ? w0 : (w0 << shift) | (w1 >> (32 - shift));
  };
  for (std::uint32_t j = 0; j < region.height; ++j) {
    const std::uint64_t py = std::uint64_t{region.y} + j;
    if (py > std::numeric_limits<std::uint32_t>::max() || py >= page.height()) continue;
    const std::size_t row_start = static_cast<std::size_t>(py) * page_stride;
    for (std::uint32_t k = 0; k < stride; ++k)
      words[std::size_t{j} * stride + k] = page_window(row_start, std::uint64_t{region.x} + std::uint64_t{k} * 32);
    // Padding after the region width stays 0.
    if (const std::uint32_t tail = region.width % 32; tail != 0)
      words[std::size_t{j} * stride + stride - 1] &= ~(0xFFFFFFFFu >> tail);
  }
  return out;
}

}  // namespace sarnitex::maldrin_jbig2
