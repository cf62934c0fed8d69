#include "maldrin_jbig2/generic_region.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "filters/jbig2_encode.hpp"
#include "filters/jbig2_test_util.hpp"
#include "filters/mq.hpp"

namespace sarnitex::maldrin_jbig2 {
namespace {

using filters::Jbig2ByteBitmap;
using support::Bytes;

constexpr Jbig2Error kInvalidOperator{ErrorCategory::RegionError, 0};
constexpr Jbig2Error kInvalidDimension{ErrorCategory::RegionError, 1};
constexpr Jbig2Error kInvalidAdaptivePixel{ErrorCategory::TemplateError, 1};
constexpr Jbig2Error kTooLarge = Jbig2Error::limit(LimitCode::BitmapTooLarge);

// Test images: noise of a given density, or text-like blocks with repeated
// rows and blank bands (so typical prediction has rows to skip).
Jbig2ByteBitmap noise(std::uint32_t w, std::uint32_t h, unsigned per_mille, std::mt19937& rng) {
  Jbig2ByteBitmap b{w, h, std::vector<std::uint8_t>(std::size_t{w} * h)};
  for (auto& p : b.pixels) p = rng() % 1000 < per_mille ? 1 : 0;
  return b;
}

Jbig2ByteBitmap blocks(std::uint32_t w, std::uint32_t h, std::mt19937& rng) {
  Jbig2ByteBitmap b{w, h, std::vector<std::uint8_t>(std::size_t{w} * h)};
  for (std::uint32_t y = 2; y < h; ++y) {
    if (y % 9 >= 6) continue;  // blank band
    if (y % 9 == 3 || y % 9 == 4) {
      std::copy_n(b.pixels.begin() + std::size_t{y - 1} * w, w, b.pixels.begin() + std::size_t{y} * w);
      continue;
    }
    for (std::uint32_t x = 0; x < w; ++x) b.pixels[std::size_t{y} * w + x] = (x / 3 + y) % 5 < 2 || rng() % 17 == 0;
  }
  return b;
}

Jbig2ByteBitmap to_bytes(const Bitmap& b) {
  Jbig2ByteBitmap out{b.width(), b.height(), {}};
  for (std::uint32_t y = 0; y < b.height(); ++y)
    for (std::uint32_t x = 0; x < b.width(); ++x) out.pixels.push_back(static_cast<std::uint8_t>(b.get_pixel(x, y)));
  return out;
}

// The template pixels as drawn in the standard's figures, row by row from
// the top, each with its context bit; 'A' entries are adaptive pixels.
struct Pixel {
  int bit, dx, dy, adaptive;  // adaptive: 0 fixed, else A1..A4
};
const std::vector<Pixel> kReference[4] = {
    {{12, 1, -2, 0}, {13, 0, -2, 0}, {14, -1, -2, 0}, {11, 0, 0, 3}, {15, 0, 0, 4},
     {5, 2, -1, 0},  {6, 1, -1, 0},  {7, 0, -1, 0},   {8, -1, -1, 0}, {9, -2, -1, 0}, {4, 0, 0, 1}, {10, 0, 0, 2},
     {0, -1, 0, 0},  {1, -2, 0, 0},  {2, -3, 0, 0},   {3, -4, 0, 0}},
    {{9, 2, -2, 0}, {10, 1, -2, 0}, {11, 0, -2, 0}, {12, -1, -2, 0}, {4, 2, -1, 0}, {5, 1, -1, 0}, {6, 0, -1, 0},
     {7, -1, -1, 0}, {8, -2, -1, 0}, {3, 0, 0, 1}, {0, -1, 0, 0}, {1, -2, 0, 0}, {2, -3, 0, 0}},
    {{7, 1, -2, 0}, {8, 0, -2, 0}, {9, -1, -2, 0}, {3, 1, -1, 0}, {4, 0, -1, 0}, {5, -1, -1, 0}, {6, -2, -1, 0},
     {2, 0, 0, 1}, {0, -1, 0, 0}, {1, -2, 0, 0}},
    {{5, 1, -1, 0}, {6, 0, -1, 0}, {7, -1, -1, 0}, {8, -2, -1, 0}, {9, -3, -1, 0}, {4, 0, 0, 1}, {0, -1, 0, 0},
     {1, -2, 0, 0}, {2, -3, 0, 0}, {3, -4, 0, 0}},
};

unsigned ref_pixel(const Jbig2ByteBitmap& b, long x, long y) {
  if (x < 0 || y < 0 || x >= long{b.width} || y >= long{b.height}) return 0;
  return b.pixels[static_cast<std::size_t>(y) * b.width + static_cast<std::size_t>(x)];
}

// A test-only generic region coder over the project's MQ encoder, forming
// each context pixel by pixel; typical prediction as the standard describes.
Bytes encode(const Jbig2ByteBitmap& b, unsigned tmpl, bool tpgdon, const AdaptivePixels& at) {
  filters::MqEncoder enc;
  std::vector<filters::MqState> cx(std::size_t{1} << kGenericContextBits[tmpl], 0);
  unsigned ltp = 0;
  for (std::uint32_t y = 0; y < b.height; ++y) {
    if (tpgdon) {
      bool same = true;
      for (std::uint32_t x = 0; x < b.width && same; ++x) same = ref_pixel(b, x, y) == ref_pixel(b, x, long{y} - 1);
      enc.encode(cx[kTypicalPredictionContext[tmpl]], ltp ^ unsigned{same});
      ltp = same;
      if (same) continue;
    }
    for (std::uint32_t x = 0; x < b.width; ++x) {
      std::uint32_t context = 0;
      for (const Pixel& p : kReference[tmpl]) {
        const long dx = p.adaptive != 0 ? at[p.adaptive - 1].x : p.dx;
        const long dy = p.adaptive != 0 ? at[p.adaptive - 1].y : p.dy;
        context |= ref_pixel(b, long{x} + dx, long{y} + dy) << p.bit;
      }
      enc.encode(cx[context], ref_pixel(b, x, y));
    }
  }
  return enc.flush();
}

void put_u32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// Generic region segment data: region information, flags, the adaptive
// pixels the template reads, then `coded`.
Bytes segment(std::uint32_t w, std::uint32_t h, std::uint8_t flags, const std::vector<AdaptivePixel>& at,
              const Bytes& coded, std::uint8_t region_flags = 0) {
  Bytes out;
  for (std::uint32_t v : {w, h, 5u, 7u}) put_u32(out, v);
  out.push_back(region_flags);
  out.push_back(flags);
  for (const AdaptivePixel& p : at) {
    out.push_back(static_cast<std::uint8_t>(p.x));
    out.push_back(static_cast<std::uint8_t>(p.y));
  }
  out.insert(out.end(), coded.begin(), coded.end());
  return out;
}

std::expected<Jbig2ByteBitmap, Jbig2Error> decode(support::ByteView data, bool unknown_length = false) {
  auto params = parse_generic_region(data, unknown_length);
  if (!params) return std::unexpected(params.error());
  std::vector<Context> contexts;
  auto region = decode_generic_region(*params, contexts);
  if (!region) return std::unexpected(region.error());
  return to_bytes(region->bitmap);
}

TEST(Jbig2GenericRegion, DecodesWhatTheProjectsEncoderWrites) {
  std::mt19937 rng(5);
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {31, 3}, {32, 17}, {33, 40}, {200, 61}, {64, 1}};
  for (auto [w, h] : sizes) {
    for (const Jbig2ByteBitmap& image : {noise(w, h, 500, rng), noise(w, h, 40, rng), blocks(w, h, rng)}) {
      Bytes data;
      filters::write_generic_region_data(data, w, h, 3, 4, filters::encode_generic_region(image));
      auto params = parse_generic_region(data, false);
      ASSERT_TRUE(params);
      EXPECT_EQ(params->template_id, 0);
      EXPECT_TRUE(params->typical_prediction);
      EXPECT_EQ(params->adaptive_pixels, kNominalAdaptivePixels[0]);
      std::vector<Context> contexts;
      auto region = decode_generic_region(*params, contexts);
      ASSERT_TRUE(region);
      EXPECT_EQ(region->bitmap.x(), 3u);
      EXPECT_EQ(region->bitmap.y(), 4u);
      EXPECT_EQ(to_bytes(region->bitmap), image) << w << "x" << h;
    }
  }
}

TEST(Jbig2GenericRegion, EveryTemplateAndAdaptivePixelRoundTrips) {
  struct Case {
    unsigned tmpl;
    AdaptivePixels at;
  };
  const auto& nominal = kNominalAdaptivePixels;
  const Case cases[] = {
      {0, nominal[0]},
      {1, nominal[1]},
      {2, nominal[2]},
      {3, nominal[3]},
      // Nominal but for A4: the general path.
      {0, {{{3, -1}, {-3, -1}, {2, -2}, {-2, -1}}}},
      {0, {{{-1, 0}, {5, -3}, {-7, -1}, {0, -1}}}},
      {0, {{{127, -128}, {-128, -1}, {-128, 0}, {127, -1}}}},
      {1, {{{-4, 0}}}},
      {1, {{{-1, 0}}}},
      {2, {{{4, -2}}}},
      {2, {{{127, -128}}}},
      {3, {{{-5, -1}}}},
      {3, {{{1, -1}}}},
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    for (bool tp : {false, true}) {
      for (const Jbig2ByteBitmap& image : {noise(37, 23, 300, rng), noise(70, 9, 20, rng), blocks(65, 30, rng)}) {
        const std::size_t pairs = c.tmpl == 0 ? 4 : 1;
        const Bytes data = segment(image.width, image.height, static_cast<std::uint8_t>(c.tmpl << 1 | (tp ? 8 : 0)),
                                   {c.at.begin(), c.at.begin() + pairs}, encode(image, c.tmpl, tp, c.at));
        auto decoded = decode(data);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, image) << "template " << c.tmpl << " A1 (" << int{c.at[0].x} << ", " << int{c.at[0].y}
                                   << ") tp " << tp;
      }
    }
  }
}

