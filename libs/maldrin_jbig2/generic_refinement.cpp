#include "maldrin_jbig2/generic_refinement.hpp"

#include <algorithm>
#include <utility>

namespace sarnitex::maldrin_jbig2 {
namespace {

// The pixels of one bitmap row handed out left to right from a column
// onwards, 32 at a time from a window of the row's words. A missing row,
// negative columns and columns past the row read 0.
class RowStream {
 public:
  RowStream(const Bitmap& b, std::int64_t row, std::int64_t first_column) : next_(first_column) {
    if (b.width() != 0 && row >= 0 && row < std::int64_t{b.height()}) {
      row_ = b.words().data() + static_cast<std::size_t>(row) * b.stride();
      stride_ = b.stride();
      width_ = b.width();
    }
  }

  unsigned pull() {
    if (left_ == 0) refill();
    const unsigned bit = window_ >> 31;
    window_ <<= 1;
    --left_;
    return bit;
  }

 private:
  void refill() {
    const std::int64_t c = next_;
    next_ += 32;
    left_ = 32;
    window_ = 0;
    if (row_ == nullptr || c >= std::int64_t{width_} || c <= -32) return;
    if (c < 0) {
      window_ = load(0) >> (-c);
      return;
    }
    window_ = load(static_cast<std::uint32_t>(c));
  }

  // 32 pixels from column `first`, the leftmost in the top bit; the padding
  // after the width is 0 and words past the row read 0.
  std::uint32_t load(std::uint32_t first) const {
    const std::uint32_t k = first / 32, shift = first % 32;
    const std::uint32_t w0 = row_[k];
    if (shift == 0) return w0;
    const std::uint32_t w1 = k + 1 < stride_ ? row_[k + 1] : 0;
    return (w0 << shift) | (w1 >> (32 - shift));
  }

  const std::uint32_t* row_ = nullptr;
  std::uint32_t stride_ = 0;
  std::uint32_t width_ = 0;
  std::int64_t next_;
  std::uint32_t window_ = 0;
  unsigned left_ = 0;
};

// The context of the typical-prediction bit: only the bit of R(cx, ry) set.
constexpr std::array<std::uint32_t, 2> kTypicalPredictionContext{0x10, 0x08};

enum class Shape { Template0Nominal, Template0Other, Template1 };

// Decodes the rows. For each pixel the three reference rows ry - 1, ry and
// ry + 1 and the target row above are kept as three-pixel groups (columns
// c - 1, c and c + 1 of their row) that shift one column per pixel; the
// context is assembled from these groups, the pixel to the left and, for
// other than the nominal adaptive pixels of template 0, two pixels read from
// the bitmaps.
template <Shape S>
void decode_rows(ArithmeticDecoder& decoder, std::span<Context> contexts, Bitmap& target, const Bitmap& reference,
                 std::int64_t dx, std::int64_t dy, const RefinementAdaptivePixels& at, bool typical_prediction) {
  const std::uint32_t width = target.width(), height = target.height(), stride = target.stride();
  const auto words = target.words();
  Context& ltp_context = contexts[kTypicalPredictionContext[S == Shape::Template1 ? 1 : 0]];
  const std::int64_t at1x = at[0].x, at1y = at[0].y, at2x = at[1].x, at2y = at[1].y;
  unsigned ltp = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    if (typical_prediction) ltp ^= decoder.decode(ltp_context);
    if (width == 0) continue;
    std::uint32_t* row = words.data() + std::size_t{y} * stride;
    const std::int64_t ry = std::int64_t{y} - dy;
    const std::int64_t cx0 = -dx;  // the reference column of target column 0
    // Each stream hands out the column after the group's right one next.
    RowStream above(target, std::int64_t{y} - 1, -1);
    RowStream ref_above(reference, ry - 1, cx0 - 1);
    RowStream ref_row(reference, ry, cx0 - 1);
    RowStream ref_below(reference, ry + 1, cx0 - 1);
    unsigned t0 = 0, r0 = 0, r1 = 0, r2 = 0;
    for (int i = 0; i < 3; ++i) {
      t0 = (t0 << 1) | above.pull();
      r0 = (r0 << 1) | ref_above.pull();
      r1 = (r1 << 1) | ref_row.pull();
      r2 = (r2 << 1) | ref_below.pull();
    }
    unsigned left = 0;
    for (std::uint32_t x = 0;;) {
      unsigned bit;
      const unsigned all = r0 & r1 & r2, any = r0 | r1 | r2;
      if (ltp != 0 && (any == 0 || all == 7)) {
        bit = any != 0 ? 1 : 0;
      } else {
        std::uint32_t cx;
        if constexpr (S == Shape::Template0Nominal) {
          cx = t0 << 10 | left << 9 | r0 << 6 | r1 << 3 | r2;
        } else if constexpr (S == Shape::Template0Other) {
          // Coordinates outside a bitmap, negative ones taken as unsigned, read 0.
          const std::int64_t rx = std::int64_t{x} - dx;
          const unsigned a1 = target.get_pixel(static_cast<std::uint32_t>(std::int64_t{x} + at1x),
                                               static_cast<std::uint32_t>(std::int64_t{y} + at1y));
          const unsigned a2 =
              reference.get_pixel(static_cast<std::uint32_t>(rx + at2x), static_cast<std::uint32_t>(ry + at2y));
          cx = a1 << 12 | (t0 & 3) << 10 | left << 9 | a2 << 8 | (r0 & 3) << 6 | r1 << 3 | r2;
        } else {
          cx = t0 << 7 | left << 6 | ((r0 >> 1) & 1) << 5 | r1 << 2 | (r2 & 3);
        }
        bit = decoder.decode(contexts[cx]);
      }
      if (bit != 0) row[x / 32] |= 0x80000000u >> (x % 32);
      if (++x == width) break;
      left = bit;
      t0 = ((t0 << 1) & 7) | above.pull();
      r0 = ((r0 << 1) & 7) | ref_above.pull();
      r1 = ((r1 << 1) & 7) | ref_row.pull();
      r2 = ((r2 << 1) & 7) | ref_below.pull();
    }
  }
}

}  // namespace

