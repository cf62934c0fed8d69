#include "maldrin_syntax/image.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <jpeglib.h>
}

#include "filters/ccitt_encode.hpp"
#include "filters/jbig2.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/test_support.hpp"
#include "testsupport/process.hpp"

namespace sarnitex::maldrin_syntax {
namespace {

using support::Bytes;
using support::ByteView;

// ---------------------------------------------------------------- CCITT

TEST(CcittFilter, GroupFourAndBounds) {
  // 16 x 20 pixels: a black bar in the left half of every row.
  const std::uint32_t w = 16, h = 20;
  Bytes rows(2 * h);
  for (std::uint32_t r = 0; r < h; ++r) {
    rows[2 * r] = 0x00;  // PDF samples: 0 is black
    rows[2 * r + 1] = 0xFF;
  }
  auto g4 = filters::encode_ccitt_g4(rows, w, h);
  ASSERT_TRUE(g4);
  testing::TestDoc t;
  t.object(1, "<< /K -1 /Columns 16 >>");
  t.object(2, "<< /K -1 /Columns 0 >>");
  t.object(3, "<< /K -1 /Columns 2000000 >>");
  SyntaxDocument doc = t.build();
  auto params = [&](std::uint32_t n) { return resolve_object<SyntaxDict>(doc.context(), {n, 0}).value(); };
  ImageDecodeParams image;
  image.height = h;
  image.one_bit_output = true;
  auto packed = maldrin_ccitt_filter(*g4, params(1), image, kFilterOutputLimit);
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->bytes, rows);
  EXPECT_EQ(packed->info.bits_per_component, 1);
  EXPECT_EQ(packed->info.width, 16u);
  image.one_bit_output = false;
  auto bytes = maldrin_ccitt_filter(*g4, params(1), image, kFilterOutputLimit);
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->bytes.size(), 16u * 20u);
  EXPECT_EQ(bytes->bytes[0], 0x00);
  EXPECT_EQ(bytes->bytes[15], 0xFF);
  EXPECT_FALSE(maldrin_ccitt_filter(*g4, params(2), image, kFilterOutputLimit));
  EXPECT_FALSE(maldrin_ccitt_filter(*g4, params(3), image, kFilterOutputLimit));
  // Data that breaks off keeps the rows decoded before the break; nothing
  // at all is a failure.
  auto cut = maldrin_ccitt_filter(ByteView(*g4).first(g4->size() / 2), params(1), image, kFilterOutputLimit);
  ASSERT_TRUE(cut);
  EXPECT_GT(cut->bytes.size(), 0u);
  EXPECT_LT(cut->bytes.size(), 16u * 20u);
  EXPECT_FALSE(maldrin_ccitt_filter({}, params(1), image, kFilterOutputLimit));
}

// ---------------------------------------------------------------- DCT

// A JPEG of `width` x `height` pixels given in `in_space`, written in
// `jpeg_space`.
Bytes write_jpeg(std::uint32_t width, std::uint32_t height, int components, J_COLOR_SPACE in_space,
                 J_COLOR_SPACE jpeg_space, const Bytes& pixels) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = components;
  c.in_color_space = in_space;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, jpeg_space);
  jpeg_set_quality(&c, 100, TRUE);
  for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + std::size_t{c.next_scanline} * width * components);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&c);
  std::free(buffer);
  return out;
}

bool close(const Bytes& a, const Bytes& b, int tolerance) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
  return true;
}

