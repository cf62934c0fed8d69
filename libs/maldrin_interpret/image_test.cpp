#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "filters/ccitt_encode.hpp"
#include "maldrin_interpret/color_convert.hpp"
#include "maldrin_interpret/image_cache.hpp"
#include "maldrin_interpret/image_mask.hpp"
#include "maldrin_interpret/image_record.hpp"
#include "maldrin_interpret/image_samples.hpp"
#include "maldrin_interpret/test_util.hpp"
#include "maldrin_syntax/image.hpp"
#include "maldrin_syntax/lexer.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

using testing::Objects;
using testing::stream_text;

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (std::uint8_t b : bytes) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s + ">";
}

// An image stream of raw bytes written as ASCIIHex.
std::string image_text(std::string_view entries, const std::vector<std::uint8_t>& data) {
  return stream_text(std::string(entries) + " /Subtype /Image /Filter /AHx", hex(data));
}

struct Sink {
  std::shared_ptr<std::vector<int>> seen = std::make_shared<std::vector<int>>();
  SharedWarningSink handle() const {
    auto s = seen;
    return std::make_shared<const WarningSink>([s](InterpreterWarning w) { s->push_back(static_cast<int>(w)); });
  }
};

std::optional<ImageXObject> image(Objects& o, std::uint32_t n, const Sink& sink, bool cached = false,
                                  std::optional<TransferFunction> transfer = std::nullopt,
                                  InterpreterCache cache = new_interpreter_cache()) {
  const ms::SyntaxObject obj = o.get(n);
  const auto* stream = obj.get_if<ms::SyntaxStream>();
  if (!stream) return std::nullopt;
  std::optional<ImageCacheRef> ref;
  if (cached) ref = ImageCacheRef{cache.images(), 0};
  return ImageXObject::create(*stream, sink.handle(), cache, ref, std::move(transfer), nullptr);
}

std::vector<std::uint8_t> bytes(const support::Bytes& b) { return {b.begin(), b.end()}; }

TEST(ImageXObject, DictionaryReadsAndRefusals) {
  Objects o;
  o.add(1, image_text("/W 0 /H 1 /CS /DeviceGray /BPC 8", {0}));
  o.add(2, image_text("/W -3 /H 1 /CS /DeviceGray /BPC 8", {0}));
  o.add(3, image_text("/Width 2 /CS /DeviceGray /BPC 8", {0}));
  o.add(4, image_text("/W 2 /H 1 /ImageMask true /ColorSpace /DeviceRGB", {0}));
  o.add(5, image_text("/W 2 /H 1 /CS [/Indexed /DeviceRGB 1]", {0}));
  o.add(6, image_text("/W 1 /H 1 /CS [/Indexed /DeviceRGB -1 <000000>] /BPC 8", {0}));
  o.add(7, image_text("/W 1 /H 1 /CS [/Indexed /DeviceRGB 300 <FF0000>] /BPC 8", {0}));
  for (std::uint32_t n : {1u, 2u, 3u}) {
    Sink sink;
    EXPECT_FALSE(image(o, n, sink)) << n;
    EXPECT_TRUE(sink.seen->empty()) << n;
  }
  Sink s4;
  auto mask = image(o, 4, s4);
  ASSERT_TRUE(mask);
  EXPECT_TRUE(mask->decode_as_mask && mask->image_mask);
  EXPECT_TRUE((*mask->color_space)->get_if<DeviceGray>());
  auto raw = decode_image_samples(*mask, std::nullopt);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->bits_per_component, 1);

  Sink s5;  // no lookup: warning 4, no image
  EXPECT_FALSE(image(o, 5, s5));
  EXPECT_EQ(*s5.seen, std::vector<int>{4});
  Sink s6;  // negative high index: warning 4, drawn without a colour space
  auto i6 = image(o, 6, s6);
  ASSERT_TRUE(i6);
  EXPECT_FALSE(i6->color_space);
  EXPECT_EQ(*s6.seen, std::vector<int>{4});
  Sink s7;  // clamped high index: warning 4, still drawn
  EXPECT_TRUE(image(o, 7, s7));
  EXPECT_EQ(*s7.seen, std::vector<int>{4});
}

