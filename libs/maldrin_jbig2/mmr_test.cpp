#include "maldrin_jbig2/mmr.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filters/ccitt_encode.hpp"
#include "filters/ccitt_test_util.hpp"
#include "maldrin_jbig2/generic_region.hpp"

namespace sarnitex::maldrin_jbig2 {
namespace {

using support::Bytes;
using filters::ccitt_test::encode;
using filters::ccitt_test::G4;
using filters::ccitt_test::Pixels;

const Jbig2Error kInvalidMmr = Jbig2Error::region(RegionCode::InvalidMmrData);


Pixels random_pixels(std::uint32_t w, std::uint32_t h, unsigned seed, bool runs) {
  Pixels p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h)};
  std::mt19937 rng(seed);
  for (auto& v : p.px) v = runs ? (rng() % 29 == 0 ? 1 : 0) : (rng() & 1);
  if (runs) {
    // Turn the scattered dots into runs that change colour at each dot.
    for (std::uint32_t y = 0; y < h; ++y) {
      std::uint8_t colour = 0;
      for (std::uint32_t x = 0; x < w; ++x) {
        auto& v = p.px[std::size_t{y} * w + x];
        colour ^= v;
        v = colour;
      }
    }
  }
  return p;
}



// The bitmap's pixels, after checking that the spare bits after each row
// are 0.
std::vector<std::uint8_t> pixels_of(const Bitmap& b) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < b.height(); ++y) {
    for (std::uint32_t x = 0; x < b.width(); ++x) out.push_back(static_cast<std::uint8_t>(b.get_pixel(x, y)));
    if (b.width() % 32 != 0) {
      const std::uint32_t last = b.word(std::size_t{y} * b.stride() + b.stride() - 1);
      EXPECT_EQ(last & (0xFFFFFFFFu >> (b.width() % 32)), 0u) << "spare bits of row " << y;
    }
  }
  return out;
}

// `p` with rows from `rows` on white.
std::vector<std::uint8_t> first_rows(const Pixels& p, std::uint32_t rows) {
  std::vector<std::uint8_t> out = p.px;
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(std::size_t{rows} * p.width), out.end(), 0);
  return out;
}

Bitmap zeroed(std::uint32_t w, std::uint32_t h) { return *Bitmap::new_zeroed(w, h); }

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

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Jbig2Mmr, DecodesWhatTheEncoderWasGiven) {
  for (const std::uint32_t w : {1u, 7u, 8u, 13u, 31u, 32u, 33u, 100u, 1000u}) {
    for (const bool runs : {false, true}) {
      const std::uint32_t h = 1 + (w * 5 + (runs ? 7 : 0)) % 37;
      SCOPED_TRACE("width " + std::to_string(w) + (runs ? " runs" : " noise"));
      const Pixels p = random_pixels(w, h, w * 2 + runs, runs);
      const G4 g = encode(p, h);

      Bitmap with = zeroed(w, h);
      ASSERT_EQ(decode_mmr(with, g.full), g.full.size());
      EXPECT_EQ(pixels_of(with), p.px);

      Bitmap without = zeroed(w, h);
      const Bytes rows = g.rows_only();
      ASSERT_EQ(decode_mmr(without, rows), rows.size());
      EXPECT_EQ(pixels_of(without), p.px);
    }
  }
}

