#include "maldrin_jbig2/generic_region.hpp"

#include <algorithm>

namespace sarnitex::maldrin_jbig2 {
namespace {

constexpr Jbig2Error kInvalidOperator{ErrorCategory::RegionError, 0};
constexpr Jbig2Error kInvalidDimension{ErrorCategory::RegionError, 1};
constexpr Jbig2Error kInvalidAdaptivePixel{ErrorCategory::TemplateError, 1};
constexpr Jbig2Error kMissingEndMarker{ErrorCategory::SegmentError, 3};

std::uint32_t read_u32(support::ByteView data, std::size_t at) {
  return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) | (std::uint32_t{data[at + 2]} << 8) |
         std::uint32_t{data[at + 3]};
}

// A pixel at signed coordinates; anything outside the bitmap reads 0 (a
// negative coordinate becomes a huge unsigned one).
unsigned pixel(const Bitmap& b, std::int64_t x, std::int64_t y) {
  return b.get_pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
}

// One pixel of a template: a fixed offset, or the adaptive pixel numbered
// `adaptive` (1 to 4) when that is not 0.
struct TemplatePixel {
  std::int8_t dx;
  std::int8_t dy;
  std::uint8_t adaptive;
};

// The template pixels of each template, context bit 0 first.
constexpr TemplatePixel kTemplate0[] = {{-1, 0, 0}, {-2, 0, 0},  {-3, 0, 0},  {-4, 0, 0}, {0, 0, 1},  {2, -1, 0},
                                        {1, -1, 0}, {0, -1, 0},  {-1, -1, 0}, {-2, -1, 0}, {0, 0, 2}, {0, 0, 3},
                                        {1, -2, 0}, {0, -2, 0},  {-1, -2, 0}, {0, 0, 4}};
constexpr TemplatePixel kTemplate1[] = {{-1, 0, 0},  {-2, 0, 0},  {-3, 0, 0}, {0, 0, 1},  {2, -1, 0},
                                        {1, -1, 0},  {0, -1, 0},  {-1, -1, 0}, {-2, -1, 0}, {2, -2, 0},
                                        {1, -2, 0},  {0, -2, 0},  {-1, -2, 0}};
constexpr TemplatePixel kTemplate2[] = {{-1, 0, 0}, {-2, 0, 0},  {0, 0, 1},   {1, -1, 0}, {0, -1, 0},
                                        {-1, -1, 0}, {-2, -1, 0}, {1, -2, 0}, {0, -2, 0}, {-1, -2, 0}};
constexpr TemplatePixel kTemplate3[] = {{-1, 0, 0},  {-2, 0, 0},  {-3, 0, 0},  {-4, 0, 0},  {0, 0, 1},
                                        {1, -1, 0},  {0, -1, 0},  {-1, -1, 0}, {-2, -1, 0}, {-3, -1, 0}};
constexpr std::array<std::span<const TemplatePixel>, 4> kTemplates{kTemplate0, kTemplate1, kTemplate2, kTemplate3};

// The context of pixel (x, y) formed pixel by pixel from the template.
std::uint32_t full_context(const Bitmap& b, std::int64_t x, std::int64_t y, unsigned template_id,
                           const AdaptivePixels& at) {
  std::uint32_t cx = 0;
  const auto pixels = kTemplates[template_id];
  for (std::size_t bit = 0; bit < pixels.size(); ++bit) {
    const TemplatePixel& p = pixels[bit];
    const std::int64_t dx = p.adaptive != 0 ? at[p.adaptive - 1].x : p.dx;
    const std::int64_t dy = p.adaptive != 0 ? at[p.adaptive - 1].y : p.dy;
    cx |= std::uint32_t{pixel(b, x + dx, y + dy)} << bit;
  }
  return cx;
}

// Moving one pixel right, the context shifts up by one; the bits outside
// `kKeep` are the pixels that enter at the new position.
constexpr std::array<std::uint32_t, 4> kKeep{0x63CE, 0x1DE6, 0x0372, 0x03CE};

template <unsigned Template>
std::uint32_t entering_pixels(const Bitmap& b, std::int64_t x, std::int64_t y, const AdaptivePixels& at) {
  auto p = [&](std::int64_t dx, std::int64_t dy) { return std::uint32_t{pixel(b, x + dx, y + dy)}; };
  auto a = [&](std::size_t i) { return p(at[i].x, at[i].y); };
  if constexpr (Template == 0)
    return p(-1, 0) | a(0) << 4 | p(2, -1) << 5 | a(1) << 10 | a(2) << 11 | p(1, -2) << 12 | a(3) << 15;
  else if constexpr (Template == 1)
    return p(-1, 0) | a(0) << 3 | p(2, -1) << 4 | p(2, -2) << 9;
  else if constexpr (Template == 2)
    return p(-1, 0) | a(0) << 2 | p(1, -1) << 3 | p(1, -2) << 7;
  else
    return p(-1, 0) | a(0) << 4 | p(1, -1) << 5;
}

template <unsigned Template>
void decode_rows(Bitmap& target, ArithmeticDecoder& decoder, std::span<Context> contexts, bool typical_prediction,
                 const AdaptivePixels& at) {
  const std::uint32_t width = target.width(), height = target.height(), stride = target.stride();
  const auto words = target.words();
  unsigned ltp = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    if (typical_prediction) ltp ^= decoder.decode(contexts[kTypicalPredictionContext[Template]]);
    if (ltp != 0) {
      // A typical row repeats the one above; row 0 stays white.
      if (y > 0) {
        const auto above = words.subspan(std::size_t{y - 1} * stride, stride);
        std::ranges::copy(above, words.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * stride));
      }
      continue;
    }
    std::uint32_t cx = 0;
    for (std::uint32_t x = 0; x < width; ++x) {
      cx = x == 0 ? full_context(target, 0, y, Template, at)
                  : ((cx << 1) & kKeep[Template]) | entering_pixels<Template>(target, x, y, at);
      if (decoder.decode(contexts[cx]) != 0) target.set_pixel(x, y, 1);
    }
  }
}

}  // namespace