TEST(DctFilter, ColourSpacesAndFrameRepair) {
  const std::uint32_t w = 16, h = 16;
  auto flat = [&](std::initializer_list<std::uint8_t> pixel) {
    Bytes out;
    for (std::uint32_t i = 0; i < w * h; ++i) out.insert(out.end(), pixel);
    return out;
  };
  const SyntaxDict none;
  struct Case {
    const char* what;
    int components;
    J_COLOR_SPACE in, jpeg;
    Bytes pixels;
    DecodedColor::Kind kind;
    Bytes expected;
  } cases[] = {
      {"gray", 1, JCS_GRAYSCALE, JCS_GRAYSCALE, flat({90}), DecodedColor::Gray, flat({90})},
      {"rgb", 3, JCS_RGB, JCS_YCbCr, flat({200, 40, 10}), DecodedColor::Rgb, flat({200, 40, 10})},
      {"cmyk", 4, JCS_CMYK, JCS_CMYK, flat({10, 20, 30, 40}), DecodedColor::Cmyk, flat({10, 20, 30, 40})},
      // YCCK written from CMYK: delivered as CMYK after the conversion.
      {"ycck", 4, JCS_CMYK, JCS_YCCK, flat({10, 20, 30, 40}), DecodedColor::Cmyk, flat({10, 20, 30, 40})},
  };
  for (const auto& c : cases) {
    const Bytes jpeg = write_jpeg(w, h, c.components, c.in, c.jpeg, c.pixels);
    auto out = maldrin_dct_filter(jpeg, none, ImageDecodeParams{}, kFilterOutputLimit);
    ASSERT_TRUE(out) << c.what;
    EXPECT_EQ(out->info.color->kind, c.kind) << c.what;
    EXPECT_EQ(out->info.width, w);
    EXPECT_TRUE(close(out->bytes, c.expected, 3)) << c.what;
  }

  // A frame header that claims 10000 x 10000 in a 16 x 16 image.
  Bytes jpeg = write_jpeg(w, h, 1, JCS_GRAYSCALE, JCS_GRAYSCALE, flat({90}));
  for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = jpeg[i + 7] = 10000 >> 8;
      jpeg[i + 6] = jpeg[i + 8] = 10000 & 0xFF;
      break;
    }
  }
  ImageDecodeParams image;
  image.width = w;
  image.height = h;
  auto repaired = maldrin_dct_filter(jpeg, none, image, kFilterOutputLimit);
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->info.width, w);
  EXPECT_EQ(repaired->info.height, h);
  // Refused: a caller width beyond 65,535, and samples beyond the limit.
  image.width = 70000;
  EXPECT_FALSE(maldrin_dct_filter(jpeg, none, image, kFilterOutputLimit));
  EXPECT_FALSE(maldrin_dct_filter(jpeg, none, ImageDecodeParams{}, 1 << 20));  // 10000 x 10000 samples
  EXPECT_FALSE(maldrin_dct_filter(Bytes{0xFF}, none, ImageDecodeParams{}, kFilterOutputLimit));
}

// ---------------------------------------------------------------- JPX

Bytes read_all(const std::string& path) { return support::to_bytes(testsupport::read_file(path)); }