TEST(ImageXObject, SizeCheckAndDecodeFailures) {
  Objects o;
  o.add(1, stream_text("/Subtype /Image /W 16385 /H 16384 /CS /DeviceGray /BPC 8", ""));
  o.add(2, stream_text("/Subtype /Image /W 4 /H 4 /CS /DeviceGray /BPC 8 /Filter /AHx", "zz"));
  o.add(3, stream_text("/Subtype /Image /W 2 /H 2 /CS /DeviceGray /BPC 8 /D [1 0] /Decode [0 1 0]", "abcd"));
  for (std::uint32_t n : {1u, 2u}) {
    Sink sink;
    auto i = image(o, n, sink);
    ASSERT_TRUE(i);
    EXPECT_FALSE(decode_image_samples(*i, std::nullopt));
    EXPECT_EQ(*sink.seen, std::vector<int>{1}) << n;
  }
  Sink sink;
  auto raw = decode_image_samples(*image(o, 3, sink), std::nullopt);
  ASSERT_TRUE(raw);
  ASSERT_EQ(raw->decode.size(), 1u);  // /D wins over /Decode
  EXPECT_EQ(raw->decode[0], (Interval{1, 0}));
}

TEST(ImageSamples, UnpackLayouts) {
  const ColorSpace gray{DeviceGray{}};
  // 12 bits, 3 pixels a row: 36 bits, the next row from byte 5.
  std::vector<std::uint8_t> d12 = {0xAB, 0xC1, 0x23, 0x45, 0x60, 0xFF, 0xF0, 0x00, 0x00, 0x01};
  auto s12 = unpack_samples(d12, 3, 2, gray, 12);
  ASSERT_TRUE(s12);
  EXPECT_EQ(*s12, (std::vector<std::uint16_t>{0xABC, 0x123, 0x456, 0xFFF, 0x000, 0x000}));
  // 16 bits with an odd length: the last sample is 0.
  std::vector<std::uint8_t> d16 = {0x12, 0x34, 0x56};
  EXPECT_EQ(*unpack_samples(d16, 2, 1, gray, 16), (std::vector<std::uint16_t>{0x1234, 0}));
  // Missing bits read as zero; exactly height × width × n samples.
  std::vector<std::uint8_t> d1 = {0xA0};
  EXPECT_EQ(*unpack_samples(d1, 4, 2, gray, 1), (std::vector<std::uint16_t>{1, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(unpack_samples(d1, 1, 1, gray, 0));
  EXPECT_FALSE(unpack_samples(d1, 1, 1, gray, 17));
}

TEST(ImageSamples, BatchReadsEqualSampleBySample) {
  // Reads of any start and length give what reading each sample gives:
  // rows padded to a byte, short data and reads past the end read 0.
  std::vector<std::uint8_t> data(700);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 151 + (i >> 3) * 29);
  struct Layout {
    std::uint32_t width, height, components;
  } layouts[] = {{1, 9, 1}, {7, 5, 3}, {33, 6, 1}, {13, 4, 4}};
  for (std::uint8_t bpc : {1, 2, 3, 4, 5, 8, 12, 16})
    for (const Layout& l : layouts)
      for (std::size_t size : {std::size_t{700}, std::size_t{9}}) {
        auto reader = SampleReader::create(support::ByteView(data.data(), size), l.width, l.height, l.components, bpc);
        ASSERT_TRUE(reader);
        const std::uint64_t row = std::uint64_t{l.width} * l.components;
        for (std::uint64_t first : {std::uint64_t{0}, std::uint64_t{1}, row - 1, row + 3, reader->count() / 2}) {
          std::vector<std::uint16_t> got(20 + (reader->count() > first ? reader->count() - first : 0), 0xFFFF);
          reader->read(first, got);
          for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], reader->at(first + i)) << int{bpc} << " bits, width " << l.width << ", " << size
                                                     << " bytes, sample " << first + i;
        }
      }
}

TEST(ImageSamples, BilevelCodecImagesKeepEveryRow) {
  // A 1-bit CCITT image comes from the codec as a byte a pixel: all of its
  // rows, not the rows its packed size would hold as bytes.
  const std::uint32_t w = 600, h = 400;
  std::vector<std::uint8_t> rows(std::size_t{w / 8} * h);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(i % 7 == 0 ? 0x0F : 0xFF);
  auto g4 = filters::encode_ccitt_g4(rows, w, h);
  ASSERT_TRUE(g4);
  Objects o;
  o.add(1, stream_text("/Subtype /Image /W 600 /H 400 /CS /DeviceGray /BPC 1 /Filter /CCITTFaxDecode "
                       "/DecodeParms << /K -1 /Columns 600 >>",
                       std::string(g4->begin(), g4->end())));
  Sink sink;
  auto d = parse_image_xobject(*image(o, 1, sink), std::nullopt);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->height, h);
  ASSERT_EQ(d->pixels.kind, ImagePixels::Gray);
  // 1 is white in the encoder's rows; the last row's first byte is 0x0F
  // when its index is a multiple of 7.
  const std::size_t last = std::size_t{w / 8} * (h - 1);
  EXPECT_EQ(d->pixels.bytes[std::size_t{w} * (h - 1)], last % 7 == 0 ? 0 : 255);
  EXPECT_EQ(d->pixels.bytes.back(), 255);
}