TEST(Jbig2GenericRegion, TheTestCoderAgreesWithJbig2dec) {
  // The test coder shares its reading of the templates with the decoder;
  // jbig2dec checks that reading on a page holding one region at (5, 7).
  if (!filters::jbig2_test::have_jbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  const AdaptivePixels cases[] = {
      kNominalAdaptivePixels[0], {{{-2, 0}, {5, -3}, {-7, -1}, {0, -1}}}, kNominalAdaptivePixels[1], {{{-4, -2}}},
      kNominalAdaptivePixels[2], {{{4, -1}}}, kNominalAdaptivePixels[3], {{{-1, -3}}},
  };
  std::mt19937 rng(21);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const unsigned tmpl = static_cast<unsigned>(i / 2);
    const Jbig2ByteBitmap image = i % 2 == 0 ? blocks(75, 30, rng) : noise(75, 30, 250, rng);
    const Bytes data = segment(75, 30, static_cast<std::uint8_t>(tmpl << 1 | 8),
                               {cases[i].begin(), cases[i].begin() + (tmpl == 0 ? 4 : 1)},
                               encode(image, tmpl, true, cases[i]));
    Bytes page_info, stream;
    filters::write_page_info(page_info, 80, 37);
    filters::write_jbig2_segment(stream, 1, 0, filters::kJbig2PageInformation, {}, false, page_info);
    filters::write_jbig2_segment(stream, 1, 1, filters::kJbig2ImmediateLosslessGenericRegion, {}, false, data);
    std::string log;
    const auto page = filters::jbig2_test::jbig2dec(stream, nullptr, &log);
    ASSERT_TRUE(page) << log;
    Jbig2ByteBitmap seen{75, 30, {}};
    for (std::uint32_t y = 0; y < 30; ++y)
      for (std::uint32_t x = 0; x < 75; ++x) seen.pixels.push_back(page->black(x + 5, y + 7) ? 1 : 0);
    EXPECT_EQ(seen, image) << "case " << i;
    EXPECT_EQ(decode(data), image) << "case " << i;
  }
}