TEST(JpxFilter, DecodesAndRepairsTheColourSpecification) {
  if (!testsupport::have_program("opj_compress")) GTEST_SKIP() << "opj_compress is not installed";
  testsupport::TempDir dir;
  Bytes pixels;
  for (int i = 0; i < 16 * 16; ++i) {
    pixels.push_back(static_cast<std::uint8_t>(i));
    pixels.push_back(static_cast<std::uint8_t>(255 - i));
    pixels.push_back(static_cast<std::uint8_t>(i * 7));
  }
  testsupport::write_file(dir.file("in.ppm"), "P6\n16 16\n255\n" + std::string(support::as_chars(pixels)));
  auto r = testsupport::run_process({"opj_compress", "-i", dir.file("in.ppm"), "-o", dir.file("out.jp2"), "-n", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes jp2 = read_all(dir.file("out.jp2"));
  const SyntaxDict none;
  auto out = maldrin_jpx_filter(jp2, none, ImageDecodeParams{}, kFilterOutputLimit);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->info.color, (DecodedColor{DecodedColor::Rgb, 0}));
  EXPECT_EQ(out->bytes, pixels);  // lossless
  EXPECT_EQ(out->info.bits_per_component, 8);

  // A caller's 4 bits per component: packed 4-bit samples.
  ImageDecodeParams four;
  four.bits_per_component = 4;
  auto packed = maldrin_jpx_filter(jp2, none, four, kFilterOutputLimit);
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->bytes.size(), 16u * 16u * 3u / 2u);
  EXPECT_EQ(packed->bytes[0] >> 4, (pixels[0] * 15 + 127) / 255);

  // An enumerated colour space the decoder does not know.
  for (std::size_t i = 0; i + 11 < jp2.size(); ++i) {
    if (std::string_view(reinterpret_cast<const char*>(jp2.data() + i), 4) == "colr" && jp2[i + 4] == 1) {
      jp2[i + 10] = 19;
      break;
    }
  }
  auto nineteen = maldrin_jpx_filter(jp2, none, ImageDecodeParams{}, kFilterOutputLimit);
  ASSERT_TRUE(nineteen);
  EXPECT_EQ(nineteen->bytes, pixels);
  EXPECT_EQ(nineteen->info.color, (DecodedColor{DecodedColor::Rgb, 0}));
  EXPECT_FALSE(maldrin_jpx_filter(ByteView(jp2).first(60), none, ImageDecodeParams{}, kFilterOutputLimit));
  EXPECT_FALSE(maldrin_jpx_filter(read_all(dir.file("out.jp2")), none, ImageDecodeParams{}, 100));
}