TEST(ImageSamples, EightBitRouteInversionAndShortData) {
  Objects o;
  o.add(1, image_text("/W 2 /H 2 /CS /DeviceGray /BPC 8 /Decode [1 0]", {0x00, 0x40, 0x80, 0xFF}));
  o.add(2, image_text("/W 2 /H 2 /CS /DeviceGray /BPC 8 /Decode [1 0]", {0x00, 0x40, 0x80}));
  o.add(3, image_text("/W 2 /H 2 /CS /DeviceGray /BPC 8", {0x00, 0x40}));
  o.add(4, image_text("/W 2 /H 1 /CS /DeviceRGB /BPC 8 /Decode [1 0 1 0 1 0]", {0, 0, 0, 255, 255, 255, 9}));
  struct Case {
    std::uint32_t n;
    ImagePixels::Kind kind;
    std::uint32_t height;
    std::vector<std::uint8_t> pixels;
  } cases[] = {
      {1, ImagePixels::Gray, 2, {0xFF, 0xBF, 0x7F, 0x00}},
      {2, ImagePixels::Gray, 2, {0xFF, 0xBF, 0x7F, 0xFF}},
      {3, ImagePixels::Gray, 1, {0x00, 0x40}},
      {4, ImagePixels::Rgb, 1, {255, 255, 255, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Sink sink;
    auto d = parse_image_xobject(*image(o, c.n, sink), std::nullopt);
    ASSERT_TRUE(d) << c.n;
    EXPECT_EQ(d->pixels.kind, c.kind) << c.n;
    EXPECT_EQ(d->height, c.height) << c.n;
    EXPECT_EQ(bytes(d->pixels.bytes), c.pixels) << c.n;
  }
}

// What the sample routes must give: the whole-list steps, done at once.
std::vector<std::uint8_t> reference_pixels(const RawImageData& raw) {
  const ColorSpace& space = *raw.color_space;
  const std::uint32_t n = space.num_components();
  auto samples = unpack_samples(raw.data.view(), raw.width, raw.height, space, raw.bits_per_component);
  std::vector<float> c = samples_to_components(*samples, space, raw.bits_per_component, raw.decode);
  const std::size_t r = std::size_t{raw.width} * n;
  std::size_t h = raw.height;
  if (c.size() < r * h) h = (c.size() + r - 1) / r;
  c.resize(r * h, 0.0f);
  std::vector<std::uint8_t> out(std::size_t{raw.width} * h * 3, 0);
  convert_to_rgb8(space, c, out, false);
  return out;
}

TEST(ImageSamples, SampleRoutesMatchWholeListConversion) {
  // Large enough for several batches; short data, short Decode arrays,
  // Lab, Indexed and 4-bit RGB (table route), 16-bit gray.
  std::vector<std::uint8_t> rgb(301 * 97 * 3 - 500);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 + i / 301);
  std::vector<std::uint8_t> nibbles(200 * 60 * 3 / 2);
  for (std::size_t i = 0; i < nibbles.size(); ++i) nibbles[i] = static_cast<std::uint8_t>(i * 13);
  Objects o;
  o.add(1, image_text("/W 301 /H 97 /CS /DeviceRGB /BPC 8 /Decode [0 1 1 0]", rgb));
  o.add(2, image_text("/W 301 /H 97 /CS [/Lab << /WhitePoint [0.95 1 1.09] >>] /BPC 8", rgb));
  o.add(3, image_text("/W 200 /H 60 /CS /DeviceRGB /BPC 4", nibbles));
  o.add(4, image_text("/W 301 /H 97 /CS [/Indexed /DeviceRGB 255 <" + std::string(768, 'A') + ">] /BPC 8", rgb));
  o.add(5, image_text("/W 150 /H 90 /CS /DeviceGray /BPC 16 /Decode [0.2 0.9]", rgb));
  o.add(6, image_text("/W 301 /H 97 /CS /DeviceCMYK /BPC 8 /Decode [0 1 0 1 0 1 0 0.5]", rgb));
  // 16-bit RGB with a short Decode array; 1- and 2-bit gray rows that end
  // inside a byte (table route), the 2-bit image short.
  o.add(7, image_text("/W 97 /H 150 /CS /DeviceRGB /BPC 16 /Decode [0 1 1 0]", rgb));
  o.add(8, image_text("/W 301 /H 97 /CS /DeviceGray /BPC 1", rgb));
  o.add(9, image_text("/W 301 /H 300 /CS /DeviceGray /BPC 2 /Decode [1 0]", nibbles));
  for (std::uint32_t n = 1; n <= 9; ++n) {
    Sink sink;
    auto img = image(o, n, sink);
    ASSERT_TRUE(img) << n;
    auto raw = decode_image_samples(*img, std::nullopt);
    auto d = parse_image_xobject(*img, std::nullopt);
    ASSERT_TRUE(raw && d) << n;
    const std::vector<std::uint8_t> want = reference_pixels(*raw);
    EXPECT_EQ(d->pixels.bytes.size(), want.size()) << n;
    EXPECT_TRUE(bytes(d->pixels.bytes) == want) << n;
  }
}

TEST(ImageSamples, TransferThroughTablesEqualsEvaluation) {
  Objects o;
  o.add(1, "<< /FunctionType 4 /Domain [0 1] /Range [0 1] /Length 12 >>\nstream\n{ dup mul }\nendstream");
  std::vector<std::uint8_t> data(64 * 3);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 4);
  o.add(2, image_text("/W 64 /H 1 /CS /DeviceRGB /BPC 8", data));
  const Function f = *Function::create(o.get(1));
  Sink sink;
  auto d = parse_image_xobject(*image(o, 2, sink, false, TransferFunction{TransferFunction::Single{f}}),
                               std::nullopt);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->pixels.kind, ImagePixels::Rgb);
  for (std::size_t i = 0; i < data.size(); ++i) {
    FunctionValues in;
    in.push_back(static_cast<float>(data[i]) / 255.0f);
    const float y = (*f.eval(in))[0];
    EXPECT_EQ(d->pixels.bytes[i], quantize(y)) << i;
  }
}

