#include "corvane/decode.hpp"

#include <gtest/gtest.h>

#include "corvane/test_print.hpp"
#include <zlib.h>

#include "support/log.hpp"

namespace sarnitex::corvane {
namespace {

using O = CorvaneObject;

Bytes zlib(std::string_view data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  compress2(out.data(), &size, reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 6);
  out.resize(size);
  return out;
}

CorvaneStream stream_with(Bytes content, std::optional<O> filter, std::optional<O> parms = std::nullopt) {
  CorvaneDictionary d;
  if (filter) d.set("Filter", *filter);
  if (parms) d.set("DecodeParms", *parms);
  return corvane_stream_new(std::move(d), std::move(content));
}

O names(std::initializer_list<const char*> list) {
  CorvaneArray a;
  for (const char* n : list) a.push_back(O::name(n));
  return O::array(std::move(a));
}

O parms(std::initializer_list<std::pair<const char*, O>> entries) {
  CorvaneDictionary d;
  for (const auto& [k, v] : entries) d.set(k, v);
  return O::dictionary(std::move(d));
}

std::string text(const std::expected<Bytes, CorvaneError>& r) {
  return r ? std::string(r->begin(), r->end()) : "error: " + r.error().debug();
}

TEST(CorvaneDecodeTest, FilterLists) {
  const Bytes raw = support::to_bytes("raw");
  EXPECT_EQ(text(corvane_decompress_stream(stream_with(raw, names({})), std::nullopt)), "raw");
  EXPECT_EQ(text(corvane_decompress_stream(stream_with(raw, std::nullopt), std::nullopt)), "raw");
  EXPECT_EQ(text(corvane_decompress_stream(stream_with(raw, O::integer(3)), std::nullopt)), "raw");
  EXPECT_EQ(corvane_decompress_stream(stream_with(raw, O::name("Fl")), std::nullopt).error(),
            CorvaneError::unimplemented("decompression algorithms"));
  EXPECT_EQ(corvane_decompress_stream(stream_with(zlib("x"), names({"FlateDecode", "DCTDecode"})), std::nullopt).error(),
            CorvaneError::unimplemented("decompression algorithms"));
  EXPECT_EQ(corvane_stream_filters(stream_with(raw, O::integer(3))).error(),
            CorvaneError::object_type("Name or Array", "Integer"));
  CorvaneArray mixed{O::name("FlateDecode"), O::integer(1)};
  EXPECT_EQ(corvane_stream_filters(stream_with(raw, O::array(mixed))).error(), CorvaneError::object_type("Name", "Integer"));
}

TEST(CorvaneDecodeTest, FlateToleratesDamage) {
  support::ScopedCapture capture;
  const std::string body = "the quick brown fox jumps over the lazy dog, again and again and again";
  Bytes full = zlib(body);
  EXPECT_EQ(text(corvane_decompress_stream(stream_with(full, O::name("FlateDecode")), std::nullopt)), body);
  EXPECT_TRUE(capture.sink().records().empty());

  Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(full.size() / 2));
  auto partial = corvane_decompress_stream(stream_with(cut, O::name("FlateDecode")), std::nullopt);
  ASSERT_TRUE(partial);
  EXPECT_LT(partial->size(), body.size());
  EXPECT_EQ(std::string(partial->begin(), partial->end()), body.substr(0, partial->size()));
  EXPECT_EQ(capture.sink().messages("corvane::object"), (std::vector<std::string>{"incomplete deflate stream"}));
  capture.sink().clear();

  Bytes bad_header = full;
  bad_header[0] = 0x00;
  bad_header[1] = 0x00;
  EXPECT_EQ(text(corvane_decompress_stream(stream_with(bad_header, O::name("FlateDecode")), std::nullopt)), body);
  EXPECT_EQ(capture.sink().messages("corvane::object"), (std::vector<std::string>{"corrupt deflate stream"}));
  capture.sink().clear();

  const Bytes garbage = {0, 0, 'g', 'a', 'r', 'b', 'a', 'g', 'e'};
  EXPECT_EQ(text(corvane_decompress_stream(stream_with(garbage, O::name("FlateDecode")), std::nullopt)), "");
  ASSERT_EQ(capture.sink().messages("corvane::object").size(), 2u);
  EXPECT_EQ(capture.sink().messages("corvane::object")[1].rfind("raw deflate fallback also failed: ", 0), 0u);
  capture.sink().clear();

