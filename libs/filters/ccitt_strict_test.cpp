// The strict Group 4 decoder that hands its lines to a pixel sink.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filters/ccitt.hpp"
#include "filters/ccitt_encode.hpp"
#include "filters/ccitt_test_util.hpp"
#include "filters/pixel_sink.hpp"

namespace sarnitex::filters {
namespace {

using support::Bytes;
using filters::ccitt_test::encode;
using filters::ccitt_test::G4;
using filters::ccitt_test::Pixels;

Pixels random_pixels(std::uint32_t w, std::uint32_t h, unsigned seed, bool runs) {
  Pixels p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h)};
  std::mt19937 rng(seed);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t colour = rng() & 1;
    for (std::uint32_t x = 0; x < w; ++x) {
      // Long runs with small shifts from row to row, or plain noise.
      if (runs ? rng() % 23 == 0 : (rng() & 1) != 0) colour ^= 1;
      p.px[std::size_t{y} * w + x] = colour;
    }
  }
  return p;
}

Pixels filled(std::uint32_t w, std::uint32_t h, std::uint8_t colour) {
  return {w, h, std::vector<std::uint8_t>(std::size_t{w} * h, colour)};
}




// Collects the pixels and checks how they were handed over: every line has
// exactly `columns` pixels, chunks come only at byte boundaries, and a whole
// byte of one colour at a byte boundary never comes pixel by pixel.
class Recorder final : public PixelSink {
 public:
  explicit Recorder(std::uint32_t columns) : columns_(columns) {}

  void push_pixel(unsigned colour) override {
    ASSERT_LE(colour, 1u);
    if (x_ % 8 == 0) single_at_boundary_.push_back(x_);
    line_.push_back(static_cast<std::uint8_t>(colour));
    ++x_;
  }
  void push_pixel_chunk(unsigned colour, std::size_t n) override {
    ASSERT_EQ(x_ % 8, 0u) << "chunk off a byte boundary";
    ASSERT_GT(n, 0u);
    ASSERT_LE(x_ + 8 * n, columns_) << "chunk past the line";
    line_.insert(line_.end(), 8 * n, static_cast<std::uint8_t>(colour));
    x_ += static_cast<std::uint32_t>(8 * n);
  }
  void next_line() override {
    ASSERT_EQ(line_.size(), columns_) << "line " << lines;
    for (const std::uint32_t x : single_at_boundary_) {
      if (x + 8 > columns_) continue;
      bool same = true;
      for (std::uint32_t i = 1; i < 8; ++i) same = same && line_[x + i] == line_[x];
      ASSERT_FALSE(same) << "a whole byte at column " << x << " of line " << lines << " came pixel by pixel";
    }
    pixels.insert(pixels.end(), line_.begin(), line_.end());
    line_.clear();
    single_at_boundary_.clear();
    x_ = 0;
    ++lines;
  }

  std::vector<std::uint8_t> pixels;
  std::uint32_t lines = 0;

 private:
  std::uint32_t columns_;
  std::uint32_t x_ = 0;
  std::vector<std::uint8_t> line_;
  std::vector<std::uint32_t> single_at_boundary_;
};

// The first `rows` rows of `p`.
std::vector<std::uint8_t> first_rows(const Pixels& p, std::uint32_t rows) {
  return {p.px.begin(), p.px.begin() + static_cast<std::ptrdiff_t>(std::size_t{rows} * p.width)};
}

