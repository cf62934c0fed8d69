#include "maldrin_jbig2/gray_scale.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "maldrin_jbig2/generic_region.hpp"
#include "maldrin_jbig2/mmr.hpp"

namespace sarnitex::maldrin_jbig2 {
namespace {

// Each template's pixels with the nominal adaptive pixels, context bit 0
// first, as offsets from the pixel being decoded.
struct Offset {
  std::int8_t dx, dy;
};
constexpr Offset kTemplate0[] = {{-1, 0}, {-2, 0}, {-3, 0}, {-4, 0}, {3, -1},  {2, -1}, {1, -1}, {0, -1},
                                 {-1, -1}, {-2, -1}, {-3, -1}, {2, -2}, {1, -2}, {0, -2}, {-1, -2}, {-2, -2}};
constexpr Offset kTemplate1[] = {{-1, 0}, {-2, 0},  {-3, 0}, {3, -1}, {2, -1}, {1, -1}, {0, -1},
                                 {-1, -1}, {-2, -1}, {2, -2}, {1, -2}, {0, -2}, {-1, -2}};
constexpr Offset kTemplate2[] = {{-1, 0}, {-2, 0}, {2, -1}, {1, -1}, {0, -1}, {-1, -1}, {-2, -1}, {1, -2}, {0, -2}, {-1, -2}};
constexpr Offset kTemplate3[] = {{-1, 0}, {-2, 0}, {-3, 0}, {-4, 0}, {2, -1}, {1, -1}, {0, -1}, {-1, -1}, {-2, -1}, {-3, -1}};
constexpr std::array<std::span<const Offset>, 4> kTemplates{kTemplate0, kTemplate1, kTemplate2, kTemplate3};

// With the nominal adaptive pixels each template reads one unbroken run of
// the row two above, of the row above and of the current row, and each run
// fills consecutive context bits, its rightmost pixel in the lowest. Moving
// one pixel right shifts the context up by one; the keep mask drops the
// pixels that leave a run, and three pixels enter: the one just decoded at
// bit 0, and the rightmost of the row above and of the row two above.
struct Rolling {
  std::uint32_t keep;
  unsigned above_bit, above_dx;    // entering pixel (x + above_dx, y − 1)
  unsigned above2_bit, above2_dx;  // entering pixel (x + above2_dx, y − 2); template 3 has none
};
constexpr std::array<Rolling, 4> kRolling{{
    {0xF7EE, 4, 3, 11, 2},
    {0x1DF6, 3, 3, 9, 2},
    {0x037A, 2, 2, 7, 1},
    {0x03EE, 4, 2, 0, 0},
}};

// The context of the first pixel of row y, pixel by pixel.
std::uint32_t first_context(const Bitmap& plane, std::uint32_t y, unsigned template_id) {
  std::uint32_t cx = 0;
  const auto pixels = kTemplates[template_id];
  for (std::size_t bit = 0; bit < pixels.size(); ++bit) {
    const std::int64_t px = pixels[bit].dx, py = std::int64_t{y} + pixels[bit].dy;
    cx |= std::uint32_t{plane.get_pixel(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py))} << bit;
  }
  return cx;
}

// Words k and k + 1 of a row (0 past its end or for a missing row), word k
// in the upper half.
std::uint64_t word_pair(const std::uint32_t* row, std::uint32_t k, std::uint32_t stride) {
  if (row == nullptr) return 0;
  const std::uint64_t next = k + 1 < stride ? row[k + 1] : 0;
  return (std::uint64_t{row[k]} << 32) | next;
}

template <unsigned Template, bool Skip>
void decode_plane(Bitmap& plane, ArithmeticDecoder& decoder, std::span<Context> contexts, const Bitmap* skip) {
  constexpr Rolling roll = kRolling[Template];
  const std::uint32_t width = plane.width(), height = plane.height(), stride = plane.stride();
  auto words = plane.words();
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint32_t* row = words.data() + std::size_t{y} * stride;
    const std::uint32_t* above = y >= 1 ? row - stride : nullptr;
    const std::uint32_t* above2 = y >= 2 ? row - 2 * std::size_t{stride} : nullptr;
    const std::uint32_t* skip_row = nullptr;
    if constexpr (Skip) skip_row = skip->words().data() + std::size_t{y} * stride;
    std::uint32_t cx = first_context(plane, y, Template);
    for (std::uint32_t k = 0; k < stride; ++k) {
      const std::uint64_t up1 = word_pair(above, k, stride);
      const std::uint64_t up2 = Template == 3 ? 0 : word_pair(above2, k, stride);
      std::uint32_t skipped = 0;
      if constexpr (Skip) skipped = skip_row[k];
      const std::uint32_t count = std::min<std::uint32_t>(32, width - k * 32);
      std::uint32_t out = 0;
      for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t bit = 0;
        if (!Skip || ((skipped << i) & 0x80000000u) == 0) bit = decoder.decode(contexts[cx]);
        out |= bit << (31 - i);
        // The context of the next pixel, at column k × 32 + i + 1.
        cx = ((cx << 1) & roll.keep) | bit |
             static_cast<std::uint32_t>((up1 >> (62 - i - roll.above_dx)) & 1) << roll.above_bit;
        if constexpr (Template != 3)
          cx |= static_cast<std::uint32_t>((up2 >> (62 - i - roll.above2_dx)) & 1) << roll.above2_bit;
      }
      row[k] = out;
    }
  }
}