TEST(ImageMasks, StencilsSoftMasksAndColourKeys) {
  Objects o;
  o.add(1, image_text("/W 8 /H 1 /ImageMask true", {0x0F}));
  o.add(2, image_text("/W 8 /H 1 /ImageMask true /Decode [1 0]", {0x0F}));
  o.add(3, image_text("/W 3 /H 1 /CS /DeviceGray /BPC 8", {0, 100, 255}));
  o.add(4, image_text("/W 3 /H 1 /CS /DeviceGray /BPC 8 /Decode [1 0]", {0, 100, 255}));
  struct Case {
    std::uint32_t n;
    std::vector<std::uint8_t> alpha;
  } cases[] = {
      {1, {255, 255, 255, 255, 0, 0, 0, 0}},
      {2, {0, 0, 0, 0, 255, 255, 255, 255}},
      {3, {0, 100, 255}},
      {4, {255, 155, 0}},
  };
  for (const auto& c : cases) {
    Sink sink;
    auto m = image(o, c.n, sink);
    ASSERT_TRUE(m);
    if (!m->decode_as_mask) {
      m->decode_as_mask = true;
      m->mask_of_image = true;
    }
    auto d = decode_mask(*m, std::nullopt);
    ASSERT_TRUE(d) << c.n;
    EXPECT_EQ(bytes(d->data), c.alpha) << c.n;
  }

  // Colour keys on gray: only complete pairs count; none means no mask.
  const std::vector<std::uint8_t> gray = {0, 5, 10, 11, 200, 20};
  o.add(10, image_text("/W 6 /H 1 /CS /DeviceGray /BPC 8 /Mask [0 10]", gray));
  o.add(11, image_text("/W 6 /H 1 /CS /DeviceGray /BPC 8 /Mask [0 10 20]", gray));
  o.add(12, image_text("/W 6 /H 1 /CS /DeviceGray /BPC 8 /Mask []", gray));
  o.add(13, image_text("/W 6 /H 1 /CS /DeviceGray /BPC 8 /Mask [7]", gray));
  o.add(14, image_text("/W 2 /H 1 /CS /DeviceRGB /BPC 8 /Mask [0 10]", {5, 99, 99, 50, 0, 0}));
  struct KeyCase {
    std::uint32_t n;
    std::optional<std::vector<std::uint8_t>> alpha;
  } keys[] = {
      {10, std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255}},
      {11, std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255}},
      {12, std::nullopt},
      {13, std::nullopt},
      {14, std::vector<std::uint8_t>{0, 255}},
  };
  for (const auto& k : keys) {
    Sink sink;
    auto d = parse_image_xobject(*image(o, k.n, sink), std::nullopt);
    ASSERT_TRUE(d) << k.n;
    ASSERT_EQ(d->mask.has_value(), k.alpha.has_value()) << k.n;
    if (k.alpha) { EXPECT_EQ(bytes(d->mask->data), *k.alpha) << k.n; }
  }
}