TEST(CcittStrict, DecodesWhatTheEncoderWasGiven) {
  for (const std::uint32_t w : {1u, 7u, 8u, 13u, 31u, 32u, 33u, 100u, 1000u, 5000u}) {
    for (unsigned kind = 0; kind < 4; ++kind) {
      const std::uint32_t h = 1 + (w * 7 + kind * 13) % 40;
      const Pixels p = kind == 0   ? random_pixels(w, h, w + 1, false)
                       : kind == 1 ? random_pixels(w, h, w + 2, true)
                       : kind == 2 ? filled(w, h, 1)
                                   : filled(w, h, 0);
      SCOPED_TRACE("width " + std::to_string(w) + " kind " + std::to_string(kind));
      const G4 g = encode(p);

      // With the end-of-block code: all of it is read.
      Recorder with(w);
      ASSERT_EQ(ccitt_decode_to_sink(g.full, w, h, static_cast<PixelSink&>(with)), g.full.size());
      EXPECT_EQ(with.lines, h);
      EXPECT_EQ(with.pixels, p.px);

      // Without it, the data ends right after the last row.
      Recorder without(w);
      const Bytes rows = g.rows_only();
      ASSERT_EQ(ccitt_decode_to_sink(rows, w, h, without), rows.size());
      EXPECT_EQ(without.pixels, p.px);
    }
  }
}

TEST(CcittStrict, WhereDecodingStops) {
  const Pixels p = random_pixels(45, 40, 3, true);
  const G4 g = encode(p);
  const G4 first5 = encode(p, 5);
  // A row boundary on a byte boundary, so that data can end there.
  std::uint32_t k = 1;
  while (k < p.height && encode(p, k).row_bits % 8 != 0) ++k;
  ASSERT_LT(k, p.height);
  const Bytes first_k = encode(p, k).rows_only();
  const Bytes eofb = {0x00, 0x10, 0x01};
  auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    Bytes data;
    std::uint32_t rows;
    std::size_t consumed;
    std::uint32_t lines;
  };
  const Case cases[] = {
      {"end of block after the last row is read", g.full, 40, g.full.size(), 40},
      {"bytes after the end of block are not", cat(g.full, {0xFF, 0xFF}), 40, g.full.size(), 40},
      {"end of block after the last row with rows to spare", g.full, 100, g.full.size(), 40},
      {"data ending after the last row", g.rows_only(), 40, g.rows_only().size(), 40},
      {"bytes after the last row are not read", cat(g.rows_only(), {0xFF}), 40, g.rows_only().size(), 40},
      {"data ending at a row before the last", first_k, 40, first_k.size(), k},
      {"fewer rows asked for than coded", g.full, 5, (first5.row_bits + 7) / 8, 5},
      {"end of block before the last row", first5.full, 40, first5.full.size(), 5},
      {"no rows: nothing read", g.full, 0, 0, 0},
      {"no rows: a leading end of block is read", cat(eofb, g.full), 0, 3, 0},
      {"a leading end of block ends the data", cat(eofb, g.full), 40, 3, 0},
      {"no data", {}, 40, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder r(p.width);
    const auto got = ccitt_decode_to_sink(c.data, p.width, c.rows, r);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.consumed);
    EXPECT_EQ(r.lines, c.lines);
    EXPECT_EQ(r.pixels, first_rows(p, c.lines));
  }
}

// Builds fax data from code strings.
Bytes bits(std::string_view codes) {
  Bytes out;
  std::size_t n = 0;
  for (const char c : codes) {
    if (c == ' ') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<std::uint8_t>(0x80u >> (n % 8));
    ++n;
  }
  return out;
}

