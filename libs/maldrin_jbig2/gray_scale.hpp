#pragma once
// Gray-scale images: the values of a halftone grid, coded as bitplanes in
// Gray code, all with MMR or all with the arithmetic generic coding (nominal
// adaptive pixels, no typical prediction, optionally skipping cells). Each
// plane is Gray-decoded and merged into the values as soon as it is decoded,
// so only two plane bitmaps exist at a time; the merge steps have vector
// copies chosen from the processor's features.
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

// Values have at most 16 bits, so they are held in 16.
using GrayValue = std::uint16_t;

struct GrayScaleCoding {
  bool mmr = false;
  unsigned template_id = 0;  // arithmetic coding: 0 to 3
};

// The copies of the plane merge steps, by vector width.
enum class GrayMergeLevel : std::uint8_t { Baseline, Lanes128, Lanes256 };

// The widest copy this processor runs, found once.
GrayMergeLevel best_gray_merge_level();

// Decodes `bits_per_value` planes (1 to 16), most significant first, into
// width × height values, row after row. `skip` (arithmetic coding only) is
// a width × height bitmap whose 1 bits mark cells that are not decoded and
// stay 0. MMR planes follow each other byte-aligned; one that does not
// decode gives "invalid MMR-encoded data". Arithmetic planes share one
// decoder and `contexts`, which is refilled first.
std::expected<std::vector<GrayValue>, Jbig2Error> decode_gray_scale_image(
    GrayScaleCoding coding, std::uint32_t width, std::uint32_t height, unsigned bits_per_value, const Bitmap* skip,
    support::ByteView data, std::vector<Context>& contexts, GrayMergeLevel level = best_gray_merge_level());

// Decodes one arithmetic-coded plane into `plane`, which must be all 0, with
// the template's nominal adaptive pixels and a rolling context. Cells that
// `skip` (of the plane's size) marks decode nothing and enter the context as 0.
void decode_gray_scale_plane(Bitmap& plane, ArithmeticDecoder& decoder, std::span<Context> contexts,
                             unsigned template_id, const Bitmap* skip);

namespace detail {

// The merge steps of one copy: XOR the previous plane's words into the
// current one's, and add `1 << bit` to the value of every cell whose pixel
// is 1.
struct GrayMergeSteps {
  void (*xor_words)(std::uint32_t* current, const std::uint32_t* previous, std::size_t count);
  void (*merge_plane)(const std::uint32_t* words, std::uint32_t stride, std::uint32_t width, std::uint32_t height,
                      GrayValue* values, unsigned bit);
};

GrayMergeSteps gray_merge_steps(GrayMergeLevel level);

}  // namespace detail
}  // namespace sarnitex::maldrin_jbig2