TEST(RescaleSamples, PacksMostSignificantBitFirst) {
  EXPECT_EQ(maldrin_rescale_samples(Bytes{0, 255, 128, 64}, 1, 1, 4, 1), (Bytes{0x60}));
  EXPECT_EQ(maldrin_rescale_samples(Bytes{0, 255, 17}, 4, 3, 1, 1), (Bytes{0x0F, 0x10}));
  EXPECT_EQ(maldrin_rescale_samples(Bytes{255}, 16, 1, 1, 1), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(maldrin_rescale_samples(Bytes{1, 2, 3}, 8, 1, 2, 2), (Bytes{1, 2}));  // whole rows only
  EXPECT_FALSE(maldrin_rescale_samples(Bytes{1}, 0, 1, 1, 1));
  EXPECT_FALSE(maldrin_rescale_samples(Bytes{1}, 33, 1, 1, 1));
  EXPECT_FALSE(maldrin_rescale_samples(Bytes{1}, 8, 0, 1, 1));
}

// ---------------------------------------------------------------- JBIG2

// A decoder that makes a 40 x 2 page whose left half is black and charges
// a fixed amount of work.
class FakeJbig2 final : public filters::Jbig2Decoder {
 public:
  mutable std::optional<std::size_t> globals_seen;
  std::uint64_t work = 100;
  std::optional<filters::Jbig2Error> parse_error;

  std::expected<filters::Jbig2Parsed, filters::Jbig2Error> parse(ByteView, std::optional<ByteView> globals) const override {
    globals_seen = globals ? std::optional<std::size_t>(globals->size()) : std::nullopt;
    if (parse_error) return std::unexpected(*parse_error);
    filters::Jbig2Parsed p;
    p.segment_count = 3;
    p.width = 40;
    p.height = 2;
    return p;
  }
  std::expected<void, filters::Jbig2Error> decode_to_sink(const filters::Jbig2Parsed& p, filters::PixelSink& sink,
                                                          std::uint64_t& budget) const override {
    const std::uint64_t cost = std::uint64_t{p.height} * (p.width + 4) + p.segment_count;
    return filters::decode_with_grant(cost, budget, [&](std::uint64_t& grant) -> std::expected<void, filters::Jbig2Error> {
      if (grant < work) {
        grant = 0;
        return std::unexpected(filters::Jbig2Error::too_much_work());
      }
      grant -= work;
      const std::uint32_t row[2] = {0xFFFFFFFFu, 0};
      sink.push_row(row, 40);
      sink.push_row(row, 40);
      return {};
    });
  }
};

TEST(Jbig2Filter, BudgetsRefusalsAndOutput) {
  auto fake = std::make_shared<FakeJbig2>();
  auto previous = filters::set_jbig2_decoder(fake);
  testing::TestDoc t;
  t.object(1, "<< /JBIG2Globals 2 0 R >>");
  t.object(2, "<< /Length 4 >>\nstream\nglob\nendstream");
  t.object(3, "<< /JBIG2Globals 4 0 R >>");
  t.object(4, "<< /Length 4 /Filter /JBIG2Decode >>\nstream\nglob\nendstream");
  SyntaxDocument doc = t.build();
  const SyntaxDict with_globals = resolve_object<SyntaxDict>(doc.context(), {1, 0}).value();
  const SyntaxDict jbig2_globals = resolve_object<SyntaxDict>(doc.context(), {3, 0}).value();
  const Bytes data(10, 0);

  jbig2_work_budget() = 0;
  EXPECT_FALSE(maldrin_jbig2_filter(data, with_globals, ImageDecodeParams{}));

  jbig2_work_budget() = 1000;
  ImageDecodeParams bits;
  bits.one_bit_output = true;
  auto packed = maldrin_jbig2_filter(data, with_globals, bits);
  ASSERT_TRUE(packed);
  EXPECT_EQ(fake->globals_seen, 4u);
  // 4 x (10 + 4) before parsing, 2 x (40 + 4) + 3 for the page, 100 of work.
  EXPECT_EQ(jbig2_work_budget(), 1000u - 56 - 91 - 100);
  EXPECT_EQ(packed->info.bits_per_component, 1);
  EXPECT_EQ(packed->bytes, (Bytes{0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF}));
  auto bytes = maldrin_jbig2_filter(data, jbig2_globals, ImageDecodeParams{});
  ASSERT_TRUE(bytes);
  EXPECT_FALSE(fake->globals_seen);  // JBIG2-encoded globals are ignored
  ASSERT_EQ(bytes->bytes.size(), 80u);
  EXPECT_EQ(bytes->bytes[31], 0x00);
  EXPECT_EQ(bytes->bytes[32], 0xFF);

  // The page's cost beyond the budget: class 2 and the budget spent.
  jbig2_work_budget() = 100;
  EXPECT_FALSE(maldrin_jbig2_filter(data, SyntaxDict(), ImageDecodeParams{}));
  EXPECT_EQ(jbig2_refusal_class(), 2);
  EXPECT_EQ(jbig2_work_budget(), 0u);
  // Decoding work beyond a small allowance spends the whole budget.
  jbig2_work_budget() = 200;
  EXPECT_FALSE(maldrin_jbig2_filter(data, SyntaxDict(), ImageDecodeParams{}));
  EXPECT_EQ(jbig2_refusal_class(), 2);
  EXPECT_EQ(jbig2_work_budget(), 0u);
  // A decoder limit is class 1, another failure class 0.
  jbig2_work_budget() = 1u << 20;
  fake->parse_error = filters::Jbig2Error::limit(filters::Jbig2LimitCode::BitmapTooLarge);
  EXPECT_FALSE(maldrin_jbig2_filter(data, SyntaxDict(), ImageDecodeParams{}));
  EXPECT_EQ(jbig2_refusal_class(), 1);
  fake->parse_error = filters::Jbig2Error::unsupported();
  EXPECT_FALSE(maldrin_jbig2_filter(data, SyntaxDict(), ImageDecodeParams{}));
  EXPECT_EQ(jbig2_refusal_class(), 0);
  filters::set_jbig2_decoder(previous);
  jbig2_work_budget() = UINT64_MAX;
}

}  // namespace
}  // namespace sarnitex::maldrin_syntax