std::expected<RefinementRegionParams, Jbig2Error> read_refinement_region_header(Reader& reader) {
  RefinementRegionParams params;
  auto info = read_region_segment_info(reader);
  if (!info) return std::unexpected(info.error());
  params.region = *info;
  auto flags = reader.read_u8();
  if (!flags) return std::unexpected(flags.error());
  params.template_id = *flags & 1;
  params.typical_prediction = (*flags & 2) != 0;
  if (params.template_id == 0) {
    for (AdaptivePixel& p : params.adaptive_pixels) {
      auto x = reader.read_i8();
      if (!x) return std::unexpected(x.error());
      auto y = reader.read_i8();
      if (!y) return std::unexpected(y.error());
      p = {*x, *y};
    }
  }
  params.data = reader.rest();
  reader.seek_byte(reader.data().size());
  return params;
}

void decode_generic_refinement(ArithmeticDecoder& decoder, std::span<Context> contexts, Bitmap& target,
                               const Bitmap& reference, std::int32_t reference_dx, std::int32_t reference_dy,
                               unsigned template_id, const RefinementAdaptivePixels& adaptive_pixels,
                               bool typical_prediction) {
  const std::int64_t dx = reference_dx, dy = reference_dy;
  if (template_id != 0)
    decode_rows<Shape::Template1>(decoder, contexts, target, reference, dx, dy, adaptive_pixels, typical_prediction);
  else if (adaptive_pixels == kNominalRefinementAdaptivePixels)
    decode_rows<Shape::Template0Nominal>(decoder, contexts, target, reference, dx, dy, adaptive_pixels,
                                         typical_prediction);
  else
    decode_rows<Shape::Template0Other>(decoder, contexts, target, reference, dx, dy, adaptive_pixels,
                                       typical_prediction);
}

std::expected<void, Jbig2Error> decode_refinement_region_into(const RefinementRegionParams& params,
                                                              const Bitmap& reference, Bitmap& target,
                                                              std::vector<Context>& contexts) {
  if (params.region.width > reference.width() || params.region.height > reference.height())
    return std::unexpected(Jbig2Error::region(RegionCode::InvalidDimension));
  ArithmeticDecoder decoder(params.data);
  contexts.assign(kRefinementContextCount[params.template_id & 1], 0);
  decode_generic_refinement(decoder, contexts, target, reference, 0, 0, params.template_id & 1,
                            params.adaptive_pixels, params.typical_prediction);
  return {};
}

std::expected<RefinementRegion, Jbig2Error> decode_refinement_region(const RefinementRegionParams& params,
                                                                     const Bitmap& reference,
                                                                     std::vector<Context>& contexts) {
  auto bitmap = Bitmap::new_zeroed(params.region.width, params.region.height);
  if (!bitmap) return std::unexpected(bitmap.error());
  bitmap->set_position(params.region.x, params.region.y);
  if (auto ok = decode_refinement_region_into(params, reference, *bitmap, contexts); !ok)
    return std::unexpected(ok.error());
  return RefinementRegion{std::move(*bitmap), params.region.combination_operator};
}

}  // namespace sarnitex::maldrin_jbig2
