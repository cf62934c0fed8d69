#pragma once
// Generic region segments: their data header, and the arithmetic generic
// region decoding procedure with templates 0 to 3, adaptive template pixels
// and typical prediction. The procedure is also a service for the decoders
// of symbol and pattern dictionaries, which own its decoder and contexts.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "maldrin_jbig2/arithmetic_decoder.hpp"
#include "maldrin_jbig2/bitmap.hpp"
#include "maldrin_jbig2/error.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_jbig2 {

// An offset from the pixel being decoded. A valid one lies in an earlier row,
// or in the current row to the left. Region segments give signed bytes; the
// pattern dictionary's first pixel lies up to 255 columns to the left, so the
// offsets are held in 32 bits.
struct AdaptivePixel {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const AdaptivePixel&, const AdaptivePixel&) = default;
};
// A1 to A4; pairs a template does not use are (0, 0).
using AdaptivePixels = std::array<AdaptivePixel, 4>;

// The nominal adaptive pixels of each template.
inline constexpr std::array<AdaptivePixels, 4> kNominalAdaptivePixels{{
    {{{3, -1}, {-3, -1}, {2, -2}, {-2, -2}}},
    {{{3, -1}, {0, 0}, {0, 0}, {0, 0}}},
    {{{2, -1}, {0, 0}, {0, 0}, {0, 0}}},
    {{{2, -1}, {0, 0}, {0, 0}, {0, 0}}},
}};

// Context bits of each template: the context list holds 1 << bits entries.
inline constexpr std::array<unsigned, 4> kGenericContextBits{16, 13, 10, 10};

// The context of the typical prediction bit of each template.
inline constexpr std::array<std::uint32_t, 4> kTypicalPredictionContext{0x9B25, 0x0795, 0x00E5, 0x0195};

struct GenericRegionParams {
  // The coded data; for an unknown-length region without its row count.
  support::ByteView data;
  AdaptivePixels adaptive_pixels{};
  std::uint32_t width = 0;
  // For an unknown-length region, the row count taken from the end of the data.
  std::uint32_t height = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  CombinationOperator combination_operator = CombinationOperator::Or;
  std::uint8_t colour_extension = 0;  // kept, not used
  std::uint8_t template_id = 0;
  bool mmr = false;
  bool typical_prediction = false;
};

struct GenericRegion {
  Bitmap bitmap;  // placed at the region's x and y
  CombinationOperator combination_operator;
};

// Reads the data header of a generic region segment. With `unknown_length`
// the data ends in the four-byte row count, which becomes the height.
std::expected<GenericRegionParams, Jbig2Error> parse_generic_region(support::ByteView segment_data,
                                                                    bool unknown_length);

// Reads four adaptive pixel pairs for template 0 and one otherwise, starting
// at `position`, which moves past them.
std::expected<AdaptivePixels, Jbig2Error> read_adaptive_template_pixels(support::ByteView data,
                                                                        std::size_t& position,
                                                                        unsigned template_id);

// Decodes the region into a new bitmap.
std::expected<GenericRegion, Jbig2Error> decode_generic_region(const GenericRegionParams& params,
                                                               std::vector<Context>& contexts);

// Decodes the region into `target`, which has the region's size and is all
// 0. `contexts` is reused from region to region and refilled with zeros.
// MMR-coded data that the fax decoder refuses gives "invalid MMR-encoded
// data", with the rows decoded before the fault left in `target`.
std::expected<void, Jbig2Error> decode_generic_region_into(const GenericRegionParams& params, Bitmap& target,
                                                           std::vector<Context>& contexts);

// The arithmetic procedure on a decoder and a context list owned by the
// caller; the list holds at least 1 << kGenericContextBits[template_id]
// entries and `target` is all 0. Decoding stops after the last row,
// whatever data is left.
void decode_generic_arithmetic(Bitmap& target, ArithmeticDecoder& decoder, std::span<Context> contexts,
                               unsigned template_id, bool typical_prediction, const AdaptivePixels& adaptive_pixels);

}  // namespace sarnitex::maldrin_jbig2