TEST(Jbig2Mmr, WhereDecodingStops) {
  const Pixels p = random_pixels(13, 12, 5, true);
  const G4 g = encode(p, 12);
  const G4 first5 = encode(p, 5);
  struct Case {
    const char* what;
    Bytes data;
    std::size_t consumed;
    std::uint32_t rows;  // rows decoded; the others stay 0
  };
  const Case cases[] = {
      {"data ending right after the last row", g.rows_only(), g.rows_only().size(), 12},
      {"end of block after the last row is counted", g.full, g.full.size(), 12},
      {"bytes after the last row are not read", cat(g.rows_only(), {0xFF, 0xFF}), g.rows_only().size(), 12},
      {"end of block at row 5", cat(first5.full, {0xFF}), first5.full.size(), 5},
      {"end of block at row 0", {0x00, 0x10, 0x01, 0xFF}, 3, 0},
      {"no data", {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bitmap b = zeroed(13, 12);
    const auto got = decode_mmr(b, c.data);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.consumed);
    EXPECT_EQ(pixels_of(b), first_rows(p, c.rows));
  }

  // The end of the data at the start of a row: cut the coded rows where a row
  // boundary falls on a byte boundary.
  const Pixels tall = random_pixels(45, 40, 3, true);
  std::uint32_t k = 1;
  while (k < tall.height && encode(tall, k).row_bits % 8 != 0) ++k;
  ASSERT_LT(k, tall.height);
  const Bytes first_k = encode(tall, k).rows_only();
  Bitmap b = zeroed(45, 40);
  EXPECT_EQ(decode_mmr(b, first_k), first_k.size());
  EXPECT_EQ(pixels_of(b), first_rows(tall, k));
}

TEST(Jbig2Mmr, HeightZero) {
  Bitmap empty = zeroed(13, 0);
  EXPECT_EQ(decode_mmr(empty, Bytes{0xAA, 0xBB}), 0u);
  EXPECT_EQ(decode_mmr(empty, Bytes{0x00, 0x10, 0x01, 0xAA}), 3u);
  EXPECT_EQ(decode_mmr(empty, Bytes{}), 0u);
}

TEST(Jbig2Mmr, DamagedDataIsRefused) {
  // 8 columns; "1" (V0 under a white row) is a whole white row, "001 0111 10"
  // (white 2, black 3) leaves a row open at column 5.
  struct Case {
    const char* what;
    std::string codes;
    std::vector<std::uint8_t> row0;  // the first row as far as it is kept
  };
  const std::vector<std::uint8_t> white(8, 0);
  const std::vector<std::uint8_t> dots = {0, 0, 1, 1, 1, 0, 0, 0};
  const Case cases[] = {
      {"data ending in the middle of a row", "1 001 0111 10", white},
      {"runs ending before the width, then an end of block", "001 0111 10 000000000001 000000000001", white},
      {"invalid mode code", "001 0111 10 1 0000000 1111", dots},
      {"extension code", "0000001 111 1111", white},
      {"vertical mode past the width", "001 0111 10 1 1 1 0000011 1111", dots},
      {"black run past the width", "001 0111 00011 1111", white},
      {"fill bits where a row should start", "001 0111 10 1 00000000 0000000", dots},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bitmap b = zeroed(8, 4);
    const auto got = decode_mmr(b, bits(c.codes));
    ASSERT_FALSE(got) << "consumed " << *got;
    EXPECT_EQ(got.error(), kInvalidMmr);
    EXPECT_EQ(got.error().text(), "invalid MMR-encoded data");
    // Rows delivered before the fault stay.
    std::vector<std::uint8_t> want(8 * 4, 0);
    std::copy(c.row0.begin(), c.row0.end(), want.begin());
    EXPECT_EQ(pixels_of(b), want);
  }

  // Coded 16 wide, decoded 12 wide: the first black run does not fit.
  Pixels black{16, 3, std::vector<std::uint8_t>(48, 1)};
  Bitmap narrow = zeroed(12, 3);
  EXPECT_EQ(decode_mmr(narrow, encode(black, 3).full).error(), kInvalidMmr);
}

// Bitplanes coded one after the other: each starts where the one before
// stopped reading.
TEST(Jbig2Mmr, PlanesBackToBack) {
  const Pixels a = random_pixels(33, 9, 21, true);
  const Pixels b = random_pixels(33, 9, 22, false);
  const G4 ga = encode(a, 9);
  const G4 gb = encode(b, 9);
  for (const bool eofb : {true, false}) {
    SCOPED_TRACE(eofb ? "with end of block" : "without");
    const Bytes first = eofb ? ga.full : ga.rows_only();
    const Bytes data = cat(first, gb.full);
    Bitmap pa = zeroed(33, 9);
    const auto used = decode_mmr(pa, data);
    ASSERT_TRUE(used);
    EXPECT_EQ(*used, first.size());
    Bitmap pb = zeroed(33, 9);
    EXPECT_EQ(decode_mmr(pb, support::ByteView(data).subspan(*used)), gb.full.size());
    EXPECT_EQ(pixels_of(pa), a.px);
    EXPECT_EQ(pixels_of(pb), b.px);
  }
}

// A generic region segment: region information, flags with MMR set, data.
Bytes mmr_segment(std::uint32_t w, std::uint32_t h, const Bytes& data) {
  Bytes s;
  for (const std::uint32_t v : {w, h, 0u, 0u})
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<std::uint8_t>(v >> shift));
  s.push_back(0);  // combination operator OR
  s.push_back(1);  // MMR
  return cat(s, data);
}

TEST(Jbig2Mmr, GenericRegions) {
  const Pixels p = random_pixels(100, 20, 31, true);
  const G4 g = encode(p, 20);
  std::vector<Context> contexts;
  // Bytes after the coded rows do not matter to a region.
  for (const Bytes& data : {g.full, cat(g.full, {1, 2, 3}), g.rows_only()}) {
    const Bytes segment = mmr_segment(100, 20, data);
    const auto params = parse_generic_region(segment, false);
    ASSERT_TRUE(params);
    const auto region = decode_generic_region(*params, contexts);
    ASSERT_TRUE(region) << region.error().text();
    EXPECT_EQ(pixels_of(region->bitmap), p.px);
  }
  const Bytes segment = mmr_segment(100, 20, bits("001 0111 10"));
  const auto damaged = parse_generic_region(segment, false);
  ASSERT_TRUE(damaged);
  const auto region = decode_generic_region(*damaged, contexts);
  ASSERT_FALSE(region);
  EXPECT_EQ(region.error(), kInvalidMmr);
}

}  // namespace
}  // namespace sarnitex::maldrin_jbig2
