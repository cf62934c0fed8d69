#include "filters/ccitt.hpp"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace sarnitex::filters {
namespace {

using support::Bytes;

// A 1-bit image, rows packed most significant bit first, 1 = black, pad bits 0.
struct Image {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes bits;

  std::size_t row_bytes() const { return (width + 7) / 8; }
  void set(std::uint32_t x, std::uint32_t y) {
    bits[y * row_bytes() + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
  }
};

Image blank(std::string name, std::uint32_t w, std::uint32_t h) {
  Image img{std::move(name), w, h, {}};
  img.bits.assign(img.row_bytes() * h, 0);
  return img;
}

Image solid_black(std::uint32_t w, std::uint32_t h) {
  Image img = blank("black", w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) img.set(x, y);
  return img;
}

Image noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
  Image img = blank("noise", w, h);
  std::mt19937 rng(seed);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      if (rng() & 1) img.set(x, y);
  return img;
}

// Glyph-like blocks: short strokes repeated over several rows with small
// shifts, which is what makes the vertical modes and pass mode appear.
Image text_like(std::uint32_t w, std::uint32_t h, unsigned seed) {
  Image img = blank("text", w, h);
  std::mt19937 rng(seed);
  for (int glyph = 0; glyph < static_cast<int>(w * h / 150) + 1; ++glyph) {
    const std::uint32_t x0 = rng() % w;
    const std::uint32_t y0 = rng() % h;
    const std::uint32_t gh = 3 + rng() % 12;
    std::uint32_t left = x0;
    std::uint32_t len = 1 + rng() % 9;
    for (std::uint32_t y = y0; y < std::min(h, y0 + gh); ++y) {
      for (std::uint32_t x = left; x < std::min(w, left + len); ++x) img.set(x, y);
      left = left + (rng() % 7) - 3 + w;  // shift by -3..3
      left %= w;
      len = std::max<std::uint32_t>(1, len + (rng() % 5) - 2);
    }
  }
  return img;
}

// Alternating runs of random lengths up to 6000, so every terminating and
// make-up code, the extended make-up codes and chains of them occur.
Image long_runs(std::uint32_t w, std::uint32_t h, unsigned seed) {
  Image img = blank("runs", w, h);
  std::mt19937 rng(seed);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint32_t x = 0;
    bool black = rng() & 1;
    while (x < w) {
      const std::uint32_t r = (rng() % 4 == 0) ? rng() % 6000 : rng() % 200;
      if (black)
        for (std::uint32_t i = x; i < std::min(w, x + r); ++i) img.set(i, y);
      x += r;
      black = !black;
    }
  }
  return img;
}

enum class Variant { G4, G3OneD, G3TwoD, G3OneDFill, G3TwoDFill };

const char* variant_name(Variant v) {
  switch (v) {
    case Variant::G4: return "G4";
    case Variant::G3OneD: return "G3-1D";
    case Variant::G3TwoD: return "G3-2D";
    case Variant::G3OneDFill: return "G3-1D-fill";
    case Variant::G3TwoDFill: return "G3-2D-fill";
  }
  return "?";
}

// Encodes with libtiff's fax coder (MinIsWhite, so a 1 bit is black, MSB
// first) into one strip and returns the strip's raw bytes.
Bytes encode(const Image& img, Variant v) {
  static int counter = 0;
  const std::string path =
      ::testing::TempDir() + "ccitt_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".tif";
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(tif, nullptr);
  if (tif == nullptr) return {};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, img.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, img.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, img.height);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, v == Variant::G4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3);
  switch (v) {
    case Variant::G4: break;
    case Variant::G3OneD: TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0); break;
    case Variant::G3TwoD: TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING); break;
    case Variant::G3OneDFill: TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_FILLBITS); break;
    case Variant::G3TwoDFill:
      TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS);
      break;
  }
  Bytes row(img.row_bytes());
  for (std::uint32_t y = 0; y < img.height; ++y) {
    std::copy_n(img.bits.begin() + static_cast<std::ptrdiff_t>(y * img.row_bytes()), img.row_bytes(), row.begin());
    EXPECT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
  }
  TIFFClose(tif);

  tif = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tif, nullptr);
  if (tif == nullptr) return {};
  const tmsize_t size = TIFFRawStripSize(tif, 0);
  Bytes raw(static_cast<std::size_t>(size > 0 ? size : 0));
  const tmsize_t got = TIFFReadRawStrip(tif, 0, raw.data(), size);
  TIFFClose(tif);
  std::remove(path.c_str());
  EXPECT_EQ(got, size);
  return raw;
}

