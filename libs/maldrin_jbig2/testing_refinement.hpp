#pragma once
// Test-only writing of refinement coding over the project's MQ encoder: the
// coded data of a bitmap refined from a reference (any template, adaptive
// pixels, typical prediction and reference offset), and the data of a
// refinement region segment. Contexts are formed pixel by pixel from the
// template, so the writer shares no code with the decoder. Header-only, for
// tests and benchmarks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/jbig2_encode.hpp"
#include "filters/mq.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_jbig2::testing {

using filters::Jbig2ByteBitmap;
using support::Bytes;

struct RefinementCoding {
  unsigned template_id = 0;
  // The target's and the reference's adaptive pixel (template 0 only).
  std::array<std::array<int, 2>, 2> at{{{-1, -1}, {-1, -1}}};
  bool tpgron = false;
  std::int64_t dx = 0;  // the reference's position in the target
  std::int64_t dy = 0;
};

// A pixel of a byte bitmap; outside it 0.
inline unsigned byte_pixel(const Jbig2ByteBitmap& b, std::int64_t x, std::int64_t y) {
  if (x < 0 || y < 0 || x >= std::int64_t{b.width} || y >= std::int64_t{b.height}) return 0;
  return b.pixels[static_cast<std::size_t>(y) * b.width + static_cast<std::size_t>(x)] != 0 ? 1 : 0;
}

// Target and reference pixels of each template, context bit 0 first:
// {from the reference, dx, dy, adaptive pixel number or 0}.
struct RefinementPixel {
  bool reference;
  int dx;
  int dy;
  int at;
};
inline constexpr std::array<RefinementPixel, 13> kRefinementTemplate0{{
    {true, 1, 1, 0}, {true, 0, 1, 0}, {true, -1, 1, 0}, {true, 1, 0, 0}, {true, 0, 0, 0},
    {true, -1, 0, 0}, {true, 1, -1, 0}, {true, 0, -1, 0}, {true, 0, 0, 2}, {false, -1, 0, 0},
    {false, 1, -1, 0}, {false, 0, -1, 0}, {false, 0, 0, 1},
}};
inline constexpr std::array<RefinementPixel, 10> kRefinementTemplate1{{
    {true, 1, 1, 0}, {true, 0, 1, 0}, {true, 1, 0, 0}, {true, 0, 0, 0}, {true, -1, 0, 0},
    {true, 0, -1, 0}, {false, -1, 0, 0}, {false, 1, -1, 0}, {false, 0, -1, 0}, {false, -1, -1, 0},
}};

inline std::uint32_t refinement_context(const Jbig2ByteBitmap& target, const Jbig2ByteBitmap& reference,
                                        std::int64_t x, std::int64_t y, const RefinementCoding& c) {
  const std::int64_t cx = x - c.dx, ry = y - c.dy;
  std::uint32_t context = 0;
  auto add = [&](std::size_t bit, const RefinementPixel& p) {
    const std::int64_t ox = p.at != 0 ? c.at[static_cast<std::size_t>(p.at - 1)][0] : p.dx;
    const std::int64_t oy = p.at != 0 ? c.at[static_cast<std::size_t>(p.at - 1)][1] : p.dy;
    // Target pixels not yet coded read 0, as they do in the decoder's
    // zeroed target.
    const bool coded = oy < 0 || (oy == 0 && ox < 0);
    const unsigned v = p.reference ? byte_pixel(reference, cx + ox, ry + oy)
                       : coded     ? byte_pixel(target, x + ox, y + oy)
                                   : 0;
    context |= std::uint32_t{v} << bit;
  };
  if (c.template_id == 0) {
    for (std::size_t i = 0; i < kRefinementTemplate0.size(); ++i) add(i, kRefinementTemplate0[i]);
  } else {
    for (std::size_t i = 0; i < kRefinementTemplate1.size(); ++i) add(i, kRefinementTemplate1[i]);
  }
  return context;
}

// 0 or 1 when the nine reference pixels around (x - dx, y - dy) all have
// that value, else -1.
inline int uniform_neighbourhood(const Jbig2ByteBitmap& reference, std::int64_t x, std::int64_t y,
                                 const RefinementCoding& c) {
  unsigned sum = 0;
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) sum += byte_pixel(reference, x - c.dx + i, y - c.dy + j);
  return sum == 0 ? 0 : sum == 9 ? 1 : -1;
}

// Whether row y may be typically predicted: every pixel with a uniform
// reference neighbourhood has that neighbourhood's value.
inline bool typical_row(const Jbig2ByteBitmap& target, const Jbig2ByteBitmap& reference, std::int64_t y,
                        const RefinementCoding& c) {
  for (std::int64_t x = 0; x < std::int64_t{target.width}; ++x) {
    const int u = uniform_neighbourhood(reference, x, y, c);
    if (u >= 0 && static_cast<unsigned>(u) != byte_pixel(target, x, y)) return false;
  }
  return true;
}

// Codes `target` refined from `reference` into `encoder` with `states`
// (8,192 or 1,024 of them). With typical prediction every row that may be
// predicted is. Returns the number of decisions coded.
inline std::size_t encode_refinement(filters::MqEncoder& encoder, std::vector<filters::MqState>& states,
                                     const Jbig2ByteBitmap& target, const Jbig2ByteBitmap& reference,
                                     const RefinementCoding& c) {
  std::size_t decisions = 0;
  unsigned ltp = 0;
  const std::uint32_t ltp_context = c.template_id == 0 ? 0x10 : 0x08;
  for (std::int64_t y = 0; y < std::int64_t{target.height}; ++y) {
    if (c.tpgron) {
      const unsigned typical = typical_row(target, reference, y, c) ? 1 : 0;
      encoder.encode(states[ltp_context], ltp ^ typical);
      ++decisions;
      ltp = typical;
    }
    for (std::int64_t x = 0; x < std::int64_t{target.width}; ++x) {
      if (ltp != 0 && uniform_neighbourhood(reference, x, y, c) >= 0) continue;
      encoder.encode(states[refinement_context(target, reference, x, y, c)], byte_pixel(target, x, y));
      ++decisions;
    }
  }
  return decisions;
}

// The complete coded data of one refinement with fresh contexts.
inline Bytes encode_refinement(const Jbig2ByteBitmap& target, const Jbig2ByteBitmap& reference,
                               const RefinementCoding& c) {
  filters::MqEncoder encoder;
  std::vector<filters::MqState> states(c.template_id == 0 ? 8192 : 1024, 0);
  encode_refinement(encoder, states, target, reference, c);
  return encoder.flush();
}

// Refinement region segment data: region information (`op` as the external
// combination operator), flags, the adaptive pixels for template 0, and the
// refinement of `target` from `reference` (the kept region or page area,
// placed at the region).
inline Bytes refinement_region_data(const Jbig2ByteBitmap& target, const Jbig2ByteBitmap& reference,
                                    std::uint32_t x, std::uint32_t y, std::uint8_t op, const RefinementCoding& c) {
  Bytes out;
  filters::write_region_info(out, target.width, target.height, x, y);
  out[16] = op;
  out.push_back(static_cast<std::uint8_t>((c.template_id & 1) | (c.tpgron ? 2 : 0)));
  if (c.template_id == 0)
    for (const auto& p : c.at)
      for (int v : p) out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(v)));
  RefinementCoding region_coding = c;
  region_coding.dx = region_coding.dy = 0;
  const Bytes coded = encode_refinement(target, reference, region_coding);
  out.insert(out.end(), coded.begin(), coded.end());
  return out;
}

}  // namespace sarnitex::maldrin_jbig2::testing
