#include "maldrin_jbig2/halftone_region.hpp"

#include <bit>
#include <optional>

#include "support/numeric.hpp"

namespace sarnitex::maldrin_jbig2 {
namespace {

using support::saturating_add;
using support::saturating_mul;

// A pattern row combined into a word under mask k; the pair words hold 0
// outside the pattern, so OR and XOR need no mask.
template <CombinationOperator Op>
std::uint32_t blend(std::uint32_t w, std::uint32_t p, std::uint32_t k) {
  if constexpr (Op == CombinationOperator::Or) return w | p;
  if constexpr (Op == CombinationOperator::And) return w & (p | ~k);
  if constexpr (Op == CombinationOperator::Xor) return w ^ p;
  if constexpr (Op == CombinationOperator::Xnor) return (w & ~k) | (~(w ^ p) & k);
  if constexpr (Op == CombinationOperator::Replace) return (w & ~k) | p;
}

// Draws every cell's pattern in grid order. A pattern that lies wholly
// inside the target and has pre-shifted rows is combined a row at a time
// from them; any other goes through the clipping combine.
template <CombinationOperator Op>
std::expected<void, Jbig2Error> draw_cells(const HalftoneRegionParams& params, const PatternDictionary& dictionary,
                                           const std::vector<GrayValue>& values, Bitmap& target) {
  const std::size_t pattern_count = dictionary.patterns.size();
  const std::uint32_t pw = dictionary.pattern_width, ph = dictionary.pattern_height;
  const std::uint32_t width_mask = pw >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> pw);
  const std::span<const std::uint32_t> table = dictionary.shifted_rows;
  const std::int64_t bw = target.width(), bh = target.height();
  const std::uint32_t stride = target.stride();
  const auto words = target.words();
  std::size_t index = 0;
  std::int64_t row_x = params.grid_x, row_y = params.grid_y;
  for (std::uint32_t mg = 0; mg < params.grid_height; ++mg) {
    std::int64_t cell_x = row_x, cell_y = row_y;
    for (std::uint32_t ng = 0; ng < params.grid_width; ++ng) {
      const GrayValue g = values[index++];
      if (g >= pattern_count) return std::unexpected(Jbig2Error::region(RegionCode::GrayValueTooLarge));
      // Rounded toward minus infinity; within the grid limits both fit 32 bits.
      const std::int64_t x = cell_x >> 8, y = cell_y >> 8;
      cell_x += params.vector_x;
      cell_y -= params.vector_y;
      const auto s = static_cast<unsigned>(x & 31);
      const std::uint64_t base = (std::uint64_t{g} * 32 + s) * 2 * ph;
      if (x >= 0 && y >= 0 && x + pw <= bw && y + ph <= bh && base + 2 * ph <= table.size()) {
        const std::uint32_t m1 = width_mask >> s;
        const std::uint32_t m2 = s == 0 ? 0 : width_mask << (32 - s);
        const auto column = static_cast<std::size_t>(x / 32);
        const bool second = s != 0 && column + 1 < stride;
        const std::uint32_t* pair = table.data() + base;
        for (std::uint32_t r = 0; r < ph; ++r, pair += 2) {
          std::uint32_t* w = words.data() + static_cast<std::size_t>(y + r) * stride + column;
          w[0] = blend<Op>(w[0], pair[0], m1);
          if (second) w[1] = blend<Op>(w[1], pair[1], m2);
        }
      } else {
        target.combine(dictionary.patterns[g], static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), Op);
      }
    }
    row_x += params.vector_y;
    row_y += params.vector_x;
  }
  return {};
}

// The skip bitmap: a 1 for every cell whose pattern cannot touch the region.
Bitmap skipped_cells(const HalftoneRegionParams& params, const PatternDictionary& dictionary) {
  Bitmap skip = *Bitmap::new_zeroed(params.grid_width, params.grid_height);
  const std::int64_t bw = params.region.width, bh = params.region.height;
  const std::int64_t pw = dictionary.pattern_width, ph = dictionary.pattern_height;
  std::int64_t row_x = params.grid_x, row_y = params.grid_y;
  for (std::uint32_t mg = 0; mg < params.grid_height; ++mg) {
    std::int64_t cell_x = row_x, cell_y = row_y;
    for (std::uint32_t ng = 0; ng < params.grid_width; ++ng) {
      const std::int64_t x = cell_x >> 8, y = cell_y >> 8;
      if (x + pw <= 0 || x >= bw || y + ph <= 0 || y >= bh) skip.set_pixel(ng, mg, 1);
      cell_x += params.vector_x;
      cell_y -= params.vector_y;
    }
    row_x += params.vector_y;
    row_y += params.vector_x;
  }
  return skip;
}

}  // namespace