CcittDecoderSettings settings_for(Variant v, const Image& img) {
  CcittDecoderSettings s;
  s.coding = v == Variant::G4                                         ? CcittCoding::Group4
             : (v == Variant::G3TwoD || v == Variant::G3TwoDFill) ? CcittCoding::Group3TwoD
                                                                      : CcittCoding::Group3OneD;
  s.k = s.coding == CcittCoding::Group3TwoD ? 4 : 0;
  s.columns = img.width;
  s.rows = img.height;
  s.end_of_line = v != Variant::G4;
  s.end_of_block = true;
  s.black_is_1 = true;
  return s;
}

// The image as the decoder writes it by default: black 0, white 1, pad 0.
Bytes black_as_0(const Image& img) {
  Bytes out = img.bits;
  const std::size_t rb = img.row_bytes();
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(~out[i]);
    if (i % rb == rb - 1 && img.width % 8 != 0) out[i] &= static_cast<std::uint8_t>(0xFF00u >> (img.width % 8));
  }
  return out;
}

// Index of the first differing row, for readable failures.
std::string first_bad_row(const Bytes& got, const Bytes& want, std::size_t row_bytes) {
  for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i)
    if (got[i] != want[i]) return "first difference in row " + std::to_string(i / row_bytes);
  return "sizes " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
}

std::vector<Image> test_images() {
  std::vector<Image> v;
  v.push_back(blank("white", 1728, 20));
  v.push_back(solid_black(1728, 20));
  v.push_back(blank("white", 1, 9));
  v.push_back(solid_black(1, 9));
  v.push_back(noise(1, 40, 1));
  v.push_back(noise(7, 60, 2));
  v.push_back(noise(9, 60, 3));
  v.push_back(solid_black(9, 5));
  v.push_back(noise(1728, 120, 4));
  v.push_back(noise(2000, 60, 5));
  v.push_back(text_like(1728, 300, 6));
  v.push_back(text_like(2000, 200, 7));
  v.push_back(text_like(61, 500, 8));
  v.push_back(long_runs(9000, 80, 9));
  v.push_back(long_runs(2561, 80, 10));
  return v;
}

constexpr Variant kVariants[] = {Variant::G4, Variant::G3OneD, Variant::G3TwoD, Variant::G3OneDFill,
                                 Variant::G3TwoDFill};

TEST(CcittDecode, RoundTripsLibtiffEncodings) {
  for (const Image& img : test_images()) {
    for (Variant v : kVariants) {
      SCOPED_TRACE(img.name + " " + std::to_string(img.width) + "x" + std::to_string(img.height) + " " +
                   variant_name(v));
      const Bytes raw = encode(img, v);
      CcittDecoderSettings s = settings_for(v, img);

      Bytes got = ccitt_fax_decode(raw, s);
      ASSERT_EQ(got, img.bits) << first_bad_row(got, img.bits, img.row_bytes());

      s.black_is_1 = false;
      got = ccitt_fax_decode(raw, s);
      const Bytes want = black_as_0(img);
      ASSERT_EQ(got, want) << first_bad_row(got, want, img.row_bytes());

      // More rows asked for than coded: the end of block or of the data ends it.
      s.black_is_1 = true;
      s.rows = img.height + 100;
      EXPECT_EQ(ccitt_fax_decode(raw, s), img.bits);
      s.end_of_block = false;
      EXPECT_EQ(ccitt_fax_decode(raw, s), img.bits);

      // Fewer rows asked for: exactly those.
      s.rows = img.height / 2 + 1;
      got = ccitt_fax_decode(raw, s);
      EXPECT_EQ(got, Bytes(img.bits.begin(), img.bits.begin() + static_cast<std::ptrdiff_t>(s.rows * img.row_bytes())));
    }
  }
}