TEST(ImageMasks, MatteAndSoftMaskStreams) {
  Objects o;
  o.add(1, image_text("/Subtype /Image /W 2 /H 1 /CS /DeviceGray /BPC 8 /Matte [0 0 0]", {128, 0}));
  o.add(2, image_text("/W 2 /H 1 /CS /DeviceRGB /BPC 8 /SMask 1 0 R", {64, 64, 64, 10, 20, 30}));
  o.add(3, image_text("/Subtype /Image /W 2 /H 1 /CS /DeviceGray /BPC 8 /Matte [0 0]", {128, 0}));
  o.add(4, image_text("/W 2 /H 1 /CS /DeviceRGB /BPC 8 /SMask 3 0 R", {64, 64, 64, 10, 20, 30}));
  o.add(5, image_text("/W 2 /H 1 /CS /DeviceRGB /BPC 8 /SMaskInData 1 /SMask 3 0 R", {1, 2, 3, 4, 5, 6}));
  Sink sink;
  auto d2 = parse_image_xobject(*image(o, 2, sink), std::nullopt);
  ASSERT_TRUE(d2 && d2->mask);
  EXPECT_EQ(bytes(d2->pixels.bytes), (std::vector<std::uint8_t>{127, 127, 127, 10, 20, 30}));
  EXPECT_EQ(bytes(d2->mask->data), (std::vector<std::uint8_t>{128, 0}));
  // A Matte of the wrong length: the soft mask without un-premultiplying.
  auto d4 = parse_image_xobject(*image(o, 4, sink), std::nullopt);
  ASSERT_TRUE(d4 && d4->mask);
  EXPECT_EQ(bytes(d4->pixels.bytes), (std::vector<std::uint8_t>{64, 64, 64, 10, 20, 30}));
  // SMaskInData without codec alpha: no mask, the SMask not consulted.
  auto d5 = parse_image_xobject(*image(o, 5, sink), std::nullopt);
  ASSERT_TRUE(d5);
  EXPECT_FALSE(d5->mask);
  EXPECT_TRUE(sink.seen->empty());
}

TEST(ImageMasks, RefusedJbig2MaskCancelsTheImage) {
  // A JBIG2 soft mask refused for lack of decode budget cancels its image
  // (warning 2); the same mask failing on damaged data leaves the image
  // drawn without a mask (warning 1).
  Objects o;
  o.add(1, stream_text("/Subtype /Image /W 2 /H 1 /CS /DeviceGray /BPC 1 /Filter /JBIG2Decode", "\x97JB2\x0d\x0a"));
  o.add(2, image_text("/W 2 /H 1 /CS /DeviceGray /BPC 8 /SMask 1 0 R", {1, 2}));
  const std::uint64_t saved = ms::jbig2_work_budget();
  ms::jbig2_work_budget() = 0;
  Sink refused;
  EXPECT_FALSE(parse_image_xobject(*image(o, 2, refused), std::nullopt));
  EXPECT_EQ(*refused.seen, std::vector<int>{2});
  ms::jbig2_work_budget() = saved;
  Sink damaged;
  auto d = parse_image_xobject(*image(o, 2, damaged), std::nullopt);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->mask);
  EXPECT_EQ(*damaged.seen, std::vector<int>{1});
  EXPECT_FALSE(jbig2_mask_skipped());
}

