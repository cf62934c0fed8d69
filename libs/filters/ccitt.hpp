#pragma once
// CCITT Group 3 and Group 4 fax decoding (ITU-T T.4 and T.6) into rows of
// packed bits, and a strict Group 4 decoder that hands its pixels to a
// pixel sink.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "filters/pixel_sink.hpp"
#include "support/bytes.hpp"

namespace sarnitex::filters {

enum class CcittCoding { Group3OneD, Group3TwoD, Group4 };

struct CcittDecoderSettings {
  CcittCoding coding = CcittCoding::Group4;
  std::uint32_t k = 0;          // Group 3 two-dimensional: the K parameter
  std::uint32_t columns = 1728; // 1 to 1,048,576
  std::uint32_t rows = 0;       // rows to decode at most
  bool end_of_line = false;
  bool end_of_block = true;
  bool black_is_1 = false;
  bool byte_align = false;
};

// Writes rows of ceil(columns / 8) bytes, the first sample in the most
// significant bit, black as 0 (1 when black_is_1), pad bits 0. Decoding
// stops after the requested rows, at the end of the data, at an
// end-of-block code, or at a coding fault; the rows written until then are
// returned (a fault never throws). A row that was partly decoded when a
// fault came is kept, white from the last decoded position on.
support::Bytes ccitt_fax_decode(support::ByteView data, const CcittDecoderSettings& settings);

// Why the strict decoder refused its data.
enum class CcittStrictError : std::uint8_t {
  UnexpectedEnd,  // the data ended inside a line
  InvalidCode,    // no mode or run code matches, or a mode points left of the current position
  BadLineLength,  // a line's runs do not end exactly at the column count
  RunOverflow,    // a run reaches past the end of the line
};

// Receives each line of the strict decoder as its changing elements: the
// ascending columns (all below the column count) at which the colour
// changes, starting from white at column 0.
class CcittLineReceiver {
 public:
  virtual void line(std::span<const std::uint32_t> changes) = 0;

 protected:
  CcittLineReceiver() = default;
  CcittLineReceiver(const CcittLineReceiver&) = default;
  CcittLineReceiver& operator=(const CcittLineReceiver&) = default;
  ~CcittLineReceiver() = default;
};

// Strict two-dimensional (Group 4) decoding without byte alignment: at the
// start of every line, an end-of-block code (two end-of-line codes, all 24
// bits present) is consumed and ends the data; otherwise `rows` decoded
// lines, or the end of the data, end it. Every other line is decoded
// completely or not at all: a line that the data ends inside, an invalid
// code, or runs that do not end exactly at `columns` give an error. Returns
// the bytes read (a partly read byte counts as whole). With zero columns no
// line is decoded; only a leading end-of-block code is read.
std::expected<std::size_t, CcittStrictError> ccitt_decode_lines(support::ByteView data, std::uint32_t columns,
                                                                std::uint32_t rows, CcittLineReceiver& receiver);

// Hands one decoded line to `sink`: each run's pixels up to the next byte
// boundary one by one, then its whole bytes as one chunk, then the rest one
// by one; finally the line is closed.
template <class Sink>
void emit_ccitt_line(Sink& sink, std::span<const std::uint32_t> changes, std::uint32_t columns) {
  std::uint32_t x = 0;
  unsigned colour = 0;
  auto run_to = [&](std::uint32_t end) {
    while (x < end && (x & 7) != 0) {
      sink.push_pixel(colour);
      ++x;
    }
    if (end - x >= 8) {
      const std::uint32_t bytes = (end - x) / 8;
      sink.push_pixel_chunk(colour, bytes);
      x += bytes * 8;
    }
    while (x < end) {
      sink.push_pixel(colour);
      ++x;
    }
  };
  for (const std::uint32_t change : changes) {
    run_to(change);
    colour ^= 1;
  }
  run_to(columns);
  sink.next_line();
}

// The strict decoder (as `ccitt_decode_lines`) delivering to a pixel sink,
// black as 1. Templated so that a `final` sink's calls inline; the overload
// below takes any sink through the base class.
template <class Sink>
std::expected<std::size_t, CcittStrictError> ccitt_decode_to_sink(support::ByteView data, std::uint32_t columns,
                                                                  std::uint32_t rows, Sink& sink) {
  struct Emitter final : CcittLineReceiver {
    Emitter(Sink& s, std::uint32_t c) : sink(s), columns(c) {}
    void line(std::span<const std::uint32_t> changes) override { emit_ccitt_line(sink, changes, columns); }
    Sink& sink;
    std::uint32_t columns;
  };
  Emitter emitter(sink, columns);
  return ccitt_decode_lines(data, columns, rows, emitter);
}

std::expected<std::size_t, CcittStrictError> ccitt_decode_to_sink(support::ByteView data, std::uint32_t columns,
                                                                  std::uint32_t rows, PixelSink& sink);

}  // namespace sarnitex::filters