// The end-of-line codes of this data carry their fill bits in front, so the
// same data must decode whether or not rows are declared byte-aligned.
TEST(CcittDecode, FillBitsWithByteAlignedRows) {
  for (const Image& img : {text_like(1728, 100, 11), noise(9, 30, 12)}) {
    for (Variant v : {Variant::G3OneDFill, Variant::G3TwoDFill}) {
      SCOPED_TRACE(std::string(variant_name(v)) + " " + std::to_string(img.width));
      const Bytes raw = encode(img, v);
      CcittDecoderSettings s = settings_for(v, img);
      s.byte_align = true;
      EXPECT_EQ(ccitt_fax_decode(raw, s), img.bits);
    }
  }
}

// Builds hand-made fax data from code strings.
class BitWriter {
 public:
  BitWriter& put(std::string_view codes) {
    for (char c : codes) {
      if (c == ' ') continue;
      if (bit_ % 8 == 0) bytes_.push_back(0);
      if (c == '1') bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (bit_ % 8));
      ++bit_;
    }
    return *this;
  }
  BitWriter& align() {
    bit_ = (bit_ + 7) / 8 * 8;
    return *this;
  }
  Bytes bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::size_t bit_ = 0;
};

constexpr std::string_view kEol = "000000000001";

CcittDecoderSettings g4(std::uint32_t columns, std::uint32_t rows) {
  CcittDecoderSettings s;
  s.coding = CcittCoding::Group4;
  s.columns = columns;
  s.rows = rows;
  return s;
}

TEST(CcittDecode, HandMadeGroup4Vector) {
  // 8 columns (B = black):
  //   ..BBB...  horizontal (white 2, black 3), V0
  //   ...BBBB.  VR1, VR2, V0
  //   ........  pass, V0
  //   BBBB....  horizontal (white 0, black 4), V0
  //   BB......  V0, VL2, V0
  //   then EOFB and bytes that must not be read as rows.
  BitWriter w;
  w.put("001 0111 10").put("1");
  w.put("011 000011 1");
  w.put("0001 1");
  w.put("001 00110101 011 1");
  w.put("1 000010 1");
  w.put(kEol).put(kEol).align().put("11111111 11111111");
  const Bytes data = w.bytes();

  const Bytes want = {0b11000111, 0b11100001, 0b11111111, 0b00001111, 0b00111111};
  EXPECT_EQ(ccitt_fax_decode(data, g4(8, 100)), want);

  CcittDecoderSettings s = g4(8, 100);
  s.black_is_1 = true;
  Bytes inverted = want;
  for (auto& b : inverted) b = static_cast<std::uint8_t>(~b);
  EXPECT_EQ(ccitt_fax_decode(data, s), inverted);

  // 5 columns, pad bits 0: row 1 ends with its horizontal mode, row 2's VR3
  // lands past the end and is clamped, row 3's pass mode reaches the end.
  BitWriter narrow;
  narrow.put("001 0111 10").put("011 0000011").put("0001").put("1").put(kEol).put(kEol);
  EXPECT_EQ(ccitt_fax_decode(narrow.bytes(), g4(5, 10)),
            (Bytes{0b11000000, 0b11100000, 0b11111000, 0b11111000}));

  // A white run of length 0 inside a row joins the black runs around it, so
  // the next row sees one changing element at 7, not three (5, 5, 7).
  BitWriter zero;
  zero.put("001 0111 10").put("001 00110101 11").put("1");
  zero.put("1 1 1").put(kEol).put(kEol);
  EXPECT_EQ(ccitt_fax_decode(zero.bytes(), g4(8, 10)), (Bytes{0b11000001, 0b11000001}));
}