TEST(ImageMasks, DownscaleAndSizePolicy) {
  MaskImage m;
  m.data = {0, 100, 200};
  m.width = 3;
  m.height = 1;
  auto d = downscale_mask(m, 2, 5);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width, 2u);
  EXPECT_EQ(d->height, 1u);
  EXPECT_EQ(bytes(d->data), (std::vector<std::uint8_t>{0, 150}));
  EXPECT_EQ(p2(0), 1u);
  EXPECT_EQ(p2(300), 512u);
  EXPECT_EQ(p2(0x80000001u), 0xFFFFFFFFu);

  // A 4000 × 4000 soft mask on a 100 × 100 image drawn at 300 × 300 is
  // reduced to 512 × 512 through a 4000 × 4000 intermediate kept in the
  // cache; drawn at 3000 × 3000 it is decoded whole.
  Objects o;
  o.add(1, stream_text("/Subtype /Image /W 4000 /H 4000 /CS /DeviceGray /BPC 8 /Filter /FlateDecode",
                       testing::flate_bomb(4000 * 4000)));
  o.add(2, image_text("/W 100 /H 100 /CS /DeviceGray /BPC 8 /SMask 1 0 R", std::vector<std::uint8_t>(100 * 100, 7)));
  InterpreterCache cache = new_interpreter_cache();
  Sink sink;
  auto img = image(o, 2, sink, true, std::nullopt, cache);
  auto small = decode_image_cached(*img, std::pair{300u, 300u});
  ASSERT_TRUE(small && small->mask);
  EXPECT_EQ(small->mask->width, 512u);
  EXPECT_EQ(small->mask->height, 512u);
  EXPECT_EQ(cache.images()->mask_decodes(), 2u);  // the intermediate and the target size
  auto large = decode_image_cached(*img, std::pair{3000u, 3000u});
  ASSERT_TRUE(large && large->mask);
  EXPECT_EQ(large->mask->width, 4000u);

  // Hints that share an entry (both round up to 64) decode alike: the
  // mask is decoded at the rounded hint whichever draw comes first.
  o.add(3, image_text("/Subtype /Image /W 100 /H 100 /CS /DeviceGray /BPC 8", std::vector<std::uint8_t>(100 * 100, 9)));
  o.add(4, image_text("/W 10 /H 10 /CS /DeviceGray /BPC 8 /SMask 3 0 R", std::vector<std::uint8_t>(100, 7)));
  for (std::uint32_t first : {40u, 50u}) {
    InterpreterCache c = new_interpreter_cache();
    auto i = image(o, 4, sink, true, std::nullopt, c);
    auto a = decode_image_cached(*i, std::pair{first, first});
    auto b = decode_image_cached(*i, std::pair{90u - first, 90u - first});
    ASSERT_TRUE(a && b && a->mask);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->mask->width, 100u) << first;
  }
}

TEST(ImageCache, DecodesOnceAndKeysByContent) {
  Objects o;
  o.add(1, image_text("/W 2 /H 1 /CS /DeviceGray /BPC 8", {1, 2}));
  // The same dictionary bytes over other data.
  o.add(2, image_text("/W 2 /H 1 /CS /DeviceGray /BPC 8", {3, 4}));
  o.add(3, "<< /FunctionType 2 /Domain [0 1] /N 1 >>");
  InterpreterCache cache = new_interpreter_cache();
  Sink sink;
  auto a = image(o, 1, sink, true, std::nullopt, cache);
  auto b = image(o, 2, sink, true, std::nullopt, cache);
  auto first = decode_image_cached(*a, std::nullopt);
  auto again = decode_image_cached(*a, std::pair{10u, 10u});  // hint dropped: one entry
  auto other = decode_image_cached(*b, std::nullopt);
  ASSERT_TRUE(first && again && other);
  EXPECT_EQ(first.get(), again.get());
  EXPECT_EQ(bytes(other->pixels.bytes), (std::vector<std::uint8_t>{3, 4}));
  EXPECT_EQ(cache.images()->decodes(), 2u);
  EXPECT_EQ(cache.images()->entry_count(), 2u);

  // A transfer function: never cached.
  auto t = image(o, 1, sink, true, TransferFunction{TransferFunction::Single{*Function::create(o.get(3))}}, cache);
  EXPECT_TRUE(decode_image_cached(*t, std::nullopt));
  EXPECT_TRUE(decode_image_cached(*t, std::nullopt));
  EXPECT_EQ(cache.images()->entry_count(), 2u);
  // No cache variant: nothing stored.
  InterpreterCache plain = new_interpreter_cache();
  auto u = image(o, 1, sink, false, std::nullopt, plain);
  EXPECT_TRUE(decode_image_cached(*u, std::nullopt));
  EXPECT_EQ(plain.images()->entry_count(), 0u);
  // The stencil entry point refuses a colour image and the other way round.
  EXPECT_FALSE(decode_stencil_cached(*a, std::nullopt));
}

