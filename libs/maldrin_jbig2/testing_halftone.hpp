#pragma once
// Test-only writing of pattern dictionaries and halftone regions over the
// project's coders (the MQ encoder and the Group 4 encoder): collective
// bitmaps in either coding with any template, gray-scale values as Gray-coded
// bitplanes (MMR planes back to back, or arithmetic planes sharing one coder
// and one context list, with skipped cells left uncoded), and whole embedded
// streams around them. The writer computes everything from the values and
// the grid on its own, sharing no decoding code. Header-only, for tests and
// benchmarks.
#include <cstdint>
#include <utility>
#include <vector>

#include "filters/jbig2_encode.hpp"
#include "filters/jbig2_test_writer.hpp"
#include "filters/mq.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_jbig2::testing_halftone {

using filters::Jbig2ByteBitmap;
using support::Bytes;

inline constexpr std::uint8_t kPatternDictionary = 16;
inline constexpr std::uint8_t kIntermediateHalftoneRegion = 20;
inline constexpr std::uint8_t kImmediateHalftoneRegion = 22;
inline constexpr std::uint8_t kImmediateLosslessHalftoneRegion = 23;
inline constexpr std::uint8_t kPageInformation = 48;

// Adaptive pixel offsets of any size (the pattern dictionary's first one
// reaches 255 columns to the left).
using WideAt = std::array<std::pair<int, int>, 4>;

inline WideAt nominal_at(unsigned template_id) {
  const auto& at = filters::jbig2_test::kNominalAt[template_id & 3];
  WideAt out{};
  for (std::size_t i = 0; i < 4; ++i) out[i] = {at[i].x, at[i].y};
  return out;
}

// Codes the pixels of `b` with `encoder` and `states` (2^bits of the
// template), each context formed pixel by pixel, no typical prediction.
// Cells where `skip` is 1 are not coded.
inline void encode_generic_pixels(filters::MqEncoder& encoder, std::vector<filters::MqState>& states,
                                  const Jbig2ByteBitmap& b, unsigned template_id, const WideAt& at,
                                  const Jbig2ByteBitmap* skip = nullptr) {
  const auto pixels = filters::jbig2_test::template_pixels(template_id);
  const long w = b.width, h = b.height;
  auto pixel = [&](long x, long y) -> unsigned {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    return b.pixels[static_cast<std::size_t>(y * w + x)];
  };
  for (long y = 0; y < h; ++y) {
    for (long x = 0; x < w; ++x) {
      if (skip != nullptr && skip->pixels[static_cast<std::size_t>(y * w + x)] != 0) continue;
      std::uint32_t cx = 0;
      for (std::size_t bit = 0; bit < pixels.size(); ++bit) {
        const auto& p = pixels[bit];
        const long dx = p.at != 0 ? at[p.at - 1].first : p.dx;
        const long dy = p.at != 0 ? at[p.at - 1].second : p.dy;
        cx |= pixel(x + dx, y + dy) << bit;
      }
      encoder.encode(states[cx], pixel(x, y));
    }
  }
}

// ---------------------------------------------------------------- patterns

struct PatternSpec {
  bool mmr = false;
  unsigned template_id = 0;
};

// The patterns side by side, pattern g at columns g × width onwards.
inline Jbig2ByteBitmap collective_bitmap(const std::vector<Jbig2ByteBitmap>& patterns) {
  const std::uint32_t pw = patterns.at(0).width, ph = patterns.at(0).height;
  Jbig2ByteBitmap out{static_cast<std::uint32_t>(pw * patterns.size()), ph, {}};
  out.pixels.assign(std::size_t{out.width} * ph, 0);
  for (std::size_t g = 0; g < patterns.size(); ++g)
    for (std::uint32_t y = 0; y < ph; ++y)
      for (std::uint32_t x = 0; x < pw; ++x)
        out.pixels[std::size_t{y} * out.width + g * pw + x] = patterns[g].pixels[std::size_t{y} * pw + x];
  return out;
}