TEST(CcittDecode, ByteAlignedRows) {
  // Group 4, every row starting on a byte boundary.
  BitWriter w4;
  w4.put("001 0111 10 1").align().put("011 000011 1").align().put(kEol).put(kEol);
  CcittDecoderSettings s = g4(8, 10);
  s.byte_align = true;
  EXPECT_EQ(ccitt_fax_decode(w4.bytes(), s), (Bytes{0b11000111, 0b11100001}));

  // Group 3 one-dimensional without end-of-line codes, 16 columns.
  BitWriter w3;
  w3.put("101010").align().put("1000 0000100 1000").align().put("0111 11 1011 000101");
  CcittDecoderSettings s3;
  s3.coding = CcittCoding::Group3OneD;
  s3.columns = 16;
  s3.rows = 3;
  s3.byte_align = true;
  EXPECT_EQ(ccitt_fax_decode(w3.bytes(), s3), (Bytes{0xFF, 0xFF, 0b11100000, 0b00000111, 0b11001111, 0b00000000}));

  // Group 3 two-dimensional without end-of-line codes: tag bit, then the row.
  BitWriter w2;
  w2.put("1 1000 0000100 1000").align().put("0 010 1 011").align().put("0 1 1 1");
  s3.coding = CcittCoding::Group3TwoD;
  s3.k = 2;
  EXPECT_EQ(ccitt_fax_decode(w2.bytes(), s3),
            (Bytes{0b11100000, 0b00000111, 0b11000000, 0b00000111, 0b11000000, 0b00000111}));
}

TEST(CcittDecode, ReturnToControlEndsGroup3Data) {
  const Image img = text_like(100, 40, 13);
  for (Variant v : {Variant::G3OneD, Variant::G3TwoD}) {
    SCOPED_TRACE(variant_name(v));
    const bool two_d = v == Variant::G3TwoD;
    Bytes raw = encode(img, v);
    BitWriter rtc;
    for (int i = 0; i < 6; ++i) rtc.put(kEol).put(two_d ? "1" : "");
    rtc.align().put("10101010 10101010 10101010");
    const Bytes tail = rtc.bytes();
    raw.insert(raw.end(), tail.begin(), tail.end());

    CcittDecoderSettings s = settings_for(v, img);
    s.rows = img.height + 50;
    EXPECT_EQ(ccitt_fax_decode(raw, s), img.bits);
  }
}

