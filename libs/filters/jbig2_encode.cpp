#include "filters/jbig2_encode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace sarnitex::filters {

namespace {

void put_u32(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// The nominal AT pixels of template 0, x then y as signed bytes:
// (3, -1), (-3, -1), (2, -2), (-2, -2).
constexpr std::uint8_t kNominalAt[8] = {0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE};

// The context of typical-prediction bits: the template-0 pattern 0x9B25 in
// the context numbering used below (which is the standard's own).
constexpr unsigned kSltpContext = 0x9B25;

constexpr std::size_t kMargin = 4;

// Codes rows supplied by `fill(y, row)`, which writes `width` pixels (one
// byte each, 1 black) at `row`. Three row buffers with four white pixels of
// margin on each side rotate from row to row.
template <typename Fill>
void code_rows(MqEncoder& encoder, Jbig2GenericContexts& contexts, std::uint32_t width, std::uint32_t height,
               bool typical_prediction, Fill fill) {
  const std::size_t stride = std::size_t{width} + 2 * kMargin;
  std::vector<std::uint8_t> buffers(3 * stride, 0);
  std::uint8_t* above2 = buffers.data();           // row y - 2
  std::uint8_t* above1 = buffers.data() + stride;  // row y - 1
  std::uint8_t* current = buffers.data() + 2 * stride;
  MqState* states = contexts.states.data();
  bool previous_ltp = false;

  for (std::uint32_t y = 0; y < height; ++y) {
    fill(y, current + kMargin);
    if (typical_prediction) {
      const bool ltp = std::memcmp(current + kMargin, above1 + kMargin, width) == 0;
      encoder.encode(states[kSltpContext], ltp != previous_ltp ? 1 : 0);
      previous_ltp = ltp;
      if (ltp) {
        std::swap(above2, above1);
        std::swap(above1, current);
        continue;
      }
    }
    // Context bits, with p the buffer position of pixel x:
    //   0-3   current[p-1], current[p-2], current[p-3], current[p-4]
    //   4-10  above1[p+3] (AT 1), above1[p+2] ... above1[p-2], above1[p-3] (AT 2)
    //   11-15 above2[p+2] (AT 3), above2[p+1], above2[p], above2[p-1], above2[p-2] (AT 4)
    // w1 and w2 hold the windows of the rows above with the rightmost pixel
    // in bit 0, w0 the four pixels left of x in the current row.
    const std::uint8_t* r0 = current;
    const std::uint8_t* r1 = above1;
    const std::uint8_t* r2 = above2;
    unsigned w1 = 0, w2 = 0, w0 = 0;
    for (std::size_t i = kMargin - 3; i <= kMargin + 3; ++i) w1 = (w1 << 1) | r1[i];
    for (std::size_t i = kMargin - 2; i <= kMargin + 2; ++i) w2 = (w2 << 1) | r2[i];
    for (std::size_t p = kMargin; p < kMargin + width; ++p) {
      const unsigned context = w0 | (w1 << 4) | (w2 << 11);
      const unsigned pixel = r0[p];
      encoder.encode(states[context], pixel);
      w0 = ((w0 << 1) | pixel) & 0xF;
      w1 = ((w1 << 1) | r1[p + 4]) & 0x7F;
      w2 = ((w2 << 1) | r2[p + 3]) & 0x1F;
    }
    std::swap(above2, above1);
    std::swap(above1, current);
  }
}

}  // namespace

void write_jbig2_segment(Bytes& out, std::uint8_t page, std::uint32_t number, std::uint8_t type,
                         std::span<const Jbig2Reference> references, bool retain, ByteView data) {
  const std::size_t count = std::min<std::size_t>(references.size(), 4);
  put_u32(out, number);
  out.push_back(static_cast<std::uint8_t>(type & 0x3F));
  std::uint8_t retention = static_cast<std::uint8_t>((count << 5) | (retain ? 1 : 0));
  for (std::size_t i = 0; i < count; ++i)
    if (references[i].retain) retention = static_cast<std::uint8_t>(retention | (1u << (i + 1)));
  out.push_back(retention);
  // A segment numbered up to 256 refers with one byte per number, up to
  // 65,536 with two, beyond that with four.
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t ref = references[i].segment;
    const unsigned size = number > 65536 ? 4 : number > 256 ? 2 : 1;
    for (unsigned b = size; b-- > 0;) out.push_back(static_cast<std::uint8_t>(ref >> (8 * b)));
  }
  out.push_back(page);
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

void write_page_info(Bytes& out, std::uint32_t width, std::uint32_t height) {
  put_u32(out, width);
  put_u32(out, height);
  put_u32(out, 0);
  put_u32(out, 0);
  out.push_back(0x01);
  out.push_back(0x00);
  out.push_back(0x00);
}

void write_region_info(Bytes& out, std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y) {
  put_u32(out, width);
  put_u32(out, height);
  put_u32(out, x);
  put_u32(out, y);
  out.push_back(0x00);
}

void write_generic_region_data(Bytes& out, std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y,
                               ByteView coded) {
  write_region_info(out, width, height, x, y);
  out.push_back(0x08);
  out.insert(out.end(), std::begin(kNominalAt), std::end(kNominalAt));
  out.insert(out.end(), coded.begin(), coded.end());
}

void encode_generic_bitmap(MqEncoder& encoder, Jbig2GenericContexts& contexts, const Jbig2ByteBitmap& bitmap,
                           bool typical_prediction) {
  const std::size_t w = bitmap.width;
  code_rows(encoder, contexts, bitmap.width, bitmap.height, typical_prediction,
            [&](std::uint32_t y, std::uint8_t* row) { std::memcpy(row, bitmap.pixels.data() + y * w, w); });
}

Bytes encode_generic_region(const Jbig2ByteBitmap& bitmap) {
  MqEncoder encoder;
  Jbig2GenericContexts contexts;
  encode_generic_bitmap(encoder, contexts, bitmap, true);
  return encoder.flush();
}

Bytes encode_generic_region(ByteView rows, std::uint32_t width, std::uint32_t height) {
  MqEncoder encoder;
  Jbig2GenericContexts contexts;
  const std::size_t row_bytes = (std::size_t{width} + 7) / 8;
  code_rows(encoder, contexts, width, height, true, [&](std::uint32_t y, std::uint8_t* row) {
    const std::uint8_t* packed = rows.data() + y * row_bytes;
    for (std::uint32_t x = 0; x < width; ++x) row[x] = ((packed[x >> 3] >> (7 - (x & 7))) & 1) ^ 1;
  });
  return encoder.flush();
}

std::expected<void, FilterError> check_jbig2_image(ByteView data, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > 65535 || height > 65535 ||
      std::uint64_t{width} * height > (std::uint64_t{1} << 28))
    return std::unexpected(FilterError::unsupported(fmt::format("JBIG2 encoding of {} × {} samples", width, height)));
  const std::uint64_t need = (std::uint64_t{width} + 7) / 8 * height;
  if (data.size() < need)
    return std::unexpected(FilterError::corrupt(
        "JBIG2Decode", fmt::format("{} bytes for {} rows of {} samples", data.size(), height, width)));
  return {};
}

std::expected<Bytes, FilterError> encode_jbig2_generic(ByteView data, std::uint32_t width, std::uint32_t height) {
  if (auto ok = check_jbig2_image(data, width, height); !ok) return std::unexpected(ok.error());
  Bytes page_info;
  write_page_info(page_info, width, height);
  Bytes region;
  write_generic_region_data(region, width, height, 0, 0, encode_generic_region(data, width, height));
  Bytes out;
  out.reserve(page_info.size() + region.size() + 22);
  write_jbig2_segment(out, 1, 0, kJbig2PageInformation, {}, false, page_info);
  write_jbig2_segment(out, 1, 1, kJbig2ImmediateLosslessGenericRegion, {}, false, region);
  return out;
}

}  // namespace sarnitex::filters