std::expected<AdaptivePixels, Jbig2Error> read_adaptive_template_pixels(support::ByteView data,
                                                                        std::size_t& position,
                                                                        unsigned template_id) {
  AdaptivePixels at{};
  const std::size_t count = template_id == 0 ? 4 : 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (data.size() < 2 || position > data.size() - 2) return std::unexpected(Jbig2Error::unexpected_end());
    const auto x = static_cast<std::int8_t>(data[position]);
    const auto y = static_cast<std::int8_t>(data[position + 1]);
    position += 2;
    if (y > 0 || (y == 0 && x >= 0)) return std::unexpected(kInvalidAdaptivePixel);
    at[i] = {x, y};
  }
  return at;
}

std::expected<GenericRegionParams, Jbig2Error> parse_generic_region(support::ByteView segment_data,
                                                                    bool unknown_length) {
  if (segment_data.size() < 17) return std::unexpected(Jbig2Error::unexpected_end());
  GenericRegionParams params;
  params.width = read_u32(segment_data, 0);
  params.height = read_u32(segment_data, 4);
  params.x = read_u32(segment_data, 8);
  params.y = read_u32(segment_data, 12);
  const std::uint8_t region_flags = segment_data[16];
  if ((region_flags & 0x07) > 4 || (region_flags & 0xF0) != 0) return std::unexpected(kInvalidOperator);
  params.combination_operator = static_cast<CombinationOperator>(region_flags & 0x07);
  params.colour_extension = (region_flags >> 3) & 1;
  if (segment_data.size() < 18) return std::unexpected(Jbig2Error::unexpected_end());
  // Bits 4 to 7 of the generic region flags are ignored.
  const std::uint8_t flags = segment_data[17];
  params.mmr = (flags & 1) != 0;
  params.template_id = (flags >> 1) & 3;
  params.typical_prediction = (flags & 8) != 0;
  std::size_t position = 18;
  if (!params.mmr) {
    auto at = read_adaptive_template_pixels(segment_data, position, params.template_id);
    if (!at) return std::unexpected(at.error());
    params.adaptive_pixels = *at;
  }
  params.data = segment_data.subspan(position);
  if (unknown_length) {
    // The row count follows the end marker, which stays in the coded data.
    // Fewer than its four bytes after the header means the marker that cut
    // the segment lay inside the header.
    if (params.data.size() < 4) return std::unexpected(kMissingEndMarker);
    const std::uint32_t rows = read_u32(params.data, params.data.size() - 4);
    if (rows > params.height) return std::unexpected(kInvalidDimension);
    params.height = rows;
    params.data = params.data.first(params.data.size() - 4);
  }
  return params;
}

std::expected<GenericRegion, Jbig2Error> decode_generic_region(const GenericRegionParams& params,
                                                               std::vector<Context>& contexts) {
  auto bitmap = Bitmap::new_zeroed(params.width, params.height);
  if (!bitmap) return std::unexpected(bitmap.error());
  bitmap->set_position(params.x, params.y);
  if (auto ok = decode_generic_region_into(params, *bitmap, contexts); !ok) return std::unexpected(ok.error());
  return GenericRegion{std::move(*bitmap), params.combination_operator};
}

std::expected<void, Jbig2Error> decode_generic_region_into(const GenericRegionParams& params, Bitmap& target,
                                                           std::vector<Context>& contexts) {
  // MMR-coded regions are not decoded yet.
  if (params.mmr) return std::unexpected(Jbig2Error::unsupported());
  ArithmeticDecoder decoder(params.data);
  contexts.assign(std::size_t{1} << kGenericContextBits[params.template_id], 0);
  decode_generic_arithmetic(target, decoder, contexts, params.template_id, params.typical_prediction,
                            params.adaptive_pixels);
  return {};
}

void decode_generic_arithmetic(Bitmap& target, ArithmeticDecoder& decoder, std::span<Context> contexts,
                               unsigned template_id, bool typical_prediction, const AdaptivePixels& adaptive_pixels) {
  switch (template_id & 3) {
    case 0: return decode_rows<0>(target, decoder, contexts, typical_prediction, adaptive_pixels);
    case 1: return decode_rows<1>(target, decoder, contexts, typical_prediction, adaptive_pixels);
    case 2: return decode_rows<2>(target, decoder, contexts, typical_prediction, adaptive_pixels);
    default: return decode_rows<3>(target, decoder, contexts, typical_prediction, adaptive_pixels);
  }
}

}  // namespace sarnitex::maldrin_jbig2