TEST(ImageCache, DataDigestsFollowTheFileNotItsAddress) {
  // One cache over documents laid out alike whose image data differ, each
  // freed before the next is made: every document shows its own pixels,
  // and a new draw of the same stream is a hit.
  InterpreterCache cache = new_interpreter_cache();
  for (std::uint8_t v : {10, 20, 30}) {
    Objects o;
    o.add(1, image_text("/W 2 /H 1 /CS /DeviceGray /BPC 8", {v, static_cast<std::uint8_t>(v + 1)}));
    Sink sink;
    auto first = decode_image_cached(*image(o, 1, sink, true, std::nullopt, cache), std::nullopt);
    auto again = decode_image_cached(*image(o, 1, sink, true, std::nullopt, cache), std::nullopt);
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first.get(), again.get());
    EXPECT_EQ(bytes(first->pixels.bytes), (std::vector<std::uint8_t>{v, static_cast<std::uint8_t>(v + 1)}));
  }
  EXPECT_EQ(cache.images()->decodes(), 3u);
}

TEST(ImageCache, InlineImagesWithEqualDictionariesKeepTheirOwnPixels) {
  const std::string content = "BI /W 2 /H 1 /CS /G /BPC 8 ID \x01\x02 EI BI /W 2 /H 1 /CS /G /BPC 8 ID \x03\x04 EI";
  ms::ContentLexer lexer(support::as_bytes(content), true);
  InterpreterCache cache = new_interpreter_cache();
  DefaultColorSpaces defaults;
  ColorSpaceContext colors{nullptr, &defaults, cache};
  std::vector<std::vector<std::uint8_t>> got;
  while (ms::maldrin_content_lexer(lexer)) {
    ASSERT_EQ(lexer.op_str(), "BI");
    const auto& inl = std::get<ms::SyntaxInlineImage>(lexer.operands().back());
    Sink sink;
    auto img = inline_image_xobject(inl.dict, inl.data, sink.handle(), cache, ImageCacheRef{cache.images(), 0},
                                    std::nullopt, colors);
    ASSERT_TRUE(img);
    auto d = decode_image_cached(*img, std::nullopt);
    ASSERT_TRUE(d);
    got.push_back(bytes(d->pixels.bytes));
  }
  EXPECT_EQ(got, (std::vector<std::vector<std::uint8_t>>{{1, 2}, {3, 4}}));
  EXPECT_EQ(cache.images()->entry_count(), 2u);
}

TEST(ImageCache, FailuresReplayTheirWarningsAndBudgetClears) {
  Objects o;
  o.add(1, stream_text("/Subtype /Image /W 4 /H 4 /CS /DeviceGray /BPC 8 /Filter /AHx", "zz"));
  InterpreterCache cache = new_interpreter_cache();
  Sink sink;
  auto img = image(o, 1, sink, true, std::nullopt, cache);
  EXPECT_FALSE(decode_image_cached(*img, std::nullopt));
  EXPECT_FALSE(decode_image_cached(*img, std::nullopt));
  EXPECT_EQ(*sink.seen, (std::vector<int>{1, 1}));
  EXPECT_EQ(cache.images()->decodes(), 1u);  // the second came from the negative entry

  // Budget: a 40 MB entry after 30 MB clears the table first; an entry
  // above the whole budget is never stored.
  ImageCache c;
  auto value = [](std::size_t size) {
    auto d = std::make_shared<DecodedImage>();
    d->pixels.bytes.resize(size);
    return ImageCache::Entry(SharedDecodedImage(d));
  };
  ImageCacheKey k1, k2;
  k2.source_start = 1;
  c.insert(k1, value(30'000'000));
  c.insert(k2, value(40'000'000));
  EXPECT_EQ(c.entry_count(), 1u);
  EXPECT_LT(c.total_cost(), 40'001'000u);
  EXPECT_GT(ImageCache::cost(value(216'000'000)), kImageCacheBudget);
  EXPECT_GE(ImageCache::cost(ImageCache::Entry(ImageCache::Negative{})), 128u);
}

TEST(ImageCache, PoisonedLockStillDecodes) {
  Objects o;
  o.add(1, image_text("/W 2 /H 1 /CS /DeviceGray /BPC 8", {1, 2}));
  InterpreterCache cache = new_interpreter_cache();
  Sink sink;
  auto img = image(o, 1, sink, true, std::nullopt, cache);
  cache.images()->poison_for_testing();
  EXPECT_TRUE(decode_image_cached(*img, std::nullopt));
  EXPECT_TRUE(cache.images()->poisoned());
  EXPECT_TRUE(decode_image_cached(*img, std::nullopt));
  EXPECT_EQ(cache.images()->entry_count(), 0u);
}

