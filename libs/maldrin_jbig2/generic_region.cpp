#include "maldrin_jbig2/generic_region.hpp"

#include <algorithm>

#include "maldrin_jbig2/mmr.hpp"
#include "maldrin_jbig2/segment.hpp"

namespace sarnitex::maldrin_jbig2 {
namespace {

constexpr Jbig2Error kInvalidDimension{ErrorCategory::RegionError, 1};
constexpr Jbig2Error kInvalidAdaptivePixel{ErrorCategory::TemplateError, 1};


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
// the keep mask are the pixels that enter at the new position. With the
// nominal adaptive pixels, those move along with the fixed ones.
constexpr std::array<std::uint32_t, 4> kKeepNominal{0xF7EE, 0x1DF6, 0x037A, 0x03EE};
constexpr std::array<std::uint32_t, 4> kKeepOther{0x63CE, 0x1DE6, 0x0372, 0x03CE};

// The rightmost column beyond x that the entering pixels read.
constexpr std::array<std::uint32_t, 4> kLookaheadNominal{3, 3, 2, 2};
constexpr std::array<std::uint32_t, 4> kLookaheadOther{2, 2, 1, 1};

bool adaptive_pixels_nominal(unsigned template_id, const AdaptivePixels& at) {
  const std::size_t used = template_id == 0 ? 4 : 1;
  return std::equal(at.begin(), at.begin() + static_cast<std::ptrdiff_t>(used),
                    kNominalAdaptivePixels[template_id].begin());
}

// 32 pixels of a row from column `first` on, the leftmost in the most
// significant bit; a missing row and columns past its words read 0.
std::uint32_t load_window(const std::uint32_t* row, std::uint32_t stride, std::uint32_t first) {
  if (row == nullptr) return 0;
  const std::uint32_t k = first / 32, shift = first % 32;
  const std::uint32_t w0 = k < stride ? row[k] : 0;
  if (shift == 0) return w0;
  const std::uint32_t w1 = k + 1 < stride ? row[k + 1] : 0;
  return (w0 << shift) | (w1 >> (32 - shift));
}

// Decodes the rows with a rolling context: the two rows above are read from
// 32-pixel windows that move along with x, the pixel to the left is the last
// decoded one, and moved adaptive pixels are read from the bitmap itself
// (each decoded 1 is stored at once, so those of the current row are there).
template <unsigned Template, bool Nominal>
void decode_rows(Bitmap& target, ArithmeticDecoder& shared_decoder, std::span<Context> contexts,
                 bool typical_prediction, const AdaptivePixels& at) {
  // A copy in this frame that no one else can reach stays in registers.
  ArithmeticDecoder decoder = shared_decoder;
  struct WriteBack {
    ArithmeticDecoder& to;
    ArithmeticDecoder& from;
    ~WriteBack() { to = from; }
  } write_back{shared_decoder, decoder};
  constexpr std::uint32_t keep = Nominal ? kKeepNominal[Template] : kKeepOther[Template];
  constexpr std::uint32_t lookahead = Nominal ? kLookaheadNominal[Template] : kLookaheadOther[Template];
  const std::uint32_t width = target.width(), height = target.height(), stride = target.stride();
  const auto words = target.words();
  unsigned ltp = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint32_t* row = words.data() + std::size_t{y} * stride;
    if (typical_prediction) ltp ^= decoder.decode(contexts[kTypicalPredictionContext[Template]]);
    if (ltp != 0) {
      // A typical row repeats the one above; row 0 stays white.
      if (y > 0) std::copy_n(row - stride, stride, row);
      continue;
    }
    if (width == 0) continue;
    const std::uint32_t* above = y >= 1 ? row - stride : nullptr;
    const std::uint32_t* above2 = y >= 2 ? row - 2 * std::size_t{stride} : nullptr;
    std::uint32_t first = 0;
    std::uint32_t up1 = load_window(above, stride, 0), up2 = load_window(above2, stride, 0);
    std::uint32_t cx = full_context(target, 0, y, Template, at);
    // With the nominal adaptive pixels no context pixel is read back from the
    // current row, so its pixels gather in a register, a word at a time.
    std::uint32_t gathered = 0;
    for (std::uint32_t x = 0;;) {
      const std::uint32_t bit = decoder.decode(contexts[cx]);
      if constexpr (Nominal) {
        gathered |= bit << (31 - x % 32);
        if (x % 32 == 31 || x + 1 == width) {
          row[x / 32] |= gathered;
          gathered = 0;
        }
      } else if (bit != 0) {
        row[x / 32] |= 0x80000000u >> (x % 32);
      }
      if (++x == width) break;
      if (x + lookahead >= first + 32) {
        first = x - 4;
        up1 = load_window(above, stride, first);
        up2 = load_window(above2, stride, first);
      }
      // Pixel (x + dx, y - 1) and (x + dx, y - 2) from the windows.
      auto p1 = [&](std::uint32_t dx) { return (up1 >> (31 - (x + dx - first))) & 1; };
      auto p2 = [&](std::uint32_t dx) { return (up2 >> (31 - (x + dx - first))) & 1; };
      auto a = [&](std::size_t i) {
        return std::uint32_t{pixel(target, std::int64_t{x} + at[i].x, std::int64_t{y} + at[i].y)};
      };
      // The pixel to the left is the one just decoded; the others as in the
      // table of entering pixels for this template.
      std::uint32_t entering = bit;
      if constexpr (Template == 0 && Nominal)
        entering |= p1(3) << 4 | p2(2) << 11;
      else if constexpr (Template == 0)
        entering |= a(0) << 4 | p1(2) << 5 | a(1) << 10 | a(2) << 11 | p2(1) << 12 | a(3) << 15;
      else if constexpr (Template == 1 && Nominal)
        entering |= p1(3) << 3 | p2(2) << 9;
      else if constexpr (Template == 1)
        entering |= a(0) << 3 | p1(2) << 4 | p2(2) << 9;
      else if constexpr (Template == 2 && Nominal)
        entering |= p1(2) << 2 | p2(1) << 7;
      else if constexpr (Template == 2)
        entering |= a(0) << 2 | p1(1) << 3 | p2(1) << 7;
      else if constexpr (Nominal)
        entering |= p1(2) << 4;
      else
        entering |= a(0) << 4 | p1(1) << 5;
      cx = ((cx << 1) & keep) | entering;
    }
  }
}

template <unsigned Template>
void decode_template(Bitmap& target, ArithmeticDecoder& decoder, std::span<Context> contexts,
                     bool typical_prediction, const AdaptivePixels& at) {
  if (adaptive_pixels_nominal(Template, at))
    decode_rows<Template, true>(target, decoder, contexts, typical_prediction, at);
  else
    decode_rows<Template, false>(target, decoder, contexts, typical_prediction, at);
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
  Reader reader(segment_data);
  auto info = read_region_segment_info(reader);
  if (!info) return std::unexpected(info.error());
  GenericRegionParams params;
  params.width = info->width;
  params.height = info->height;
  params.x = info->x;
  params.y = info->y;
  params.combination_operator = info->combination_operator;
  params.colour_extension = info->colour_extension ? 1 : 0;
  // Bits 4 to 7 of the generic region flags are ignored.
  auto flags = reader.read_u8();
  if (!flags) return std::unexpected(flags.error());
  params.mmr = (*flags & 1) != 0;
  params.template_id = (*flags >> 1) & 3;
  params.typical_prediction = (*flags & 8) != 0;
  std::size_t position = reader.byte_position();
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
    if (params.data.size() < 4) return std::unexpected(Jbig2Error::unexpected_end());
    Reader count(params.data.last(4));
    const std::uint32_t rows = *count.read_u32();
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
  // MMR: how many bytes the coded data took does not matter here.
  if (params.mmr) {
    if (auto consumed = decode_mmr(target, params.data); !consumed) return std::unexpected(consumed.error());
    return {};
  }
  ArithmeticDecoder decoder(params.data);
  contexts.assign(std::size_t{1} << kGenericContextBits[params.template_id], 0);
  decode_generic_arithmetic(target, decoder, contexts, params.template_id, params.typical_prediction,
                            params.adaptive_pixels);
  return {};
}

void decode_generic_arithmetic(Bitmap& target, ArithmeticDecoder& decoder, std::span<Context> contexts,
                               unsigned template_id, bool typical_prediction, const AdaptivePixels& adaptive_pixels) {
  switch (template_id & 3) {
    case 0: return decode_template<0>(target, decoder, contexts, typical_prediction, adaptive_pixels);
    case 1: return decode_template<1>(target, decoder, contexts, typical_prediction, adaptive_pixels);
    case 2: return decode_template<2>(target, decoder, contexts, typical_prediction, adaptive_pixels);
    default: return decode_template<3>(target, decoder, contexts, typical_prediction, adaptive_pixels);
  }
}

}  // namespace sarnitex::maldrin_jbig2
