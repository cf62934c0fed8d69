#pragma once
// Test-only JBIG2 writer over the project's coders (the MQ encoder and the
// Group 4 encoder): segment headers of every form, page information with
// any flags, generic regions with any template, adaptive pixels, typical
// prediction or MMR coding, known or unknown length, the end-of-stripe,
// end-of-page and end-of-file segments, and embedded streams or standalone
// files in either organisation. Header-only, for tests and benchmarks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "filters/ccitt_encode.hpp"
#include "filters/jbig2_encode.hpp"
#include "filters/mq.hpp"
#include "support/bytes.hpp"

namespace sarnitex::filters::jbig2_test {

using support::Bytes;
using support::ByteView;

// Segment type numbers beyond those the program writes.
inline constexpr std::uint8_t kIntermediateGenericRegion = 36;
inline constexpr std::uint8_t kImmediateGenericRegion = 38;
inline constexpr std::uint8_t kEndOfPage = 49;
inline constexpr std::uint8_t kEndOfStripe = 50;
inline constexpr std::uint8_t kEndOfFile = 51;
inline constexpr std::uint8_t kExtension = 62;

inline constexpr std::uint32_t kUnknownLength = 0xFFFFFFFF;
inline constexpr std::uint32_t kUnknownHeight = 0xFFFFFFFF;

inline void put_be(Bytes& out, std::uint32_t value, unsigned size) {
  for (unsigned b = size; b-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
}

// A segment to write.
struct SegmentSpec {
  std::uint32_t number = 0;
  std::uint8_t type = 0;
  std::vector<std::uint32_t> references{};
  std::uint32_t page = 1;
  bool wide_page = false;        // a four-byte page association even when it fits in one byte
  bool long_references = false;  // the long form of the referred-to count even for four or fewer
  bool unknown_length = false;   // the data length written as 0xFFFFFFFF
  Bytes data{};
};

// The segment header: number, flags, referred-to count (short form up to
// four, else long form with its retention bytes), the referred-to numbers in
// 1, 2 or 4 bytes by the segment's own number, page association, length.
inline void write_segment_header(Bytes& out, const SegmentSpec& s) {
  put_be(out, s.number, 4);
  const bool wide = s.wide_page || s.page > 0xFF;
  out.push_back(static_cast<std::uint8_t>((s.type & 0x3F) | (wide ? 0x40 : 0)));
  const auto count = static_cast<std::uint32_t>(s.references.size());
  if (count <= 4 && !s.long_references) {
    out.push_back(static_cast<std::uint8_t>(count << 5));
  } else {
    put_be(out, 0xE0000000u | count, 4);
    out.insert(out.end(), (std::size_t{count} + 8) / 8, 0);
  }
  const unsigned size = s.number > 65536 ? 4 : s.number > 256 ? 2 : 1;
  for (std::uint32_t r : s.references) put_be(out, r, size);
  put_be(out, s.page, wide ? 4 : 1);
  put_be(out, s.unknown_length ? kUnknownLength : static_cast<std::uint32_t>(s.data.size()), 4);
}

inline void write_segment(Bytes& out, const SegmentSpec& s) {
  write_segment_header(out, s);
  out.insert(out.end(), s.data.begin(), s.data.end());
}

// The embedded form: segments back to back, no file header.
inline Bytes embedded_stream(std::span<const SegmentSpec> segments) {
  Bytes out;
  for (const SegmentSpec& s : segments) write_segment(out, s);
  return out;
}

// A standalone file: the ID string, the flags (sequential or random-access;
// the page count stored, or marked unknown when `pages` is empty), then the
// segments; random-access puts every header before all the data.
inline Bytes standalone_file(std::span<const SegmentSpec> segments, bool sequential,
                             std::optional<std::uint32_t> pages = 1) {
  Bytes out = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
  out.push_back(static_cast<std::uint8_t>((sequential ? 1 : 0) | (pages ? 0 : 2)));
  if (pages) put_be(out, *pages, 4);
  if (sequential) {
    for (const SegmentSpec& s : segments) write_segment(out, s);
  } else {
    for (const SegmentSpec& s : segments) write_segment_header(out, s);
    for (const SegmentSpec& s : segments) out.insert(out.end(), s.data.begin(), s.data.end());
  }
  return out;
}

struct PageSpec {
  PageSpec(std::uint32_t width, std::uint32_t height) : width(width), height(height) {}
  PageSpec& with_default_pixel(unsigned pixel) { return default_pixel = pixel, *this; }
  PageSpec& with_default_operator(unsigned op) { return default_operator = op, *this; }
  PageSpec& with_stripes(std::uint16_t maximum_size) {
    return striped = true, maximum_stripe_size = maximum_size, *this;
  }

  std::uint32_t width;
  std::uint32_t height;  // kUnknownHeight for a striped page of unknown height
  std::uint32_t x_resolution = 0;
  std::uint32_t y_resolution = 0;
  unsigned default_pixel = 0;     // 0 or 1
  unsigned default_operator = 0;  // 0 OR, 1 AND, 2 XOR, 3 XNOR
  bool striped = false;
  std::uint16_t maximum_stripe_size = 0;
};

// The 19 bytes of page information data.
inline Bytes page_information(const PageSpec& p) {
  Bytes out;
  put_be(out, p.width, 4);
  put_be(out, p.height, 4);
  put_be(out, p.x_resolution, 4);
  put_be(out, p.y_resolution, 4);
  out.push_back(static_cast<std::uint8_t>(0x01 | (p.default_pixel & 1) << 2 | (p.default_operator & 3) << 3));
  put_be(out, (p.striped ? 0x8000u : 0u) | (p.maximum_stripe_size & 0x7FFFu), 2);
  return out;
}

// The four bytes of an end-of-stripe segment: the last row of the stripe.
inline Bytes end_of_stripe(std::uint32_t last_row) {
  Bytes out;
  put_be(out, last_row, 4);
  return out;
}

// An adaptive template pixel: offsets from the pixel being coded.
struct AtPixel {
  std::int8_t x = 0;
  std::int8_t y = 0;
};
using AtPixels = std::array<AtPixel, 4>;

inline constexpr std::array<AtPixels, 4> kNominalAt{{
    {{{3, -1}, {-3, -1}, {2, -2}, {-2, -2}}},
    {{{3, -1}, {0, 0}, {0, 0}, {0, 0}}},
    {{{2, -1}, {0, 0}, {0, 0}, {0, 0}}},
    {{{2, -1}, {0, 0}, {0, 0}, {0, 0}}},
}};

// The pixels of each generic template by context bit, least significant
// first; `at` 1 to 4 marks the adaptive pixels A1 to A4.
struct TemplatePixel {
  std::int8_t dx;
  std::int8_t dy;
  std::int8_t at;
};
inline constexpr std::array<TemplatePixel, 16> kTemplate0{{{-1, 0, 0}, {-2, 0, 0}, {-3, 0, 0}, {-4, 0, 0},
                                                           {0, 0, 1}, {2, -1, 0}, {1, -1, 0}, {0, -1, 0},
                                                           {-1, -1, 0}, {-2, -1, 0}, {0, 0, 2}, {0, 0, 3},
                                                           {1, -2, 0}, {0, -2, 0}, {-1, -2, 0}, {0, 0, 4}}};
inline constexpr std::array<TemplatePixel, 13> kTemplate1{{{-1, 0, 0}, {-2, 0, 0}, {-3, 0, 0}, {0, 0, 1},
                                                           {2, -1, 0}, {1, -1, 0}, {0, -1, 0}, {-1, -1, 0},
                                                           {-2, -1, 0}, {2, -2, 0}, {1, -2, 0}, {0, -2, 0},
                                                           {-1, -2, 0}}};
inline constexpr std::array<TemplatePixel, 10> kTemplate2{{{-1, 0, 0}, {-2, 0, 0}, {0, 0, 1}, {1, -1, 0},
                                                           {0, -1, 0}, {-1, -1, 0}, {-2, -1, 0}, {1, -2, 0},
                                                           {0, -2, 0}, {-1, -2, 0}}};
inline constexpr std::array<TemplatePixel, 10> kTemplate3{{{-1, 0, 0}, {-2, 0, 0}, {-3, 0, 0}, {-4, 0, 0},
                                                           {0, 0, 1}, {1, -1, 0}, {0, -1, 0}, {-1, -1, 0},
                                                           {-2, -1, 0}, {-3, -1, 0}}};
inline constexpr std::array<std::uint32_t, 4> kSltpContext{0x9B25, 0x0795, 0x00E5, 0x0195};

inline std::span<const TemplatePixel> template_pixels(unsigned template_id) {
  switch (template_id) {
    case 0: return kTemplate0;
    case 1: return kTemplate1;
    case 2: return kTemplate2;
    default: return kTemplate3;
  }
}

// Arithmetic coding of a bitmap with any template, adaptive pixels and
// typical prediction, the area around the bitmap white. The data ends with
// the FF AC marker of the MQ encoder.
inline Bytes encode_generic(const Jbig2ByteBitmap& b, unsigned template_id, bool tpgdon, const AtPixels& at) {
  struct Offset {
    long dx, dy;
  };
  std::vector<Offset> offsets;
  for (const TemplatePixel& p : template_pixels(template_id))
    offsets.push_back(p.at != 0 ? Offset{at[p.at - 1].x, at[p.at - 1].y} : Offset{p.dx, p.dy});
  const long w = b.width, h = b.height;
  auto pixel = [&](long x, long y) -> unsigned {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    return b.pixels[static_cast<std::size_t>(y * w + x)];
  };
  MqEncoder enc;
  std::vector<MqState> states(std::size_t{1} << template_pixels(template_id).size(), 0);
  unsigned ltp = 0;
  for (long y = 0; y < h; ++y) {
    if (tpgdon) {
      bool same = true;
      for (long x = 0; x < w && same; ++x) same = pixel(x, y) == pixel(x, y - 1);
      enc.encode(states[kSltpContext[template_id]], ltp ^ unsigned{same});
      ltp = same;
      if (same) continue;
    }
    for (long x = 0; x < w; ++x) {
      std::uint32_t cx = 0;
      for (std::size_t bit = 0; bit < offsets.size(); ++bit)
        cx |= pixel(x + offsets[bit].dx, y + offsets[bit].dy) << bit;
      enc.encode(states[cx], pixel(x, y));
    }
  }
  return enc.flush();
}

// MMR coding of a bitmap (1 to 32,767 pixels wide): Group 4 rows, the
// end-of-facsimile block, zero bits to the byte boundary.
inline Bytes encode_mmr(const Jbig2ByteBitmap& b) {
  CcittG4Encoder enc(b.width);
  for (std::uint32_t y = 0; y < b.height; ++y)
    enc.encode_row(std::span<const std::uint8_t>(b.pixels).subspan(std::size_t{y} * b.width, b.width));
  return enc.finish();
}

struct GenericSpec {
  GenericSpec& placed(std::uint32_t px, std::uint32_t py) { return x = px, y = py, *this; }
  GenericSpec& with_operator(unsigned op) { return combination_operator = op, *this; }
  GenericSpec& with_template(unsigned t) { return template_id = t, *this; }
  GenericSpec& with_at(const AtPixels& pixels) { return at = pixels, *this; }
  GenericSpec& with_tpgdon(bool on = true) { return tpgdon = on, *this; }
  GenericSpec& with_mmr(bool on = true) { return mmr = on, *this; }
  GenericSpec& with_unknown_length(std::optional<std::uint32_t> height = std::nullopt) {
    return unknown_length = true, height_field = height, *this;
  }

  std::uint32_t x = 0;
  std::uint32_t y = 0;
  unsigned combination_operator = 0;  // 0 OR, 1 AND, 2 XOR, 3 XNOR, 4 REPLACE
  unsigned template_id = 0;
  bool tpgdon = false;
  bool mmr = false;
  std::optional<AtPixels> at;  // nothing: the template's nominal pixels
  // The data ends in the end marker (FF AC, or 00 00 after MMR data) and the
  // row count, for a segment written with an unknown length.
  bool unknown_length = false;
  // The height written in the region information; nothing: the bitmap's
  // height, or 0xFFFFFFFF with an unknown length.
  std::optional<std::uint32_t> height_field;
};

// Generic region segment data: region information, flags, the adaptive
// pixels the template reads (none with MMR), the coded data and, with an
// unknown length, the end marker and row count.
inline Bytes generic_region(const Jbig2ByteBitmap& b, const GenericSpec& g) {
  Bytes out;
  put_be(out, b.width, 4);
  put_be(out, g.height_field.value_or(g.unknown_length ? kUnknownHeight : b.height), 4);
  put_be(out, g.x, 4);
  put_be(out, g.y, 4);
  out.push_back(static_cast<std::uint8_t>(g.combination_operator & 7));
  out.push_back(static_cast<std::uint8_t>((g.mmr ? 1 : 0) | (g.template_id & 3) << 1 | (g.tpgdon ? 8 : 0)));
  Bytes coded;
  if (g.mmr) {
    coded = encode_mmr(b);
  } else {
    const AtPixels at = g.at.value_or(kNominalAt[g.template_id & 3]);
    for (std::size_t i = 0; i < (g.template_id == 0 ? 4u : 1u); ++i) {
      out.push_back(static_cast<std::uint8_t>(at[i].x));
      out.push_back(static_cast<std::uint8_t>(at[i].y));
    }
    coded = encode_generic(b, g.template_id & 3, g.tpgdon, at);
  }
  out.insert(out.end(), coded.begin(), coded.end());
  if (g.unknown_length) {
    if (g.mmr) out.insert(out.end(), {0x00, 0x00});
    put_be(out, b.height, 4);
  }
  return out;
}

}  // namespace sarnitex::filters::jbig2_test
