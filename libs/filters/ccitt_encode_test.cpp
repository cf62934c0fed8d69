#include "filters/ccitt_encode.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "filters/ccitt.hpp"
#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace sarnitex::filters {
namespace {

using support::Bytes;

// A 1-bit image as PDF rows: 1 white, 0 black, pad bits 0.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rows;
  std::size_t row_bytes() const { return (width + 7) / 8; }
  void set_black(std::uint32_t x, std::uint32_t y) {
    rows[y * row_bytes() + x / 8] &= static_cast<std::uint8_t>(~(0x80u >> (x % 8)));
  }
};

Image white(std::uint32_t w, std::uint32_t h) {
  Image img{w, h, {}};
  img.rows.assign(img.row_bytes() * h, 0xFF);
  if (w % 8 != 0)
    for (std::uint32_t y = 0; y < h; ++y)
      img.rows[y * img.row_bytes() + img.row_bytes() - 1] &= static_cast<std::uint8_t>(0xFF00u >> (w % 8));
  return img;
}

// Images that reach every coding mode: noise (vertical and pass modes),
// wide runs (horizontal mode with make-up codes, including repeated 2560
// codes), thin lines and edges at the first and last column.
std::vector<std::pair<std::string, Image>> sample_images() {
  std::vector<std::pair<std::string, Image>> v;
  std::mt19937 rng(3);
  for (std::uint32_t w : {1u, 7u, 8u, 9u, 63u, 64u, 65u, 200u}) {
    Image img = white(w, 23);
    for (std::uint32_t y = 0; y < img.height; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        if (rng() % 3 == 0) img.set_black(x, y);
    v.emplace_back("noise " + std::to_string(w), img);
  }
  {
    Image img = white(6000, 6);
    for (std::uint32_t x = 0; x < 6000; ++x) {
      if (x >= 2 && x < 5900) img.set_black(x, 1);
      if (x < 2561 || x > 5999 - 64) img.set_black(x, 2);
      if (x % 1000 < 3) img.set_black(x, 3);
      img.set_black(x, 4);
    }
    v.emplace_back("wide runs", img);
  }
  {
    Image img = white(120, 60);
    for (std::uint32_t y = 0; y < 60; ++y) {
      img.set_black(0, y);
      img.set_black(119, y);
      img.set_black((y * 2) % 120, y);                                       // a slanted line: vertical modes
      for (std::uint32_t x = 30; x < 30 + y % 17; ++x) img.set_black(x, y);  // growing bars: horizontal modes
      if (y % 7 == 0) img.set_black(90 + y % 5, y);                          // isolated dots: pass modes below them
    }
    v.emplace_back("shapes", img);
  }
  return v;
}

Bytes decode_g4(const Bytes& coded, std::uint32_t width, std::uint32_t height) {
  CcittDecoderSettings s;
  s.coding = CcittCoding::Group4;
  s.columns = width;
  s.rows = height;
  return ccitt_fax_decode(coded, s);
}

TEST(CcittG4Encode, RefusesBadSizesInOrder) {
  struct Case {
    std::uint32_t width, height;
    std::size_t bytes;
    FilterError expected;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, FilterError::unsupported("CCITT Group 4 encoding of rows 0 samples wide")},
      {32768, 1, 4096, FilterError::unsupported("CCITT Group 4 encoding of rows 32768 samples wide")},
      {8, 0, 0, FilterError::unsupported("CCITT Group 4 encoding of an image without rows")},
      {9, 3, 5, FilterError::corrupt("CCITTFaxDecode", "5 bytes for 3 rows of 9 samples")},
  };
  for (const auto& c : cases) {
    auto r = encode_ccitt_g4(Bytes(c.bytes, 0xFF), c.width, c.height);
    ASSERT_FALSE(r.has_value()) << c.width << " x " << c.height;
    EXPECT_EQ(r.error(), c.expected);
  }
  EXPECT_EQ(encode_ccitt_g4(Bytes(5, 0xFF), 9, 3).error().message(),
            "CCITTFaxDecode: corrupt data: 5 bytes for 3 rows of 9 samples");
}

TEST(CcittG4Encode, AllWhiteRowsAreOneV0EachThenTheEndOfBlock) {
  // Ten 1 bits (V0), then 000000000001 twice, filled with 0 bits.
  const Image img = white(100, 10);
  EXPECT_EQ(*encode_ccitt_g4(img.rows, 100, 10), (Bytes{0xFF, 0xC0, 0x04, 0x00, 0x40}));
  // One row: 1, EOL, EOL = 25 bits.
  EXPECT_EQ(*encode_ccitt_g4(white(32767, 1).rows, 32767, 1), (Bytes{0x80, 0x08, 0x00, 0x80}));
}