std::expected<HalftoneRegionParams, Jbig2Error> read_halftone_region_header(Reader& reader) {
  HalftoneRegionParams params;
  auto region = read_region_segment_info(reader);
  if (!region) return std::unexpected(region.error());
  params.region = *region;
  auto flags = reader.read_u8();
  if (!flags) return std::unexpected(flags.error());
  params.mmr = (*flags & 1) != 0;
  params.template_id = (*flags >> 1) & 3;
  params.enable_skip = (*flags & 8) != 0;
  const unsigned op = (*flags >> 4) & 7;
  if (op > 4) return std::unexpected(Jbig2Error::region(RegionCode::InvalidCombinationOperator));
  params.combination_operator = static_cast<CombinationOperator>(op);
  params.default_pixel = (*flags >> 7) & 1;
  auto grid_width = reader.read_u32();
  if (!grid_width) return std::unexpected(grid_width.error());
  auto grid_height = reader.read_u32();
  if (!grid_height) return std::unexpected(grid_height.error());
  if (*grid_width > 65535 || *grid_height > 65535 ||
      std::uint64_t{*grid_width} * *grid_height > kMaxHalftoneCells)
    return std::unexpected(Jbig2Error::limit(LimitCode::GridDimensionOverflow));
  params.grid_width = *grid_width;
  params.grid_height = *grid_height;
  auto grid_x = reader.read_i32();
  if (!grid_x) return std::unexpected(grid_x.error());
  auto grid_y = reader.read_i32();
  if (!grid_y) return std::unexpected(grid_y.error());
  auto vector_x = reader.read_u16();
  if (!vector_x) return std::unexpected(vector_x.error());
  auto vector_y = reader.read_u16();
  if (!vector_y) return std::unexpected(vector_y.error());
  params.grid_x = *grid_x;
  params.grid_y = *grid_y;
  params.vector_x = *vector_x;
  params.vector_y = *vector_y;
  params.data = reader.rest();
  return params;
}

unsigned halftone_bits_per_value(std::size_t pattern_count) {
  if (pattern_count < 2) return 1;
  return static_cast<unsigned>(std::bit_width(pattern_count - 1));
}

std::uint64_t halftone_region_cost(const HalftoneRegionParams& params, const PatternDictionary& dictionary) {
  const std::uint64_t cells = std::uint64_t{params.grid_width} * params.grid_height;
  const std::uint64_t planes = saturating_mul<std::uint64_t>(
      saturating_mul<std::uint64_t>(halftone_bits_per_value(dictionary.patterns.size()),
                                    std::uint64_t{params.grid_width} + 4),
      params.grid_height);
  const std::uint64_t drawing = saturating_mul<std::uint64_t>(
      saturating_mul<std::uint64_t>(cells, (std::uint64_t{dictionary.pattern_width} + 31) / 32 + 1),
      dictionary.pattern_height);
  const std::uint64_t region = saturating_mul<std::uint64_t>(params.region.height,
                                                             (std::uint64_t{params.region.width} + 31) / 32 + 1);
  return saturating_add(saturating_add(planes, drawing), region);
}

std::expected<HalftoneRegion, Jbig2Error> decode_halftone_region(const HalftoneRegionParams& params,
                                                                 const PatternDictionary& dictionary,
                                                                 std::vector<Context>& contexts) {
  auto bitmap = Bitmap::new_filled(params.region.width, params.region.height, params.region.x, params.region.y,
                                   params.default_pixel);
  if (!bitmap) return std::unexpected(bitmap.error());
  if (auto ok = decode_halftone_region_into(params, dictionary, *bitmap, contexts); !ok)
    return std::unexpected(ok.error());
  return HalftoneRegion{std::move(*bitmap), params.region.combination_operator};
}

std::expected<void, Jbig2Error> decode_halftone_region_into(const HalftoneRegionParams& params,
                                                            const PatternDictionary& dictionary, Bitmap& target,
                                                            std::vector<Context>& contexts, GrayMergeLevel level) {
  std::optional<Bitmap> skip;
  if (params.enable_skip) skip = skipped_cells(params, dictionary);
  const GrayScaleCoding coding{params.mmr, params.template_id};
  auto values = decode_gray_scale_image(coding, params.grid_width, params.grid_height,
                                        halftone_bits_per_value(dictionary.patterns.size()),
                                        skip ? &*skip : nullptr, params.data, contexts, level);
  if (!values) return std::unexpected(values.error());
  skip.reset();
  switch (params.combination_operator) {
    case CombinationOperator::Or: return draw_cells<CombinationOperator::Or>(params, dictionary, *values, target);
    case CombinationOperator::And: return draw_cells<CombinationOperator::And>(params, dictionary, *values, target);
    case CombinationOperator::Xor: return draw_cells<CombinationOperator::Xor>(params, dictionary, *values, target);
    case CombinationOperator::Xnor: return draw_cells<CombinationOperator::Xnor>(params, dictionary, *values, target);
    case CombinationOperator::Replace:
      return draw_cells<CombinationOperator::Replace>(params, dictionary, *values, target);
  }
  return {};
}

}  // namespace sarnitex::maldrin_jbig2
