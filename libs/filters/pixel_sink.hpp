#pragma once
// The receiver of decoded bilevel pixels, row by row: one pixel, whole bytes
// of one colour, end of row. Colour 1 is a black (set) pixel. The MMR
// decoder and the JBIG2 page output both deliver through it; each receiver
// decides the polarity and layout of its own image.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sarnitex::filters {

class PixelSink;

// Hands one row of packed pixels to `sink` (rows of 32-bit words, the first
// pixel in the most significant bit of the first word): whole bytes of 0x00
// or 0xFF with at least 8 pixels of the row left form runs, handed over as
// one chunk per run; every other byte, and the last byte when fewer than 8
// pixels remain, goes pixel by pixel; then the row is closed. Templated so
// that a `final` sink's calls inline.
template <class Sink>
void feed_row(Sink& sink, std::span<const std::uint32_t> words, std::uint32_t width) {
  const std::uint32_t bytes = (width + 7) / 8;
  unsigned run_colour = 0;
  std::size_t run = 0;
  auto flush = [&] {
    if (run != 0) sink.push_pixel_chunk(run_colour, run);
    run = 0;
  };
  for (std::uint32_t b = 0; b < bytes; ++b) {
    const auto byte = static_cast<std::uint8_t>(words[b / 4] >> (24 - 8 * (b % 4)));
    const std::uint32_t left = width - b * 8;
    if (left >= 8 && (byte == 0x00 || byte == 0xFF)) {
      const unsigned colour = byte == 0xFF ? 1 : 0;
      if (run != 0 && colour != run_colour) flush();
      run_colour = colour;
      ++run;
      continue;
    }
    flush();
    const unsigned count = left >= 8 ? 8 : left;
    for (unsigned i = 0; i < count; ++i) sink.push_pixel((byte >> (7 - i)) & 1u);
  }
  flush();
  sink.next_line();
}

class PixelSink {
 public:
  // The next pixel of the current row, 0 or 1.
  virtual void push_pixel(unsigned colour) = 0;
  // The next 8 × n pixels of the current row, all `colour`; only at a byte
  // boundary of the row.
  virtual void push_pixel_chunk(unsigned colour, std::size_t n) = 0;
  // The current row is complete.
  virtual void next_line() = 0;
  // A whole row as `feed_row` hands it over. A final sink overrides this
  // with `feed_row(*this, words, width)` so that the per-pixel calls inline.
  virtual void push_row(std::span<const std::uint32_t> words, std::uint32_t width) { feed_row(*this, words, width); }

 protected:
  PixelSink() = default;
  PixelSink(const PixelSink&) = default;
  PixelSink& operator=(const PixelSink&) = default;
  ~PixelSink() = default;
};

}  // namespace sarnitex::filters