TEST(CcittDecode, FaultsKeepTheRowsBefore) {
  struct Case {
    const char* what;
    CcittCoding coding;
    std::uint32_t columns;
    std::string codes;
    Bytes want;
  };
  const Case cases[] = {
      {"white run longer than the row", CcittCoding::Group3OneD, 8, "101010", {}},
      {"second row too long", CcittCoding::Group3OneD, 8, "10011 10100", {0xFF}},
      {"make-up chain past the row", CcittCoding::Group3OneD, 100, "11011 11011 0111", {}},
      {"black run past the row", CcittCoding::Group3OneD, 8, "0111 000101", {0xFF}},
      {"invalid white code", CcittCoding::Group3OneD, 8, "10011 000000001 0", {0xFF}},
      {"end of line inside a row", CcittCoding::Group3OneD, 8, "1000 000000000001", {0xFF}},
      {"horizontal run past the row", CcittCoding::Group4, 8, "001 1011 0011", {}},
      {"vertical left of the row start", CcittCoding::Group4, 8, "001 0111 10 1 0000010", {0b11000111}},
      {"extension code", CcittCoding::Group4, 8, "1 0000001111", {0xFF}},
      {"invalid mode code", CcittCoding::Group4, 8, "00000000 1", {}},
      // Partly decoded rows are kept, white from the last decoded position.
      {"partial row after horizontal", CcittCoding::Group4, 16, "001 1000 11 00000000 1",
       {0b11100111, 0xFF}},
      {"partial row with black open", CcittCoding::Group4, 8, "001 1000 11 1 011 00000000 1",
       {0b11100111, 0xFF}},
      {"vertical right past the row end is clamped", CcittCoding::Group4, 8, "0000011 1", {0xFF, 0xFF}},
      {"code cut by the end of the data", CcittCoding::Group4, 16, "11111 001 0111 0001", Bytes(10, 0xFF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BitWriter w;
    w.put(c.codes);
    CcittDecoderSettings s;
    s.coding = c.coding;
    s.columns = c.columns;
    s.rows = 10;
    s.end_of_block = true;
    EXPECT_EQ(ccitt_fax_decode(w.bytes(), s), c.want);
  }
}

TEST(CcittDecode, TruncatedDataKeepsCompletedRows) {
  const Image img = text_like(300, 80, 14);
  for (Variant v : {Variant::G4, Variant::G3OneD, Variant::G3TwoDFill}) {
    SCOPED_TRACE(variant_name(v));
    const Bytes raw = encode(img, v);
    const CcittDecoderSettings s = settings_for(v, img);
    const std::size_t rb = img.row_bytes();
    std::size_t previous_rows = 0;
    for (std::size_t cut = 0; cut < raw.size(); cut += 7) {
      const Bytes got = ccitt_fax_decode(Bytes(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(cut)), s);
      ASSERT_EQ(got.size() % rb, 0u);
      const std::size_t rows = got.size() / rb;
      ASSERT_LE(rows, img.height) << "cut at " << cut;
      ASSERT_GE(rows + 1, previous_rows);
      previous_rows = rows;
      // Every row but a partly decoded last one is exact.
      if (rows > 1) {
        const std::size_t complete = (rows - 1) * rb;
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(complete), img.bits.begin()))
            << "cut at " << cut;
      }
    }
    EXPECT_GT(previous_rows, img.height / 2);
  }
}

TEST(CcittDecode, GarbageAndEmptyInput) {
  std::mt19937 rng(15);
  const CcittCoding codings[] = {CcittCoding::Group4, CcittCoding::Group3OneD, CcittCoding::Group3TwoD};
  for (int round = 0; round < 300; ++round) {
    Bytes data(rng() % 600);
    const bool sparse = round % 3 == 0;  // mostly 0 bits: long fill and end-of-line runs
    for (auto& b : data) b = static_cast<std::uint8_t>(sparse ? ((rng() % 8 == 0) ? 1u << (rng() % 8) : 0) : rng());
    CcittDecoderSettings s;
    s.coding = codings[round % 3];
    s.k = rng() % 5;
    s.columns = 1 + rng() % 3000;
    s.rows = 1 + rng() % 5000;
    s.end_of_line = rng() & 1;
    s.end_of_block = rng() & 1;
    s.black_is_1 = rng() & 1;
    s.byte_align = rng() & 1;
    const Bytes got = ccitt_fax_decode(data, s);
    const std::size_t rb = (s.columns + 7) / 8;
    ASSERT_EQ(got.size() % rb, 0u);
    ASSERT_LE(got.size() / rb, s.rows);
    if (s.columns % 8 != 0) {
      for (std::size_t i = rb - 1; i < got.size(); i += rb) {
        ASSERT_EQ(got[i] & (0xFFu >> (s.columns % 8)), 0u) << "pad bits must be 0";
      }
    }
  }

  const Bytes some = {0x12, 0x34, 0x56};
  CcittDecoderSettings s = g4(8, 0);
  EXPECT_TRUE(ccitt_fax_decode(some, s).empty()) << "zero rows";
  s.rows = 5;
  EXPECT_TRUE(ccitt_fax_decode({}, s).empty()) << "no data";
  EXPECT_TRUE(ccitt_fax_decode(Bytes(100, 0), s).empty()) << "only 0 bits";
  s.columns = 0;
  EXPECT_TRUE(ccitt_fax_decode(some, s).empty()) << "zero columns";
}

}  // namespace
}  // namespace sarnitex::filters