// Pattern dictionary segment data: flags, HDPW, HDPH, GRAYMAX, the coded
// collective bitmap. All patterns have the first one's size.
inline Bytes pattern_dictionary_data(const std::vector<Jbig2ByteBitmap>& patterns, const PatternSpec& spec) {
  const std::uint32_t pw = patterns.at(0).width, ph = patterns.at(0).height;
  Bytes out;
  out.push_back(static_cast<std::uint8_t>((spec.mmr ? 1 : 0) | (spec.template_id & 3) << 1));
  out.push_back(static_cast<std::uint8_t>(pw));
  out.push_back(static_cast<std::uint8_t>(ph));
  filters::jbig2_test::put_be(out, static_cast<std::uint32_t>(patterns.size() - 1), 4);
  const Jbig2ByteBitmap collective = collective_bitmap(patterns);
  Bytes coded;
  if (spec.mmr) {
    coded = filters::jbig2_test::encode_mmr(collective);
  } else {
    WideAt at{};
    at[0] = {-static_cast<int>(pw), 0};
    if (spec.template_id == 0) at[1] = {-3, -1}, at[2] = {2, -2}, at[3] = {-2, -2};
    filters::MqEncoder encoder;
    std::vector<filters::MqState> states(std::size_t{1} << filters::jbig2_test::template_pixels(spec.template_id).size(),
                                         0);
    encode_generic_pixels(encoder, states, collective, spec.template_id, at);
    coded = encoder.flush();
  }
  out.insert(out.end(), coded.begin(), coded.end());
  return out;
}

// ---------------------------------------------------------------- halftones

struct HalftoneSpec {
  // Region information.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  unsigned region_operator = 0;
  // Halftone flags.
  bool mmr = false;
  unsigned template_id = 0;
  bool enable_skip = false;
  unsigned combination_operator = 0;  // HCOMBOP
  unsigned default_pixel = 0;         // HDEFPIXEL
  // The grid.
  std::uint32_t grid_width = 0;
  std::uint32_t grid_height = 0;
  std::int32_t grid_x = 0;
  std::int32_t grid_y = 0;
  std::uint16_t vector_x = 0;
  std::uint16_t vector_y = 0;
  // Bits per value, and the pattern size that decides the skipped cells.
  unsigned bits_per_value = 1;
  std::uint32_t pattern_width = 1;
  std::uint32_t pattern_height = 1;
};

// The top-left pixel of cell (ng, mg), in whole pixels.
inline std::pair<std::int64_t, std::int64_t> cell_position(const HalftoneSpec& s, std::uint32_t ng, std::uint32_t mg) {
  const std::int64_t x = std::int64_t{s.grid_x} + std::int64_t{mg} * s.vector_y + std::int64_t{ng} * s.vector_x;
  const std::int64_t y = std::int64_t{s.grid_y} + std::int64_t{mg} * s.vector_x - std::int64_t{ng} * s.vector_y;
  auto floor_div = [](std::int64_t v) { return v >= 0 ? v / 256 : -((-v + 255) / 256); };
  return {floor_div(x), floor_div(y)};
}

// The cells whose pattern lies wholly outside the region, as 1 pixels.
inline Jbig2ByteBitmap skipped_cells(const HalftoneSpec& s) {
  Jbig2ByteBitmap skip{s.grid_width, s.grid_height, {}};
  skip.pixels.assign(std::size_t{s.grid_width} * s.grid_height, 0);
  for (std::uint32_t mg = 0; mg < s.grid_height; ++mg) {
    for (std::uint32_t ng = 0; ng < s.grid_width; ++ng) {
      const auto [x, y] = cell_position(s, ng, mg);
      const bool outside = x + s.pattern_width <= 0 || x >= std::int64_t{s.width} || y + s.pattern_height <= 0 ||
                           y >= std::int64_t{s.height};
      skip.pixels[std::size_t{mg} * s.grid_width + ng] = outside ? 1 : 0;
    }
  }
  return skip;
}

