#pragma once
// Lossless JBIG2 writing for the JBIG2Decode filter (embedded form: a
// sequence of segments, no file header, no end-of-page segment): segment
// headers, the fixed data fields, the generic region coder (template 0
// with typical prediction), and the plain generic encoding of one image.
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "filters/filter.hpp"
#include "filters/mq.hpp"

namespace sarnitex::filters {

// Segment types written by the program.
inline constexpr std::uint8_t kJbig2SymbolDictionary = 0;
inline constexpr std::uint8_t kJbig2ImmediateTextRegion = 7;
inline constexpr std::uint8_t kJbig2ImmediateLosslessGenericRegion = 39;
inline constexpr std::uint8_t kJbig2PageInformation = 48;

// A bitmap with one byte per pixel, 1 black and 0 white, rows top to bottom.
struct Jbig2ByteBitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  bool operator==(const Jbig2ByteBitmap&) const = default;
};

struct Jbig2Reference {
  std::uint32_t segment = 0;
  bool retain = false;
};

// Appends one segment: header (number, flags with the type, referred-to
// segments with their retain bits and the segment's own, a one-byte page
// association, the data length) and the data. At most four references.
void write_jbig2_segment(Bytes& out, std::uint8_t page, std::uint32_t number, std::uint8_t type,
                         std::span<const Jbig2Reference> references, bool retain, ByteView data);

// The 19-byte page information data: size, no resolution, eventually
// lossless, default pixel white, combination OR, no striping.
void write_page_info(Bytes& out, std::uint32_t width, std::uint32_t height);

// The 17-byte region segment information field (combination operator OR).
void write_region_info(Bytes& out, std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y);

// Generic region data: region information, flags (template 0, TPGDON) and
// the nominal AT pixels, then the coded data.
void write_generic_region_data(Bytes& out, std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y,
                               ByteView coded);

// The 65,536 context states of template-0 generic coding.
struct Jbig2GenericContexts {
  std::vector<MqState> states = std::vector<MqState>(65536, 0);
};

// Codes a bitmap with template 0 and the nominal AT pixels into `encoder`,
// with or without typical prediction; the area around the bitmap is white.
void encode_generic_bitmap(MqEncoder& encoder, Jbig2GenericContexts& contexts, const Jbig2ByteBitmap& bitmap,
                           bool typical_prediction);

// The MQ-coded data of a generic region with TPGDON: from a bitmap, or from
// image rows (ceil(width / 8) bytes each, most significant bit first, 0
// black and 1 white; `rows` holds at least height of them).
Bytes encode_generic_region(const Jbig2ByteBitmap& bitmap);
Bytes encode_generic_region(ByteView rows, std::uint32_t width, std::uint32_t height);

// The checks shared by every JBIG2 encoding of an image: a size of 1 to
// 65,535 in each direction and at most 2^28 pixels (unsupported), and data
// holding all rows (corrupt data).
std::expected<void, FilterError> check_jbig2_image(ByteView data, std::uint32_t width, std::uint32_t height);

// Page information and one immediate lossless generic region holding the
// whole image (rows as above, bytes after the last row ignored).
std::expected<Bytes, FilterError> encode_jbig2_generic(ByteView data, std::uint32_t width, std::uint32_t height);

}  // namespace sarnitex::filters