TEST(Jbig2GenericRegion, TypicalPredictionOnTheFirstRowsKeepsThemWhite) {
  // Rows 0-2 blank, rows 4-6 copies of row 3: SLTP of 1 on row 0 and row 4.
  Jbig2ByteBitmap image{40, 8, std::vector<std::uint8_t>(320)};
  for (std::uint32_t y = 3; y < 7; ++y)
    for (std::uint32_t x = 0; x < 40; x += 3) image.pixels[y * 40 + x] = 1;
  image.pixels[7 * 40 + 39] = 1;
  for (unsigned tmpl = 0; tmpl < 4; ++tmpl) {
    const AdaptivePixels& at = kNominalAdaptivePixels[tmpl];
    const Bytes data = segment(40, 8, static_cast<std::uint8_t>(tmpl << 1 | 8),
                               {at.begin(), at.begin() + (tmpl == 0 ? 4 : 1)}, encode(image, tmpl, true, at));
    auto decoded = decode(data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, image) << tmpl;
  }
}

TEST(Jbig2GenericRegion, ShortOrEmptyCodedDataStillDecodesEveryRow) {
  std::mt19937 rng(3);
  const Jbig2ByteBitmap image = noise(50, 20, 300, rng);
  const Bytes coded = encode(image, 1, true, kNominalAdaptivePixels[1]);
  for (std::size_t keep : {std::size_t{0}, std::size_t{1}, coded.size() / 2, coded.size() - 2}) {
    const Bytes data = segment(50, 20, 2 | 8, {{3, -1}}, Bytes(coded.begin(), coded.begin() + keep));
    auto decoded = decode(data);
    ASSERT_TRUE(decoded) << keep;
    EXPECT_EQ(decoded->width, 50u);
    EXPECT_EQ(decoded->height, 20u);
  }
  // Data ending early decodes as 1-bits: without typical prediction, the
  // same bitmap each time whatever follows the cut.
  const Bytes cut = segment(50, 20, 2, {{3, -1}}, {0x12, 0x34});
  const Bytes cut_with_marker = segment(50, 20, 2, {{3, -1}}, {0x12, 0x34, 0xFF, 0xAC, 0x56});
  EXPECT_EQ(decode(cut), decode(cut_with_marker));
}