// The coded gray-scale image: plane j holds bit j of each value's Gray code
// (v XOR v >> 1), planes most significant first. With skip enabled and
// arithmetic coding, skipped cells are not coded (they decode as 0 whatever
// `values` holds there).
inline Bytes gray_scale_planes(const HalftoneSpec& s, const std::vector<std::uint32_t>& values) {
  const Jbig2ByteBitmap skip = skipped_cells(s);
  const bool skipping = s.enable_skip && !s.mmr;
  Bytes out;
  filters::MqEncoder encoder;
  std::vector<filters::MqState> states(std::size_t{1} << filters::jbig2_test::template_pixels(s.template_id).size(), 0);
  for (unsigned j = s.bits_per_value; j-- > 0;) {
    Jbig2ByteBitmap plane{s.grid_width, s.grid_height, {}};
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::uint32_t v = skipping && skip.pixels[i] != 0 ? 0 : values[i];
      plane.pixels.push_back(static_cast<std::uint8_t>(((v ^ (v >> 1)) >> j) & 1));
    }
    if (s.mmr) {
      const Bytes coded = filters::jbig2_test::encode_mmr(plane);
      out.insert(out.end(), coded.begin(), coded.end());
    } else {
      encode_generic_pixels(encoder, states, plane, s.template_id, nominal_at(s.template_id),
                            skipping ? &skip : nullptr);
    }
  }
  if (!s.mmr) out = encoder.flush();
  return out;
}

// Halftone region segment data: region information, flags, the grid, the
// coded values (HGW × HGH of them, row after row).
inline Bytes halftone_region_data(const HalftoneSpec& s, const std::vector<std::uint32_t>& values) {
  using filters::jbig2_test::put_be;
  Bytes out;
  put_be(out, s.width, 4);
  put_be(out, s.height, 4);
  put_be(out, s.x, 4);
  put_be(out, s.y, 4);
  out.push_back(static_cast<std::uint8_t>(s.region_operator & 7));
  out.push_back(static_cast<std::uint8_t>((s.mmr ? 1 : 0) | (s.template_id & 3) << 1 | (s.enable_skip ? 8 : 0) |
                                          (s.combination_operator & 7) << 4 | (s.default_pixel & 1) << 7));
  put_be(out, s.grid_width, 4);
  put_be(out, s.grid_height, 4);
  put_be(out, static_cast<std::uint32_t>(s.grid_x), 4);
  put_be(out, static_cast<std::uint32_t>(s.grid_y), 4);
  put_be(out, s.vector_x, 2);
  put_be(out, s.vector_y, 2);
  const Bytes coded = gray_scale_planes(s, values);
  out.insert(out.end(), coded.begin(), coded.end());
  return out;
}

// An embedded stream: page information (segment 0), the pattern dictionary
// (1), the halftone region referring to it (2, of `region_type`), and the
// end of the page.
inline Bytes halftone_page(const filters::jbig2_test::PageSpec& page, const std::vector<Jbig2ByteBitmap>& patterns,
                           const PatternSpec& pattern_spec, const HalftoneSpec& region,
                           const std::vector<std::uint32_t>& values,
                           std::uint8_t region_type = kImmediateLosslessHalftoneRegion) {
  using filters::jbig2_test::SegmentSpec;
  std::vector<SegmentSpec> segments(4);
  segments[0].number = 0;
  segments[0].type = kPageInformation;
  segments[0].data = filters::jbig2_test::page_information(page);
  segments[1].number = 1;
  segments[1].type = kPatternDictionary;
  segments[1].data = pattern_dictionary_data(patterns, pattern_spec);
  segments[2].number = 2;
  segments[2].type = region_type;
  segments[2].references = {1};
  segments[2].data = halftone_region_data(region, values);
  segments[3].number = 3;
  segments[3].type = filters::jbig2_test::kEndOfPage;
  return filters::jbig2_test::embedded_stream(segments);
}

}  // namespace sarnitex::maldrin_jbig2::testing_halftone