template <unsigned Template>
void decode_plane_for(Bitmap& plane, ArithmeticDecoder& decoder, std::span<Context> contexts, const Bitmap* skip) {
  if (skip != nullptr)
    decode_plane<Template, true>(plane, decoder, contexts, skip);
  else
    decode_plane<Template, false>(plane, decoder, contexts, nullptr);
}

}  // namespace

void decode_gray_scale_plane(Bitmap& plane, ArithmeticDecoder& decoder, std::span<Context> contexts,
                             unsigned template_id, const Bitmap* skip) {
  switch (template_id & 3) {
    case 0: return decode_plane_for<0>(plane, decoder, contexts, skip);
    case 1: return decode_plane_for<1>(plane, decoder, contexts, skip);
    case 2: return decode_plane_for<2>(plane, decoder, contexts, skip);
    default: return decode_plane_for<3>(plane, decoder, contexts, skip);
  }
}

std::expected<std::vector<GrayValue>, Jbig2Error> decode_gray_scale_image(
    GrayScaleCoding coding, std::uint32_t width, std::uint32_t height, unsigned bits_per_value, const Bitmap* skip,
    support::ByteView data, std::vector<Context>& contexts, GrayMergeLevel level) {
  if (width == 0 || height == 0) return std::vector<GrayValue>{};
  auto current = Bitmap::new_zeroed(width, height);
  if (!current) return std::unexpected(current.error());
  auto previous = Bitmap::new_zeroed(width, height);
  if (!previous) return std::unexpected(previous.error());
  std::vector<GrayValue> values(std::size_t{width} * height, 0);

  const unsigned template_id = coding.template_id & 3;
  ArithmeticDecoder decoder(coding.mmr ? support::ByteView{} : data);
  if (!coding.mmr) contexts.assign(std::size_t{1} << kGenericContextBits[template_id], 0);
  std::size_t position = 0;
  const detail::GrayMergeSteps steps = detail::gray_merge_steps(level);
  for (unsigned j = bits_per_value; j-- > 0;) {
    std::ranges::fill(current->words(), 0u);
    if (coding.mmr) {
      auto consumed = decode_mmr(*current, data.subspan(position));
      if (!consumed) return std::unexpected(consumed.error());
      position += std::min(*consumed, data.size() - position);
    } else {
      decode_gray_scale_plane(*current, decoder, contexts, template_id, skip);
    }
    // Undo the Gray code against the plane above, already undone.
    if (j + 1 < bits_per_value) steps.xor_words(current->words().data(), previous->words().data(), current->words().size());
    steps.merge_plane(current->words().data(), current->stride(), width, height, values.data(), j);
    std::swap(*current, *previous);
  }
  return values;
}

}  // namespace sarnitex::maldrin_jbig2
