// libFuzzer target: JBIG2 encoding of arbitrary images, alone, through
// symbol coding whatever it costs, and as two images sharing a dictionary,
// and back through the decoder. The first two bytes give the width; the
// rest are rows. Every result must be a well-formed sequence of segments
// that the decoder takes and decodes to the image it was made from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "filters/jbig2_symbols.hpp"
#include "maldrin_jbig2/decoder.hpp"
#include "maldrin_jbig2/segment.hpp"

namespace {

using sarnitex::support::ByteView;

// Keeps the page as PDF rows: 1 white, pad bits 0.
class PdfRows final : public sarnitex::filters::PixelSink {
 public:
  PdfRows(std::uint32_t width, std::uint32_t height)
      : row_bytes_((std::size_t{width} + 7) / 8), rows(row_bytes_ * height, 0) {}
  void push_pixel(unsigned colour) override {
    if (colour == 0) rows[y_ * row_bytes_ + x_ / 8] |= static_cast<std::uint8_t>(0x80u >> (x_ % 8));
    ++x_;
  }
  void push_pixel_chunk(unsigned colour, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i, x_ += 8)
      if (colour == 0) rows[y_ * row_bytes_ + x_ / 8] = 0xFF;
  }
  void next_line() override {
    ++y_;
    x_ = 0;
  }
  void push_row(std::span<const std::uint32_t> words, std::uint32_t width) override {
    sarnitex::filters::feed_row(*this, words, width);
  }

 private:
  std::size_t row_bytes_;
  std::size_t x_ = 0;
  std::size_t y_ = 0;

 public:
  sarnitex::filters::Bytes rows;
};

// Decodes a stream and compares it with the rows it was made from (`rows`:
// ceil(width / 8) bytes each, pad bits of any value).
void round_trip(const sarnitex::filters::Bytes& stream, const sarnitex::filters::Bytes* globals, ByteView rows,
                std::uint32_t width, std::uint32_t height) {
  using namespace sarnitex;
  std::optional<ByteView> g;
  if (globals) g = ByteView(*globals);
  auto parsed = maldrin_jbig2::jbig2_parse(stream, g);
  if (!parsed) std::abort();
  if (parsed->page_width != width || parsed->page_height != height) std::abort();
  PdfRows sink(width, height);
  std::uint64_t budget = std::uint64_t{1} << 40;
  if (!maldrin_jbig2::jbig2_decode_to_sink(*parsed, sink, budget)) std::abort();
  const std::size_t row_bytes = (std::size_t{width} + 7) / 8;
  const auto pad = static_cast<std::uint8_t>(width % 8 == 0 ? 0xFF : 0xFF00u >> (width % 8));
  for (std::size_t i = 0; i < sink.rows.size(); ++i) {
    const std::uint8_t mask = (i + 1) % row_bytes == 0 ? pad : 0xFF;
    if (sink.rows[i] != (rows[i] & mask)) std::abort();
  }
}

// Walks the segment headers (one-byte references and page association).
void check_segments(const sarnitex::filters::Bytes& s) {
  std::size_t p = 0;
  while (p < s.size()) {
    if (s.size() - p < 11) std::abort();
    const unsigned refs = s[p + 5] >> 5;
    p += 6 + refs + 1;
    if (s.size() - p < 4) std::abort();
    const std::size_t len = (std::size_t{s[p]} << 24) | (s[p + 1] << 16) | (s[p + 2] << 8) | s[p + 3];
    p += 4;
    if (s.size() - p < len) std::abort();
    p += len;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sarnitex::filters;
  if (size < 3) return 0;
  const std::uint32_t width = 1 + ((data[0] | (data[1] << 8)) % 1024);
  const ByteView rows(data + 2, size - 2);
  const std::size_t row_bytes = (width + 7) / 8;
  const auto height = static_cast<std::uint32_t>(rows.size() / row_bytes);
  if (height == 0) return 0;
  auto generic = encode_jbig2_generic(rows, width, height);
  if (!generic) std::abort();
  check_segments(*generic);
  round_trip(*generic, nullptr, rows, width, height);
  auto one = encode_jbig2(rows, width, height);
  if (!one) std::abort();
  check_segments(*one);
  round_trip(*one, nullptr, rows, width, height);
  // Symbol coding even where the generic region is shorter: every symbol,
  // and only those used twice (the rest left to a generic region).
  if (auto scan = extract_jbig2_symbols(rows.first(std::size_t{height} * row_bytes), width)) {
    for (std::uint32_t min_use : {1u, 2u}) {
      auto page = encode_jbig2_symbol_page(*scan, width, height, min_use, nullptr);
      if (!page) continue;
      check_segments(*page);
      round_trip(*page, nullptr, rows, width, height);
    }
  }
  const std::uint32_t half = height / 2;
  if (half == 0) return 0;
  const Jbig2Image images[] = {{rows.first(half * row_bytes), width, half},
                               {rows.subspan(half * row_bytes), width, height - half}};
  auto shared = encode_jbig2_shared(images);
  if (!shared) std::abort();
  if (*shared) {
    check_segments((*shared)->globals);
    for (std::size_t i = 0; i < 2; ++i) {
      const auto& page = (*shared)->pages[i];
      if (!page) continue;
      check_segments(*page);
      round_trip(*page, &(*shared)->globals, images[i].data, images[i].width, images[i].height);
    }
  }
  return 0;
}