TEST(CcittStrict, RefusesDamagedLines) {
  // 8 columns. "1" (V0 under a white row) is one whole white line.
  struct Case {
    const char* what;
    std::string codes;
    std::uint32_t columns;
    CcittStrictError error;
    std::uint32_t lines;  // complete lines handed over before the fault
  };
  const Case cases[] = {
      {"data ends inside a line", "1 001 0111 10", 8, CcittStrictError::UnexpectedEnd, 1},
      {"code cut by the end of the data", "1 1 0000", 8, CcittStrictError::UnexpectedEnd, 2},
      {"fill bits where a line should start", "1 1 00000000 00000000", 8, CcittStrictError::InvalidCode, 2},
      {"invalid mode code", "1 0000000 1111", 8, CcittStrictError::InvalidCode, 1},
      {"extension code", "0000001 111 1111", 8, CcittStrictError::InvalidCode, 0},
      {"end of block inside a line", "001 0111 10 000000000001 000000000001", 8, CcittStrictError::InvalidCode, 0},
      {"vertical mode left of the line start", "001 00110101 10 1 010 1111", 8, CcittStrictError::InvalidCode, 1},
      {"vertical mode left of a0", "001 0111 11 1 1 0000010 1111", 8, CcittStrictError::InvalidCode, 1},
      {"vertical mode past the line end", "1 0000011 1111", 8, CcittStrictError::BadLineLength, 1},
      {"white run past the line end", "001 10100 11 1111", 8, CcittStrictError::RunOverflow, 0},
      {"black run past the line end", "001 0111 00011 1111", 8, CcittStrictError::RunOverflow, 0},
      {"make-up chain past the line end", "001 11011 11011 0111 0011", 100, CcittStrictError::RunOverflow, 0},
      {"invalid white code", "001 00000000 0000 1111", 8, CcittStrictError::InvalidCode, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder r(c.columns);
    const auto got = ccitt_decode_to_sink(bits(c.codes), c.columns, 10, r);
    ASSERT_FALSE(got.has_value()) << "consumed " << *got;
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(r.lines, c.lines);
  }
}

// Cutting coded data anywhere either fails or stops exactly at a row
// boundary, with the rows before it exact.
TEST(CcittStrict, CutDataDecodesWholeRowsOrFails) {
  const Pixels p = random_pixels(77, 30, 9, true);
  const G4 g = encode(p);
  std::uint32_t successes = 0;
  for (std::size_t cut = 0; cut < g.full.size(); ++cut) {
    const Bytes data(g.full.begin(), g.full.begin() + static_cast<std::ptrdiff_t>(cut));
    Recorder r(p.width);
    const auto got = ccitt_decode_to_sink(data, p.width, p.height, r);
    ASSERT_EQ(r.pixels, first_rows(p, r.lines)) << "cut at " << cut;
    if (got) {
      ++successes;
      // Only the last row's count, not the data's end, stops it earlier.
      EXPECT_EQ(*got, r.lines == p.height ? (g.row_bits + 7) / 8 : cut) << "cut at " << cut;
    }
  }
  EXPECT_GT(successes, 0u);
}

// How a line's runs reach the sink, as a call log: "c<colour>x<bytes>" for
// a chunk, "<colour>" for a pixel, "|" for the end of the line.
class CallLog final : public PixelSink {
 public:
  void push_pixel(unsigned colour) override { log += std::to_string(colour); }
  void push_pixel_chunk(unsigned colour, std::size_t n) override {
    log += " c" + std::to_string(colour) + "x" + std::to_string(n) + " ";
  }
  void next_line() override { log += "|"; }
  std::string log;
};

TEST(CcittStrict, LineEmission) {
  struct Case {
    std::vector<std::uint32_t> changes;
    std::uint32_t columns;
    const char* log;
  };
  const Case cases[] = {
      {{}, 20, " c0x2 0000|"},
      {{}, 16, " c0x2 |"},
      {{}, 5, "00000|"},
      {{0}, 13, " c1x1 11111|"},
      // 0xFF 0xFF 0x00 0x5A
      {{0, 16, 25, 26, 27, 29, 30, 31}, 32, " c1x2  c0x1 01011010|"},
      // a run from column 3 to 27: pixels to the boundary, two bytes, the rest
      {{3, 27}, 30, "00011111 c1x2 111000|"},
      {{7, 8}, 9, "000000010|"},
  };
  for (const Case& c : cases) {
    CallLog sink;
    emit_ccitt_line(sink, c.changes, c.columns);
    EXPECT_EQ(sink.log, c.log) << "columns " << c.columns;
  }
}

TEST(CcittStrict, ZeroColumnsDecodesNothing) {
  Recorder r(0);
  EXPECT_EQ(ccitt_decode_to_sink(Bytes{0xAA, 0xBB}, 0, 5, r), 0u);
  EXPECT_EQ(ccitt_decode_to_sink(Bytes{0x00, 0x10, 0x01, 0xAA}, 0, 5, r), 3u);
  EXPECT_EQ(r.lines, 0u);
}

}  // namespace
}  // namespace sarnitex::filters