TEST(ImageCache, EightThreadsShareOneEntryPerKey) {
  Objects o;
  std::vector<std::uint8_t> data(64 * 64 * 3);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  for (std::uint32_t n = 1; n <= 6; ++n)
    o.add(n, image_text("/W 64 /H 64 /CS /DeviceRGB /BPC 8 /Decode [0 1 0 1 0 " + std::to_string(n) + "]", data));
  o.add(7, image_text("/W 64 /H 64 /ImageMask true", std::vector<std::uint8_t>(64 * 8, 0x5A)));
  o.document();
  InterpreterCache cache = new_interpreter_cache();
  Sink sink;
  std::vector<ImageXObject> images;
  for (std::uint32_t n = 1; n <= 7; ++n) images.push_back(*image(o, n, sink, true, std::nullopt, cache));
  std::vector<std::vector<const void*>> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (const ImageXObject& img : images) {
          if (img.decode_as_mask) {
            auto m = decode_stencil_cached(img, std::nullopt);
            if (round == 19) seen[t].push_back(m.get());
          } else {
            auto d = decode_image_cached(img, std::nullopt);
            if (round == 19) seen[t].push_back(d.get());
          }
        }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(cache.images()->entry_count(), 7u);
  for (int t = 1; t < 8; ++t) EXPECT_EQ(seen[t], seen[0]);
}

TEST(ImageRecords, InlineImagesThroughTheRunsColourSpaces) {
  Objects o;
  o.add(1, "<< /ColorSpace << /DefaultRGB [/CalRGB << /WhitePoint [0.9505 1 1.089] >>] "
           "/P0 [/Indexed /DeviceRGB 1 <FF000000FF00>] /Bad [/Indexed /DeviceRGB] /NoTable [/Indexed /DeviceRGB 1] >> >>");
  const ms::SyntaxObject res = o.get(1);
  const ms::SharedResources resources =
      ms::maldrin_page_resources(*res.get_if<ms::SyntaxDict>(), nullptr, o.document().context());
  Sink sink;
  InterpreterSettings settings;
  settings.warning_sink = sink.handle();
  InterpreterContext context =
      InterpreterContext::create(bezier::Affine::identity(), {0, 0, 10, 10}, new_interpreter_cache(), nullptr, settings);
  DefaultColorSpaces defaults;
  ColorSpaceContext colors{resources, &defaults, context.cache()};
  auto first_inline = [&](const std::string& content) -> SharedImageRecord {
    ms::ContentLexer lexer(support::as_bytes(content), true);
    if (!ms::maldrin_content_lexer(lexer) || lexer.operands().empty()) return nullptr;
    const auto* inl = std::get_if<ms::SyntaxInlineImage>(&lexer.operands().back());
    return inl ? image_record_for_inline(*inl, context, colors) : nullptr;
  };
  const std::string rgb = "BI /W 1 /H 1 /CS /RGB /BPC 8 ID \x10\x20\x30 EI";
  SharedImageRecord r = first_inline(rgb);
  ASSERT_TRUE(r && r->xobject);
  EXPECT_TRUE((*r->xobject->color_space)->get_if<CalRgb>());
  EXPECT_TRUE(r->xobject->color_space_key);
  EXPECT_TRUE(r->xobject->image_cache);

  EXPECT_FALSE(first_inline("BI /W 0 /H 10 /CS /G ID \x01 EI"));
  EXPECT_TRUE(sink.seen->empty());
  const std::string indexed = "BI /W 2 /H 1 /CS /P0 /BPC 1 ID \x40 EI";
  SharedImageRecord p = first_inline(indexed);
  ASSERT_TRUE(p);
  auto d = parse_image_xobject(*p->xobject, std::nullopt);
  ASSERT_TRUE(d);
  EXPECT_EQ(bytes(d->pixels.bytes), (std::vector<std::uint8_t>{255, 0, 0, 0, 255, 0}));
  EXPECT_TRUE(sink.seen->empty());
  // A named Indexed space without its high index: warning 4 at once, drawn
  // without a colour space; without its table: warning 4 and no image.
  SharedImageRecord bad = first_inline("BI /W 1 /H 1 /CS /Bad /BPC 8 ID \x01 EI");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->xobject->color_space);
  EXPECT_EQ(*sink.seen, std::vector<int>{4});
  EXPECT_FALSE(first_inline("BI /W 1 /H 1 /CS /NoTable /BPC 8 ID \x01 EI"));
  EXPECT_EQ(*sink.seen, (std::vector<int>{4, 4}));
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