  EXPECT_EQ(text(corvane_decompress_stream(stream_with({}, O::name("FlateDecode")), std::nullopt)), "");
  EXPECT_TRUE(capture.sink().records().empty());
}

TEST(CorvaneDecodeTest, DecodeLimit) {
  const std::string hundred(100, 'x');
  const auto flate = [](const std::string& s) { return stream_with(zlib(s), O::name("FlateDecode")); };
  EXPECT_EQ(corvane_decompress_stream(flate(hundred), 100)->size(), 100u);
  EXPECT_EQ(corvane_decompress_stream(flate(hundred + "x"), 100).error(), CorvaneError::memory_limit(100));
  EXPECT_EQ(corvane_decompress_stream(stream_with(Bytes(101, 'a'), std::nullopt), 100).error(),
            CorvaneError::memory_limit(100));
  EXPECT_EQ(corvane_decompressed_content_limited(stream_with(Bytes(101, 'a'), names({})), 100).error(),
            CorvaneError::memory_limit(100));
  EXPECT_EQ(corvane_decompress_stream(stream_with(support::to_bytes(std::string(300, '0')), O::name("ASCIIHexDecode")), 100)
                .error(),
            CorvaneError::memory_limit(100));
}

TEST(CorvaneDecodeTest, AsciiAndRunLength) {
  support::ScopedCapture capture;
  const auto decode = [](std::string_view data, const char* filter) {
    return corvane_decompress_stream(stream_with(support::to_bytes(data), O::name(filter)), std::nullopt);
  };
  EXPECT_EQ(text(decode("87cURD]i,\"Ebo7~>", "ASCII85Decode")), "Hello World");
  EXPECT_TRUE(capture.sink().records().empty());
  EXPECT_EQ(text(decode("87cURD]i,\"Ebo7~>\n", "ASCII85Decode")), "Hello World");
  EXPECT_EQ(capture.sink().messages("corvane::object"),
            (std::vector<std::string>{"ASCII85 stream is missing its EOD marker"}));
  EXPECT_EQ(text(decode("z~>", "ASCII85Decode")), std::string(4, '\0'));
  EXPECT_EQ(decode("87z~>", "ASCII85Decode").error(),
            CorvaneError::decompress(
                {CorvaneDecompressError::Kind::Ascii85, "z character is not allowed in the middle of a group", 0}));
  EXPECT_EQ(text(decode("8~>", "ASCII85Decode")), "");
  EXPECT_EQ(decode("uuuuu~>", "ASCII85Decode").error(),
            CorvaneError::decompress({CorvaneDecompressError::Kind::Ascii85, "group value out of range", 0}));

  EXPECT_EQ(text(decode("48656C6C6F>", "ASCIIHexDecode")), "Hello");
  EXPECT_EQ(text(decode("ABC>", "ASCIIHexDecode")), "\xAB\xC0");
  EXPECT_EQ(decode("4G", "ASCIIHexDecode").error(),
            CorvaneError::decompress({CorvaneDecompressError::Kind::AsciiHex, "invalid hexadecimal character", 0}));

  EXPECT_EQ(text(decode("\x02" "abc\xFEx\x80zzz", "RunLengthDecode")), "abcxxx");
  EXPECT_EQ(text(decode(std::string_view("\x00" "a\xFE", 3), "RunLengthDecode")), "a");
}

// LZW codes of 9 bits written most significant bit first.
Bytes lzw_codes(const std::vector<int>& codes) {
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (int c : codes) {
    acc = (acc << 9) | static_cast<std::uint32_t>(c);
    bits += 9;
    while (bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc >> (bits - 8)));
      bits -= 8;
    }
  }
  if (bits > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
  return out;
}

TEST(CorvaneDecodeTest, Lzw) {
  support::ScopedCapture capture;
  // "ABABABA": A B AB ABA
  const std::vector<int> codes = {256, 'A', 'B', 258, 260};
  auto with_end = codes;
  with_end.push_back(257);
  const auto lzw = [](const Bytes& b) {
    return corvane_decompress_stream(stream_with(b, O::name("LZWDecode")), std::nullopt);
  };
  EXPECT_EQ(text(lzw(lzw_codes(with_end))), "ABABABA");
  EXPECT_TRUE(capture.sink().records().empty());
  EXPECT_EQ(text(lzw(lzw_codes(codes))), "ABABABA");
  EXPECT_EQ(capture.sink().messages("corvane::object"),
            (std::vector<std::string>{"No more data but no end marker detected"}));
}

