#include "filters/jbig2_encode.hpp"

#include <gtest/gtest.h>

#include <random>

#include "filters/jbig2_test_util.hpp"

namespace sarnitex::filters {
namespace {

using namespace jbig2_test;

Bytes encode_generic(const Image& img) {
  auto r = encode_jbig2_generic(img.rows, img.width, img.height);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : Bytes{};
}

TEST(Jbig2Segments, HeaderFieldsAndReferences) {
  Bytes out;
  const Jbig2Reference refs[] = {{0, true}, {2, false}, {5, true}};
  write_jbig2_segment(out, 1, 7, kJbig2ImmediateTextRegion, refs, false, Bytes{0xAA, 0xBB});
  EXPECT_EQ(out, (Bytes{0, 0, 0, 7, 0x07, 0x60 | 0x02 | 0x08, 0, 2, 5, 1, 0, 0, 0, 2, 0xAA, 0xBB}));
  out.clear();
  write_jbig2_segment(out, 0, 0, kJbig2SymbolDictionary, {}, true, Bytes{});
  EXPECT_EQ(out, (Bytes{0, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0}));
}

TEST(Jbig2Generic, OneBlackPixel) {
  Image img = white(1, 1);
  img.set_black(0, 0);
  const Bytes stream = encode_generic(img);
  const auto segments = parse_segments(stream);
  ASSERT_EQ(segments.size(), 2u);
  // Segment 0: an 11-byte header and 19 bytes of page information.
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 30),
            (Bytes{0, 0, 0, 0, 48, 0, 1, 0, 0, 0, 19, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
  const Segment& region = segments[1];
  EXPECT_EQ(region.number, 1u);
  EXPECT_EQ(region.type, 39);
  EXPECT_EQ(region.page, 1);
  EXPECT_FALSE(region.retain);
  EXPECT_TRUE(region.references.empty());
  ASSERT_GT(region.data.size(), 26u);
  EXPECT_EQ(
      Bytes(region.data.begin(), region.data.begin() + 26),
      (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE}));
  EXPECT_EQ(Bytes(region.data.end() - 2, region.data.end()), (Bytes{0xFF, 0xAC}));
}

TEST(Jbig2Generic, AllWhiteCodesOnlyTypicalRows) {
  // Only SLTP bits: 1 for the first row, 0 for the 999 others, all in one
  // context, so the code is a few bytes whatever the size.
  const Image img = white(2000, 1000);
  const Bytes stream = encode_generic(img);
  const auto segments = parse_segments(stream);
  ASSERT_EQ(segments.size(), 2u);
  const Bytes& data = segments[1].data;
  EXPECT_LT(data.size(), 26u + 16u);
  EXPECT_EQ(Bytes(data.end() - 2, data.end()), (Bytes{0xFF, 0xAC}));
}

TEST(Jbig2Generic, RefusesBadSizesAndShortData) {
  struct Case {
    std::uint32_t width, height;
    std::size_t bytes;
    FilterError expected;
  };
  const std::vector<Case> cases = {
      {65536, 1, 8192, FilterError::unsupported("JBIG2 encoding of 65536 × 1 samples")},
      {65535, 4097, 0, FilterError::unsupported("JBIG2 encoding of 65535 × 4097 samples")},
      {0, 5, 0, FilterError::unsupported("JBIG2 encoding of 0 × 5 samples")},
      {5, 0, 0, FilterError::unsupported("JBIG2 encoding of 5 × 0 samples")},
      {9, 3, 5, FilterError::corrupt("JBIG2Decode", "5 bytes for 3 rows of 9 samples")},
  };
  for (const auto& c : cases) {
    auto r = encode_jbig2_generic(Bytes(c.bytes, 0xFF), c.width, c.height);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.expected) << r.error().message();
  }
  // 2^28 pixels exactly pass the checks.
  EXPECT_TRUE(check_jbig2_image(Bytes(32768u / 8 * 8192, 0xFF), 32768, 8192).has_value());
}

TEST(Jbig2Generic, IgnoresPadBitsAndBytesAfterTheRows) {
  std::mt19937 rng(2);
  Image img = white(13, 9);
  for (std::uint32_t y = 0; y < 9; ++y)
    for (std::uint32_t x = 0; x < 13; ++x)
      if (rng() % 2) img.set_black(x, y);
  const Bytes exact = encode_generic(img);
  Bytes noisy = img.rows;
  for (std::size_t y = 0; y < 9; ++y) noisy[y * 2 + 1] |= 0x07;  // the three pad bits of each row
  noisy.push_back(0x00);
  EXPECT_EQ(*encode_jbig2_generic(noisy, 13, 9), exact);
}

TEST(Jbig2Generic, Jbig2decDecodesToTheRows) {
  if (!have_jbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  std::mt19937 rng(4);
  std::vector<std::pair<std::string, Image>> images;
  {
    Image img = white(1, 1);
    img.set_black(0, 0);
    images.emplace_back("one black pixel", img);
  }
  images.emplace_back("all white", white(77, 5));
  {
    // Even noise reaches every pixel context, the typical-prediction one
    // included; some rows repeat the row above, so SLTP changes often.
    Image img = white(403, 300);
    for (std::uint32_t y = 0; y < img.height; ++y) {
      if (y % 5 == 4) {
        std::copy_n(img.rows.begin() + (y - 1) * img.row_bytes(), img.row_bytes(),
                    img.rows.begin() + y * img.row_bytes());
        continue;
      }
      for (std::uint32_t x = 0; x < img.width; ++x)
        if (rng() % 2 == 0) img.set_black(x, y);
    }
    images.emplace_back("noise", img);
  }
  {
    std::vector<Jbig2ByteBitmap> alphabet;
    for (int i = 0; i < 20; ++i) alphabet.push_back(glyph(rng));
    Image img = text_page(301, 150, alphabet, rng, 0);
    for (std::uint32_t y = 40; y < 44; ++y) img.rows[y * img.row_bytes() + 3] = 0x00;  // repeated rows
    images.emplace_back("text with edges", img);
  }
  {
    // Pixels coded in the context that typical prediction also uses (the
    // pattern 0x9B25), between runs of typical rows.
    Image img = white(200, 60);
    for (std::uint32_t top = 0; top + 6 <= img.height; top += 6) {
      for (std::uint32_t x = 8; x + 4 < img.width; x += 12) {
        for (std::uint32_t dx : {x - 2, x + 1, x + 2}) img.set_black(dx, top);
        for (std::uint32_t dx : {x - 2, x - 1, x + 2}) img.set_black(dx, top + 1);
        for (std::uint32_t dx : {x - 3, x - 1, x}) img.set_black(dx, top + 2);
      }
      for (std::uint32_t y = top + 3; y < top + 6; ++y)
        std::copy_n(img.rows.begin() + (top + 2) * img.row_bytes(), img.row_bytes(),
                    img.rows.begin() + y * img.row_bytes());
    }
    images.emplace_back("typical-prediction context", img);
  }
  for (const auto& [name, img] : images) {
    std::string log;
    const auto decoded = jbig2dec(encode_generic(img), nullptr, &log);
    ASSERT_TRUE(decoded.has_value()) << name << ": " << log;
    EXPECT_EQ(decoded->width, img.width) << name;
    EXPECT_EQ(decoded->rows, img.rows) << name;
  }
}

}  // namespace
}  // namespace sarnitex::filters
