#pragma once
// Halftone region segments: a grid of cells laid over the region at an
// origin and step given in 1/256 pixel, each cell's gray-scale value
// choosing the pattern of a pattern dictionary that is drawn there.
#include <cstdint>
#include <expected>
#include <vector>

#include "maldrin_jbig2/arithmetic_decoder.hpp"
#include "maldrin_jbig2/bitmap.hpp"
#include "maldrin_jbig2/error.hpp"
#include "maldrin_jbig2/gray_scale.hpp"
#include "maldrin_jbig2/pattern_dictionary.hpp"
#include "maldrin_jbig2/reader.hpp"
#include "maldrin_jbig2/segment.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_jbig2 {

// The grid may hold at most this many cells, each side at most 65,535.
inline constexpr std::uint64_t kMaxHalftoneCells = std::uint64_t{1} << 25;

struct HalftoneRegionParams {
  RegionSegmentInfo region;  // HBW, HBH, the placement and the external operator
  bool mmr = false;          // HMMR
  std::uint8_t template_id = 0;  // HTEMPLATE
  bool enable_skip = false;      // HENABLESKIP
  CombinationOperator combination_operator = CombinationOperator::Or;  // HCOMBOP, drawing the patterns
  std::uint8_t default_pixel = 0;                                       // HDEFPIXEL
  std::uint32_t grid_width = 0;   // HGW
  std::uint32_t grid_height = 0;  // HGH
  std::int32_t grid_x = 0;        // HGX, in 1/256 pixel
  std::int32_t grid_y = 0;        // HGY
  std::uint16_t vector_x = 0;     // HRX, in 1/256 pixel
  std::uint16_t vector_y = 0;     // HRY
  support::ByteView data;         // the coded gray-scale image
};

struct HalftoneRegion {
  Bitmap bitmap;  // placed at the region's x and y
  CombinationOperator combination_operator;
};

// Reads the data header of a halftone region segment, fields in file order:
// an operator above 4 is "invalid combination operator", a grid side above
// 65,535 or more than 2^25 cells "overflow in grid dimension computation".
std::expected<HalftoneRegionParams, Jbig2Error> read_halftone_region_header(Reader& reader);

// Bits per gray-scale value for a dictionary of `pattern_count` patterns: at
// least 1, else the bit length of pattern_count − 1.
unsigned halftone_bits_per_value(std::size_t pattern_count);

// The work charged before the region is decoded: the planes, the pattern
// drawing and the region, saturating.
std::uint64_t halftone_region_cost(const HalftoneRegionParams& params, const PatternDictionary& dictionary);

// Decodes the region into a new bitmap filled with HDEFPIXEL first.
std::expected<HalftoneRegion, Jbig2Error> decode_halftone_region(const HalftoneRegionParams& params,
                                                                 const PatternDictionary& dictionary,
                                                                 std::vector<Context>& contexts);

// Decodes the region into `target`, which is the region's size with every
// pixel HDEFPIXEL. On an error the cells drawn before it stay drawn.
// `level` chooses the copy of the gray-scale merge steps.
std::expected<void, Jbig2Error> decode_halftone_region_into(const HalftoneRegionParams& params,
                                                            const PatternDictionary& dictionary, Bitmap& target,
                                                            std::vector<Context>& contexts,
                                                            GrayMergeLevel level = best_gray_merge_level());

}  // namespace sarnitex::maldrin_jbig2