TEST(CorvaneDecodeTest, Predictors) {
  const auto predict = [](Bytes data, std::initializer_list<std::pair<const char*, O>> entries) {
    CorvaneDictionary d;
    for (const auto& [k, v] : entries) d.set(k, v);
    return corvane_apply_predictor(std::move(data), &d);
  };
  const Bytes up = {2, 1, 2, 3, 2, 1, 1, 1};
  const auto png = [&](Bytes data, std::int64_t columns) {
    return predict(std::move(data), {{"Predictor", O::integer(12)}, {"Columns", O::integer(columns)}});
  };
  EXPECT_EQ(*png(up, 3), (Bytes{1, 2, 3, 2, 3, 4}));
  EXPECT_EQ(png(Bytes(up.begin(), up.end() - 1), 3).error(),
            CorvaneError::io({CorvaneIoError::Kind::UnexpectedEof, "failed to fill whole buffer"}));
  EXPECT_EQ(png({5, 1, 2, 3}, 3).error(), CorvaneError::io({CorvaneIoError::Kind::InvalidData, "invalid PNG filter type (5)"}));
  EXPECT_EQ(png(Bytes(8, 0), 8).error(),
            CorvaneError::io({CorvaneIoError::Kind::InvalidData, "PNG predictor row is longer than the data"}));
  // Sub, Average and Paeth rows with 2 bytes per pixel.
  EXPECT_EQ(*predict({1, 1, 2, 1, 1, 3, 10, 20, 4, 4, 4, 1, 1, 1, 1},
                     {{"Predictor", O::integer(15)}, {"Columns", O::integer(2)}, {"Colors", O::integer(2)}}),
            (Bytes{1, 2, 2, 3, 10, 21, 10, 16, 11, 22, 12, 17}));

  const auto tiff = [&](Bytes data, std::int64_t bpc, std::int64_t columns, std::int64_t colors = 1) {
    return predict(std::move(data), {{"Predictor", O::integer(2)},
                                     {"BitsPerComponent", O::integer(bpc)},
                                     {"Columns", O::integer(columns)},
                                     {"Colors", O::integer(colors)}});
  };
  const CorvaneError sizes = CorvaneError::decompress(
      {CorvaneDecompressError::Kind::Predictor, "TIFF Predictor 2 supports only 1-, 2-, 4-, 8- or 16-bit components", 0});
  EXPECT_EQ(tiff({1}, 3, 1).error(), sizes);
  EXPECT_EQ(tiff({1}, 32, 1).error(), sizes);
  EXPECT_EQ(*tiff({1, 1, 1, 5, 1}, 8, 3), (Bytes{1, 2, 3, 5, 6}));
  EXPECT_EQ(*tiff({0, 1, 0, 2, 0xFF, 0xFF}, 16, 3), (Bytes{0, 1, 0, 3, 0, 2}));
  // 4 bits, 3 columns: samples 1 2 3 | pad nibble kept.
  EXPECT_EQ(*tiff({0x11, 0x1F}, 4, 3), (Bytes{0x12, 0x3F}));
  EXPECT_EQ(tiff({1}, 2, std::numeric_limits<std::int64_t>::max(), 2).error(),
            CorvaneError::decompress({CorvaneDecompressError::Kind::Predictor, "predictor row size overflows", 0}));

  for (const O& odd : {O::integer(1), O::real(12.5f), O::name("PNG")})
    EXPECT_EQ(*predict(up, {{"Predictor", odd}, {"Columns", O::integer(3)}}), up);
  // DecodeParms as an array is not read: the Up rows stay as they are.
  CorvaneStream s = stream_with(zlib(std::string(up.begin(), up.end())), O::name("FlateDecode"),
                                O::array({parms({{"Predictor", O::integer(12)}, {"Columns", O::integer(3)}})}));
  EXPECT_EQ(*corvane_decompress_stream(s, std::nullopt), up);
}

TEST(CorvaneDecodeTest, InPlaceDropsTheFilterEntries) {
  CorvaneStream s = stream_with(zlib("abc"), O::name("FlateDecode"), parms({{"Predictor", O::integer(1)}}));
  ASSERT_TRUE(corvane_decompress_in_place(s));
  EXPECT_FALSE(s.dict.contains("Filter"));
  EXPECT_FALSE(s.dict.contains("DecodeParms"));
  EXPECT_EQ(*s.dict.find("Length"), O::integer(3));
  CorvaneStream bad = stream_with(support::to_bytes("4G"), O::name("ASCIIHexDecode"));
  const CorvaneStream before = bad;
  EXPECT_FALSE(corvane_decompress_in_place_limited(bad, 10));
  EXPECT_EQ(bad, before);
}

}  // namespace
}  // namespace sarnitex::corvane