TEST(CcittG4Encode, DecodesBackToTheRows) {
  for (const auto& [name, img] : sample_images()) {
    auto coded = encode_ccitt_g4(img.rows, img.width, img.height);
    ASSERT_TRUE(coded.has_value()) << name;
    EXPECT_EQ(decode_g4(*coded, img.width, img.height), img.rows) << name;
    // The end-of-facsimile block closes the data: the last 24 code bits
    // before the fill are two EOLs.
    const Bytes& c = *coded;
    std::uint64_t tail = 0;
    for (std::size_t i = c.size() >= 5 ? c.size() - 5 : 0; i < c.size(); ++i) tail = (tail << 8) | c[i];
    while ((tail & 1) == 0) tail >>= 1;
    EXPECT_EQ(tail & 0xFFFFFF, 0x001001u) << name;
  }
}

TEST(CcittG4Encode, IgnoresPadBitsAndBytesAfterTheRows) {
  Image img = white(1, 4);
  img.set_black(0, 1);
  img.set_black(0, 2);
  const Bytes exact = *encode_ccitt_g4(img.rows, 1, 4);
  Bytes noisy = img.rows;
  for (auto& b : noisy) b = static_cast<std::uint8_t>((b & 0x80) | 0x2A);  // only the top bit is a sample
  noisy.push_back(0x00);
  noisy.push_back(0x12);
  EXPECT_EQ(*encode_ccitt_g4(noisy, 1, 4), exact);
  EXPECT_EQ(decode_g4(exact, 1, 4), (Bytes{0x80, 0x00, 0x00, 0x80}));
}

// Parses a binary PGM (P5) as written by pdftoppm: width, height, pixels.
struct Gray {
  std::uint32_t width = 0, height = 0;
  std::string pixels;
};
Gray parse_pgm(const std::string& file) {
  Gray g;
  std::size_t pos = 0;
  auto token = [&]() {
    while (pos < file.size() && std::isspace(static_cast<unsigned char>(file[pos]))) ++pos;
    const std::size_t start = pos;
    while (pos < file.size() && !std::isspace(static_cast<unsigned char>(file[pos]))) ++pos;
    return file.substr(start, pos - start);
  };
  if (token() != "P5") return g;
  g.width = static_cast<std::uint32_t>(std::stoul(token()));
  g.height = static_cast<std::uint32_t>(std::stoul(token()));
  token();  // maximum value
  g.pixels = file.substr(pos + 1);
  return g;
}

TEST(CcittG4Encode, PdftoppmRendersTheImage) {
  if (!testsupport::have_program("pdftoppm")) GTEST_SKIP() << "pdftoppm not installed";
  const auto samples = sample_images();
  // The shapes (120 x 60) and the wide runs (6000 x 6, make-up codes).
  for (const auto& [name, img] : {samples[samples.size() - 1], samples[samples.size() - 2]}) {
    SCOPED_TRACE(name);
    const Bytes coded = *encode_ccitt_g4(img.rows, img.width, img.height);
    const std::string w = std::to_string(img.width), h = std::to_string(img.height);
    testsupport::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
                      "] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>");
    pdf.stream(4, "", w + " 0 0 " + h + " 0 0 cm /Im0 Do\n");
    pdf.stream(5,
               "/Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
                   " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 "
                   "/Columns " +
                   w + " /Rows " + h + " >>",
               support::as_chars(coded));
    pdf.xref_table("/Root 1 0 R");
    testsupport::TempDir dir;
    testsupport::write_file(dir.file("g4.pdf"), pdf.str());
    const auto r = testsupport::run_process(
        {"pdftoppm", "-r", "288", "-gray", "-aa", "no", "-aaVector", "no", dir.file("g4.pdf"), dir.file("page")});
    ASSERT_EQ(r.status, 0) << r.err;
    const Gray page = parse_pgm(testsupport::read_file(dir.file("page-1.pgm")));
    // Four device pixels per sample; the centre of each 4 x 4 block is
    // compared, since the renderer may place image edges a pixel off.
    constexpr std::uint32_t kScale = 4;
    ASSERT_EQ(page.width, img.width * kScale);
    ASSERT_EQ(page.height, img.height * kScale);
    ASSERT_EQ(page.pixels.size(), std::size_t{page.width} * page.height);
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < img.height; ++y)
      for (std::uint32_t x = 0; x < img.width; ++x) {
        const bool white_sample = (img.rows[y * img.row_bytes() + x / 8] >> (7 - x % 8)) & 1;
        const std::size_t at = std::size_t{y * kScale + kScale / 2} * page.width + x * kScale + kScale / 2;
        const bool white_pixel = static_cast<unsigned char>(page.pixels[at]) >= 128;
        if (white_sample != white_pixel) ++wrong;
      }
    EXPECT_EQ(wrong, 0u);
  }
}

}  // namespace
}  // namespace sarnitex::filters
