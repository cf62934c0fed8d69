#include "cos/stream_decode.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cos/budget.hpp"
#include "cos/parser.hpp"
#include "filters/flate.hpp"

namespace sarnitex::cos {
namespace {

Dictionary dict(std::string_view text) {
  Lexer lx(support::as_bytes(text));
  auto o = parse_object(lx);
  EXPECT_TRUE(o && o->as_dictionary()) << text;
  return o ? *o->as_dictionary() : Dictionary{};
}

Stream stream(std::string_view entries, std::string_view data) {
  return Stream::make(dict(entries), support::to_bytes(data));
}

TEST(ReadDecodeParms, PairsNamesWithParametersAndDropsCrypt) {
  auto steps = read_decode_parms(
      dict("<< /Filter [/FlateDecode /Crypt /ASCIIHexDecode] /DecodeParms [<< /Predictor 12 >> null null] >>"));
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].filter.kind(), filters::Filter::FlateDecode);
  EXPECT_EQ(steps[0].parms.predictor, 12);
  EXPECT_EQ(steps[0].parms.columns, 1);
  EXPECT_EQ(steps[1].filter.kind(), filters::Filter::ASCIIHexDecode);
  EXPECT_EQ(steps[1].parms, filters::DecodeParms{});

  // References are not followed here: the defaults.
  steps = read_decode_parms(dict("<< /Filter /FlateDecode /DecodeParms 7 0 R >>"));
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].parms, filters::DecodeParms{});

  steps = read_decode_parms(dict("<< /Filter /LZW /DecodeParms << /EarlyChange 0 /Columns 4.0 /Colors 2.5 >> >>"));
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].parms.early_change, 0);
  EXPECT_EQ(steps[0].parms.columns, 4);
  EXPECT_EQ(steps[0].parms.colors, 1);
}

TEST(PlainDecoders, ShapeAndLimits) {
  EXPECT_EQ(stream("<< /Filter 5 >>", "x").decoded(100).error().message(),
            "stream data could not be decoded: unsupported filter: /Filter is not a name or an array of names");
  EXPECT_EQ(stream("<< /Filter [/AHx 5] >>", "x").decoded(100).error().message(),
            "stream data could not be decoded: unsupported filter: /Filter is not a name or an array of names");
  EXPECT_TRUE(stream("<< /Filter null >>", "x").decoded(100));
  EXPECT_EQ(stream("<< >>", "0123456789").decoded(5).error().message(),
            "stream data could not be decoded: decoded output exceeds the limit of 5 bytes");
  EXPECT_EQ(stream("<< >>", "01234").decoded(5).value(), support::to_bytes("01234"));
  EXPECT_EQ(stream("<< /Filter /DCTDecode >>", "x").decoded(5).error().message(),
            "stream data could not be decoded: unsupported filter: DCTDecode");

  // Only the first step: the hex output, still deflated.
  const Bytes z = filters::flate_encode(support::as_bytes("hello"));
  std::string hex;
  for (auto b : z) hex += fmt::format("{:02x}", b);
  const Stream two = stream("<< /Filter [/ASCIIHexDecode /FlateDecode] >>", hex + ">");
  EXPECT_EQ(two.decoded_with_limit(1000).value(), z);
  EXPECT_EQ(two.decoded(1000).value(), support::to_bytes("hello"));
}

TEST(PlainDecoders, CorruptDataToleranceDiffers) {
  const Stream bad = stream("<< /Filter /ASCIIHexDecode >>", "4142zz");
  auto tolerant = bad.decoded(100);
  ASSERT_TRUE(tolerant);
  EXPECT_EQ(*tolerant, support::to_bytes("AB"));
  EXPECT_FALSE(bad.decoded_image_data(100));
}

TEST(PlainDecoders, LimitIsCappedAtOneGiB) {
  const Stream s = stream("<< >>", "abc");
  EXPECT_TRUE(s.decoded(2ull << 30));
  ImageBudget budget{1000, 0};
  EXPECT_TRUE(s.decoded_under_budget(2ull << 30, budget));
  EXPECT_EQ(budget.remaining, 997u);
}

TEST(HasDecodableFilters, LastStepMayBeAnImageCodec) {
  EXPECT_TRUE(stream("<< >>", "").has_decodable_filters());
  EXPECT_TRUE(stream("<< /Filter [/AHx /JBIG2Decode] >>", "").has_decodable_filters());
  EXPECT_TRUE(stream("<< /Filter /CCITTFaxDecode >>", "").has_decodable_filters());
  EXPECT_FALSE(stream("<< /Filter [/JBIG2Decode /AHx] >>", "").has_decodable_filters());
  EXPECT_FALSE(stream("<< /Filter /DCTDecode >>", "").has_decodable_filters());
  EXPECT_FALSE(stream("<< /Filter 1 >>", "").has_decodable_filters());
}

TEST(SetFlateData, ReplacesFilterAndData) {
  Stream s = stream("<< /Filter /AHx /DecodeParms << /X 1 >> /Length 3 >>", "abc");
  s = std::move(s).set_flate_data(support::as_bytes("new data"));
  EXPECT_EQ(s.dictionary.get_name("Filter"), "FlateDecode");
  EXPECT_FALSE(s.dictionary.get("DecodeParms"));
  EXPECT_EQ(s.decoded(100).value(), support::to_bytes("new data"));
}

}  // namespace
}  // namespace sarnitex::cos