TEST(Jbig2GenericRegion, ZeroWidthDecodesOnlyTheTypicalPredictionBits) {
  // The decoder is shared: after a 0-wide region of three rows the next
  // decision is the one coded after its three SLTP bits.
  for (unsigned next : {0u, 1u}) {
    filters::MqEncoder enc;
    std::vector<filters::MqState> cx(1024, 0);
    filters::MqState other = 0;
    for (unsigned bit : {1u, 0u, 1u}) enc.encode(cx[kTypicalPredictionContext[2]], bit);
    enc.encode(other, next);
    const Bytes coded = enc.flush();
    ArithmeticDecoder decoder(coded);
    std::vector<Context> contexts(1024, 0);
    Bitmap empty = *Bitmap::new_zeroed(0, 3);
    decode_generic_arithmetic(empty, decoder, contexts, 2, true, kNominalAdaptivePixels[2]);
    Context other_state = 0;
    EXPECT_EQ(decoder.decode(other_state), next);
  }
  // Height 0 decodes nothing.
  auto decoded = decode(segment(9, 0, 8, {{3, -1}, {-3, -1}, {2, -2}, {-2, -2}}, {}));
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->pixels.empty());
}

TEST(Jbig2GenericRegion, HeaderChecks) {
  const std::vector<AdaptivePixel> nominal0 = {{3, -1}, {-3, -1}, {2, -2}, {-2, -2}};
  struct Case {
    std::string name;
    Bytes data;
    std::optional<Jbig2Error> error;
  };
  const Case cases[] = {
      {"operator 4", segment(8, 2, 0, nominal0, {}, 4), std::nullopt},
      {"operator 5", segment(8, 2, 0, nominal0, {}, 5), kInvalidOperator},
      {"reserved region flag", segment(8, 2, 0, nominal0, {}, 0x10), kInvalidOperator},
      {"A1 (-1, 0)", segment(8, 2, 2, {{-1, 0}}, {}), std::nullopt},
      {"A1 (0, 0)", segment(8, 2, 2, {{0, 0}}, {}), kInvalidAdaptivePixel},
      {"A1 (1, 0)", segment(8, 2, 4, {{1, 0}}, {}), kInvalidAdaptivePixel},
      {"A1 (0, 1)", segment(8, 2, 6, {{0, 1}}, {}), kInvalidAdaptivePixel},
      {"A4 (0, 1)", segment(8, 2, 0, {{3, -1}, {-3, -1}, {2, -2}, {0, 1}}, {}), kInvalidAdaptivePixel},
      {"width 65536", segment(65536, 1, 0, nominal0, {}), kTooLarge},
      {"16384 x 16385", segment(16384, 16385, 0, nominal0, {}), kTooLarge},
  };
  for (const Case& c : cases) {
    auto decoded = decode(c.data);
    if (c.error) {
      ASSERT_FALSE(decoded) << c.name;
      EXPECT_EQ(decoded.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(decoded) << c.name;
    }
  }
  // Every cut inside the information field, flags or adaptive pixels.
  const Bytes whole = segment(8, 2, 0, nominal0, {});
  for (std::size_t n = 0; n < whole.size(); ++n) {
    auto params = parse_generic_region(support::ByteView(whole).first(n), false);
    ASSERT_FALSE(params) << n;
    EXPECT_EQ(params.error(), Jbig2Error::unexpected_end()) << n;
  }
}

TEST(Jbig2GenericRegion, FlagBitsThatChangeWhatIsRead) {
  // MMR: template bits ignored, no adaptive pixel bytes.
  const Bytes mmr_data = segment(8, 2, 1 | 6, {}, {0xAB});
  auto mmr = parse_generic_region(mmr_data, false);
  ASSERT_TRUE(mmr);
  EXPECT_TRUE(mmr->mmr);
  EXPECT_EQ(mmr->adaptive_pixels, AdaptivePixels{});
  EXPECT_EQ(mmr->data.size(), 1u);
  std::vector<Context> contexts;
  // 0xAB: a white row, then VL1 and V0 leave only the last pixel black.
  auto region = decode_generic_region(*mmr, contexts);
  ASSERT_TRUE(region);
  EXPECT_EQ(region->bitmap.word(0), 0u);
  EXPECT_EQ(region->bitmap.word(1), 0x01000000u);
  // Bit 4 with template 0: still eight adaptive pixel bytes, the rest coded data.
  auto extended = parse_generic_region(segment(8, 2, 0x10, {{3, -1}, {-3, -1}, {2, -2}, {-2, -2}}, {1, 2, 3}), false);
  ASSERT_TRUE(extended);
  EXPECT_EQ(extended->adaptive_pixels, kNominalAdaptivePixels[0]);
  EXPECT_EQ(extended->data.size(), 3u);
}

TEST(Jbig2GenericRegion, UnknownLengthTakesTheRowCountFromTheEnd) {
  std::mt19937 rng(9);
  const Jbig2ByteBitmap image = blocks(30, 12, rng);
  const Bytes coded = encode(image, 3, true, kNominalAdaptivePixels[3]);
  for (std::uint32_t declared : {12u, 40u, 11u}) {
    Bytes tail = coded;
    put_u32(tail, 12);
    const Bytes data = segment(30, declared, 6 | 8, {{2, -1}}, tail);
    auto params = parse_generic_region(data, true);
    if (declared < 12) {
      ASSERT_FALSE(params);
      EXPECT_EQ(params.error(), kInvalidDimension);
      continue;
    }
    ASSERT_TRUE(params);
    EXPECT_EQ(params->height, 12u);
    EXPECT_EQ(params->data.size(), coded.size());
    std::vector<Context> contexts;
    auto region = decode_generic_region(*params, contexts);
    ASSERT_TRUE(region);
    EXPECT_EQ(to_bytes(region->bitmap), image) << declared;
  }
  // A row count cut short by a marker inside the header.
  auto cut = parse_generic_region(segment(30, 12, 6, {{2, -1}}, {0xFF, 0xAC}), true);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), Jbig2Error::unexpected_end());
}

}  // namespace
}  // namespace sarnitex::maldrin_jbig2
