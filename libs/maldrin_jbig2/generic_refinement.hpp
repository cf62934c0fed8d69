#pragma once
// Generic refinement: a bitmap decoded with contexts drawn from its own
// decoded pixels and from a reference bitmap at an offset. Refinement region
// segments use it with a kept region or the page area as the reference; text
// regions and symbol dictionaries use it to refine symbols on their own
// decoder and contexts.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "maldrin_jbig2/arithmetic_decoder.hpp"
#include "maldrin_jbig2/bitmap.hpp"
#include "maldrin_jbig2/error.hpp"
#include "maldrin_jbig2/generic_region.hpp"
#include "maldrin_jbig2/reader.hpp"
#include "maldrin_jbig2/segment.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_jbig2 {

// The two adaptive pixels of refinement template 0: the first is read from
// the bitmap being decoded, the second from the reference. Template 1 has
// none; its pairs are (0, 0) and not read.
using RefinementAdaptivePixels = std::array<AdaptivePixel, 2>;

// The adaptive pixels template 0 nominally uses.
inline constexpr RefinementAdaptivePixels kNominalRefinementAdaptivePixels{{{-1, -1}, {-1, -1}}};

// Contexts each refinement template needs: 8,192 for template 0, 1,024 for template 1.
inline constexpr std::array<std::size_t, 2> kRefinementContextCount{8192, 1024};

// The data header of a refinement region segment.
struct RefinementRegionParams {
  RegionSegmentInfo region;
  RefinementAdaptivePixels adaptive_pixels{};  // both (0, 0) for template 1
  support::ByteView data;                      // the coded refinement
  std::uint8_t template_id = 0;                // 0 or 1
  bool typical_prediction = false;             // TPGRON
};

struct RefinementRegion {
  Bitmap bitmap;  // placed at the region's x and y
  CombinationOperator combination_operator;
};

// Reads the data header from a reader over the segment's data: the region
// information, the flags and, for template 0, the adaptive pixels; the rest
// is the coded data. A field cut short gives "unexpected end of input".
std::expected<RefinementRegionParams, Jbig2Error> read_refinement_region_header(Reader& reader);

// Decodes every pixel of `target` (all 0 on entry) against `reference`
// placed at (reference_dx, reference_dy) of the target. `contexts` holds at
// least kRefinementContextCount[template_id] entries; `adaptive_pixels`
// matters for template 0 only. Cannot fail: past the end of its data the
// decoder reads fill bits.
void decode_generic_refinement(ArithmeticDecoder& decoder, std::span<Context> contexts, Bitmap& target,
                               const Bitmap& reference, std::int32_t reference_dx, std::int32_t reference_dy,
                               unsigned template_id, const RefinementAdaptivePixels& adaptive_pixels,
                               bool typical_prediction);

// Decodes a refinement region segment into `target` (all 0, the region's
// size; the untouched page on the fast path) with fresh contexts in
// `contexts`. A region wider or taller than its reference gives "invalid
// dimension value"; a larger reference is fine.
std::expected<void, Jbig2Error> decode_refinement_region_into(const RefinementRegionParams& params,
                                                              const Bitmap& reference, Bitmap& target,
                                                              std::vector<Context>& contexts);

// Decodes a refinement region segment into a new bitmap placed at the
// region's x and y. The size rule is checked before anything is decoded.
std::expected<RefinementRegion, Jbig2Error> decode_refinement_region(const RefinementRegionParams& params,
                                                                     const Bitmap& reference,
                                                                     std::vector<Context>& contexts);

}  // namespace sarnitex::maldrin_jbig2
