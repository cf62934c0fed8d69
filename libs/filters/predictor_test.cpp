#include "filters/predictor.hpp"

#include <gtest/gtest.h>

#include "filters/flate.hpp"

using namespace sarnitex::filters;

namespace {

DecodeParms parms(std::int64_t predictor, std::int64_t colors, std::int64_t bpc, std::int64_t columns) {
  DecodeParms p;
  p.predictor = predictor;
  p.colors = colors;
  p.bits_per_component = bpc;
  p.columns = columns;
  return p;
}

}  // namespace

TEST(Predictor, PngRowsDecode) {
  // Two rows of three bytes, type Up on both.
  auto r = predictor_decode(parms(12, 1, 8, 3), Bytes{2, 1, 2, 3, 2, 1, 1, 1}, "FlateDecode", std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.output, (Bytes{1, 2, 3, 2, 3, 4}));

  // Every filter type with 2 bytes per pixel, against a straightforward model.
  const Bytes raw = {10, 20, 30, 40, 50, 60, 200, 100, 255, 0, 7, 9};
  const std::size_t rb = 6;
  for (int type = 0; type <= 4; ++type) {
    Bytes enc;
    const Bytes zero(rb, 0);
    png_encode_row(static_cast<std::uint8_t>(type), ByteView(raw).first(rb), zero, 2, enc);
    png_encode_row(static_cast<std::uint8_t>(type), ByteView(raw).subspan(rb), ByteView(raw).first(rb), 2, enc);
    auto d = predictor_decode(parms(15, 2, 8, 3), enc, "FlateDecode", std::nullopt);
    ASSERT_TRUE(d.ok()) << type;
    EXPECT_EQ(d.output, raw) << type;
  }
}

TEST(Predictor, PngFaults) {
  auto bad = predictor_decode(parms(12, 1, 8, 2), Bytes{0, 1, 2, 5, 1, 1}, "FlateDecode", std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error->message(), "FlateDecode: corrupt data: invalid PNG filter type 5");
  EXPECT_EQ(bad.output, (Bytes{1, 2}));

  // Samples stored without type bytes are handed on unchanged with a note.
  auto untyped = predictor_decode(parms(10, 1, 8, 3), Bytes{1, 2, 3, 2, 3, 4}, "FlateDecode", 2u);
  ASSERT_FALSE(untyped.ok());
  EXPECT_EQ(untyped.error->message(),
            "FlateDecode: corrupt data: PNG predictor 10 declared, but its 2 rows carry no filter-type bytes: read as "
            "unpredicted samples");
  EXPECT_EQ(untyped.output, (Bytes{1, 2, 3, 2, 3, 4}));

  // A short last chunk is decoded as far as it goes.
  auto shortlast = predictor_decode(parms(12, 1, 8, 3), Bytes{0, 1, 2, 3, 2, 1}, "FlateDecode", std::nullopt);
  ASSERT_TRUE(shortlast.ok());
  EXPECT_EQ(shortlast.output, (Bytes{1, 2, 3, 2}));
}

TEST(Predictor, TiffRowsDecode) {
  auto rgb = predictor_decode(parms(2, 3, 8, 2), Bytes{0x10, 0x20, 0x30, 0x01, 0x02, 0x03}, "LZWDecode", std::nullopt);
  EXPECT_EQ(rgb.output, (Bytes{0x10, 0x20, 0x30, 0x11, 0x22, 0x33}));
  auto nibbles = predictor_decode(parms(2, 1, 4, 2), Bytes{0x12}, "FlateDecode", std::nullopt);
  EXPECT_EQ(nibbles.output, (Bytes{0x13}));
  auto wide = predictor_decode(parms(2, 1, 16, 2), Bytes{0x01, 0xFF, 0x00, 0x02}, "FlateDecode", std::nullopt);
  EXPECT_EQ(wide.output, (Bytes{0x01, 0xFF, 0x02, 0x01}));
  auto bits = predictor_decode(parms(2, 1, 1, 8), Bytes{0b10000000}, "FlateDecode", std::nullopt);
  EXPECT_EQ(bits.output, (Bytes{0xFF}));
  // Round trip through the encoder for each sample size.
  for (std::int64_t bpc : {1, 2, 4, 8, 16}) {
    Bytes raw(60);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 37 + 11);
    auto enc = predictor_encode(parms(2, 3, bpc, 5), raw);
    ASSERT_TRUE(enc);
    EXPECT_EQ(predictor_decode(parms(2, 3, bpc, 5), *enc, "FlateDecode", std::nullopt).output, raw) << bpc;
  }
}

TEST(Predictor, ParameterFaults) {
  struct Case { DecodeParms p; std::string message; };
  const Case cases[] = {
      {parms(12, 1, 3, 1), "invalid BitsPerComponent 3"},
      {parms(12, 1, 32, 1), "invalid BitsPerComponent 32"},
      {parms(12, 0, 8, 1), "invalid Colors 0"},
      {parms(2, 256, 8, 1), "invalid Colors 256"},
      {parms(12, 1, 8, 0), "invalid Columns 0"},
      {parms(12, 255, 16, INT64_MAX / 100), "Columns 92233720368547758 too large"},
      {parms(7, 1, 8, 1), "invalid Predictor 7"},
  };
  for (const auto& c : cases) {
    auto r = predictor_decode(c.p, Bytes{1, 2, 3}, "FlateDecode", std::nullopt);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error->message(), "FlateDecode: corrupt data: " + c.message);
    EXPECT_TRUE(r.output.empty());
    auto e = predictor_encode(c.p, Bytes{1, 2, 3});
    ASSERT_FALSE(e);
    const std::string want = c.message.starts_with("invalid Predictor") ? "Predictor 7" : c.message;
    EXPECT_EQ(e.error().message(), "unsupported filter: " + want);
  }
}

TEST(Predictor, OptimumChoosesTheSmallestSum) {
  // First row of equal bytes: Sub; an equal second row: Up; an all-zero row: None.
  auto enc = predictor_encode(parms(15, 1, 8, 4), Bytes{9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 0, 0});
  ASSERT_TRUE(enc);
  ASSERT_EQ(enc->size(), 15u);
  EXPECT_EQ((*enc)[0], 1);
  EXPECT_EQ((*enc)[5], 2);
  EXPECT_EQ((*enc)[10], 0);
  auto dec = predictor_decode(parms(15, 1, 8, 4), *enc, "FlateDecode", std::nullopt);
  EXPECT_EQ(dec.output, (Bytes{9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 0, 0}));
}

TEST(Predictor, ImageRowsReachOnlyTheLastFlateStep) {
  // PNG-predicted image data inside Flate, decoded as the last step of an image.
  const Bytes samples = {1, 2, 3, 2, 3, 4};
  auto pred = predictor_encode(parms(12, 1, 8, 3), samples);
  ASSERT_TRUE(pred);
  const std::vector<FilterStep> chain = {FilterStep{Filter(Filter::FlateDecode), parms(12, 1, 8, 3)}};
  DecodeOptions opt;
  opt.image_rows = 2;
  auto r = decode(chain, flate_encode(*pred), 1000, opt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bytes, samples);
  // The unpredicted form is handed on unchanged, marked damaged.
  auto u = decode(chain, flate_encode(samples), 1000, opt);
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->damaged);
  EXPECT_EQ(u->bytes, samples);
}
