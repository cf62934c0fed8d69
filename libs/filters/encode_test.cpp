#include "filters/encode.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "filters/predictor.hpp"
#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace sarnitex::filters {
namespace {

using support::Bytes;

Bytes hex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

Bytes encoded(Filter filter, ByteView data, DecodeParms parms = {}) {
  auto r = encode(filter, parms, data);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : Bytes{};
}

Bytes decoded(Filter filter, ByteView data, DecodeParms parms = {}) {
  const FilterStep step{filter, parms};
  auto r = decode_limited(std::span(&step, 1), data, 1u << 30);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : Bytes{};
}

// Inputs that exercise each coder's paths: nothing, single bytes, long runs,
// no runs, text and noise.
std::vector<Bytes> sample_inputs() {
  std::vector<Bytes> v;
  v.push_back({});
  v.push_back({0x00});
  v.push_back({0x41, 0x41});
  v.push_back(Bytes(1000, 0x00));
  v.push_back(Bytes(129, 0x7F));
  Bytes alternating;
  for (int i = 0; i < 300; ++i) alternating.push_back(static_cast<std::uint8_t>(i % 2 ? 0xAA : 0x55));
  v.push_back(alternating);
  v.push_back(support::to_bytes("BT /F1 12 Tf 72 712 Td (Hello, world) Tj ET\n q 1 0 0 1 0 0 cm Q\n"));
  std::mt19937 rng(5);
  Bytes noise(70000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  v.push_back(noise);
  Bytes mixed;
  for (int i = 0; i < 20000; ++i) {
    const int kind = static_cast<int>(rng() % 3);
    const std::size_t len = rng() % 200;
    const auto value = static_cast<std::uint8_t>(rng() % 4);
    for (std::size_t k = 0; k < len; ++k) mixed.push_back(kind == 0 ? value : static_cast<std::uint8_t>(rng() % 7));
  }
  v.push_back(mixed);
  return v;
}

TEST(Encode, KnownVectors) {
  struct Case {
    Filter filter;
    Bytes input;
    Bytes expected;
  };
  Bytes zeros300(300, 0);
  zeros300.push_back(0x01);
  std::string a85_300(75, 'z');
  a85_300 += "\n!<~>";  // 01 00 00 00 is 16,777,216: "!<" as the first two of five digits
  std::string hex33;
  for (int i = 0; i < 32; ++i) hex33 += "AB";
  hex33 += "\nAB>";
  const std::vector<Case> cases = {
      {Filter::RunLengthDecode, hex("41 41 42"), hex("FF 41 00 42 80")},
      {Filter::RunLengthDecode, hex("41 41 41"), hex("FE 41 80")},
      {Filter::RunLengthDecode, hex("41 42 42 43"), hex("00 41 FF 42 00 43 80")},
      {Filter::RunLengthDecode, hex("41 42 43 43"), hex("01 41 42 FF 43 80")},
      {Filter::RunLengthDecode, {}, hex("80")},
      {Filter::ASCII85Decode, hex("00 00 00 00"), support::to_bytes("z~>")},
      {Filter::ASCII85Decode, hex("00"), support::to_bytes("!!~>")},
      {Filter::ASCII85Decode, hex("00 00 00 00 00"), support::to_bytes("z!!~>")},
      {Filter::ASCII85Decode, support::to_bytes("Man "), support::to_bytes("9jqo^~>")},
      {Filter::ASCII85Decode, zeros300, support::to_bytes(a85_300)},
      {Filter::ASCII85Decode, {}, support::to_bytes("~>")},
      {Filter::ASCIIHexDecode, hex("00 7F FE"), support::to_bytes("007FFE>")},
      {Filter::ASCIIHexDecode, Bytes(33, 0xAB), support::to_bytes(hex33)},
      {Filter::ASCIIHexDecode, {}, support::to_bytes(">")},
      {Filter::LZWDecode, {}, hex("80 40 40")},
      // 256, 65, 65 in 9 bits, then 257: 100000000 001000001 001000001 100000001
      {Filter::LZWDecode, hex("41 41"), hex("80 10 48 30 10")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoded(c.filter, c.input), c.expected) << c.filter.name() << " of " << c.input.size() << " bytes";
  }
  Bytes run200 = encoded(Filter::RunLengthDecode, Bytes(200, 0x33));
  EXPECT_EQ(run200, hex("81 33 B9 33 80"));
}

TEST(Encode, RoundTripsThroughTheDecoders) {
  DecodeParms png;
  png.predictor = 12;
  png.colors = 3;
  png.columns = 10;
  DecodeParms tiff;
  tiff.predictor = 2;
  tiff.colors = 2;
  tiff.columns = 7;
  DecodeParms early0;
  early0.early_change = 0;
  struct Setting {
    Filter filter;
    DecodeParms parms;
  };
  const std::vector<Setting> settings = {
      {Filter::FlateDecode, {}},   {Filter::FlateDecode, png},    {Filter::LZWDecode, {}},
      {Filter::LZWDecode, early0}, {Filter::LZWDecode, tiff},     {Filter::ASCIIHexDecode, {}},
      {Filter::ASCII85Decode, {}}, {Filter::RunLengthDecode, {}},
  };
  for (const auto& s : settings) {
    for (const Bytes& input : sample_inputs()) {
      const Bytes e = encoded(s.filter, input, s.parms);
      EXPECT_EQ(decoded(s.filter, e, s.parms), input)
          << s.filter.name() << " predictor " << s.parms.predictor << " early " << s.parms.early_change << ", "
          << input.size() << " bytes";
    }
  }
}

TEST(Encode, RunLengthLiteralsNeverHoldAdjacentEqualBytes) {
  for (const Bytes& input : sample_inputs()) {
    const Bytes e = encoded(Filter::RunLengthDecode, input);
    std::size_t p = 0;
    while (p < e.size() && e[p] != 128) {
      if (e[p] < 128) {
        const std::size_t len = e[p] + 1u;
        ASSERT_LE(p + 1 + len, e.size());
        for (std::size_t i = p + 2; i < p + 1 + len; ++i) ASSERT_NE(e[i], e[i - 1]) << "literal at " << p;
        p += 1 + len;
      } else {
        p += 2;
      }
    }
    EXPECT_EQ(p + 1, e.size());
  }
}

TEST(Encode, Ascii85LinesHoldAtMost75Characters) {
  Bytes input(1000);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const std::string text(support::as_chars(encoded(Filter::ASCII85Decode, input)));
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) EXPECT_EQ(nl - start, 75u);
  EXPECT_LE(text.size() - start, 77u);
  EXPECT_EQ(text.substr(text.size() - 2), "~>");
}

// Reads LZW codes with the widths a reader with the same EarlyChange uses.
std::vector<unsigned> lzw_codes(const Bytes& data, unsigned early) {
  std::vector<unsigned> codes;
  std::size_t bit = 0;
  unsigned next = 258;
  bool first_after_clear = true;
  for (;;) {
    const unsigned n = next + early;
    const unsigned width = n < 512 ? 9 : n < 1024 ? 10 : n < 2048 ? 11 : 12;
    if (bit + width > data.size() * 8) break;
    unsigned code = 0;
    for (unsigned i = 0; i < width; ++i, ++bit) code = (code << 1) | ((data[bit / 8] >> (7 - bit % 8)) & 1);
    codes.push_back(code);
    if (code == 257) break;
    if (code == 256) {
      next = 258;
      first_after_clear = true;
      continue;
    }
    if (!first_after_clear) ++next;
    first_after_clear = false;
  }
  return codes;
}

TEST(Encode, LzwClearsTheTableAfterEntry4095) {
  // Each code written before the end adds one entry: the 3,838th code after
  // the first clear makes entry 4095, and a clear follows it.
  Bytes input;
  for (unsigned a = 0; a < 256 && input.size() < 9000; ++a)
    for (unsigned b = 0; b < 256 && input.size() < 9000; b += 3) {
      input.push_back(static_cast<std::uint8_t>(a));
      input.push_back(static_cast<std::uint8_t>(b));
    }
  for (unsigned early : {0u, 1u}) {
    DecodeParms parms;
    parms.early_change = early;
    const Bytes e = encoded(Filter::LZWDecode, input, parms);
    const auto codes = lzw_codes(e, early);
    ASSERT_GT(codes.size(), 3840u);
    EXPECT_EQ(codes[0], 256u);
    EXPECT_EQ(codes[3839], 256u) << "early change " << early;
    EXPECT_EQ(std::count(codes.begin(), codes.begin() + 3839, 256u), 1);
    EXPECT_EQ(codes.back(), 257u);
    EXPECT_EQ(decoded(Filter::LZWDecode, e, parms), input);
  }
}

TEST(Encode, RefusesImageCodingsAndPassesPredictorErrorsOn) {
  for (Filter f : {Filter(Filter::DCTDecode), Filter(Filter::JPXDecode), Filter(Filter::JBIG2Decode),
                   Filter(Filter::CCITTFaxDecode), Filter(Filter::Crypt), Filter::other("Foo")}) {
    auto r = encode(f, {}, support::to_bytes("abc"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), FilterError::Kind::Unsupported);
    EXPECT_EQ(r.error().message(), "unsupported filter: encoding with " + std::string(f.name()));
  }
  DecodeParms bad;
  bad.predictor = 3;
  const Bytes data = support::to_bytes("abcdef");
  for (Filter f : {Filter(Filter::FlateDecode), Filter(Filter::LZWDecode)}) {
    auto r = encode(f, bad, data);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), predictor_encode(bad, data).error());
  }
}

TEST(Encode, QpdfReadsEveryEncodingBack) {
  if (!testsupport::have_program("qpdf")) GTEST_SKIP() << "qpdf not installed";
  std::mt19937 rng(11);
  Bytes input = support::to_bytes("0 0 m 100 100 l S\n");
  for (int i = 0; i < 3000; ++i) input.push_back(static_cast<std::uint8_t>(rng() % 5 == 0 ? rng() : 'a' + i % 3));
  input.resize(input.size() / 16 * 16);  // whole predictor rows: qpdf fills a partial last row with zeros
  DecodeParms png;
  png.predictor = 15;
  png.columns = 16;
  struct Stored {
    Filter filter;
    DecodeParms parms;
    std::string dict;
  };
  const std::vector<Stored> stored = {
      {Filter::FlateDecode, {}, "/Filter /FlateDecode"},
      {Filter::FlateDecode, png, "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Columns 16 >>"},
      {Filter::LZWDecode, {}, "/Filter /LZWDecode"},
      {Filter::ASCIIHexDecode, {}, "/Filter /ASCIIHexDecode"},
      {Filter::ASCII85Decode, {}, "/Filter /ASCII85Decode"},
      {Filter::RunLengthDecode, {}, "/Filter /RunLengthDecode"},
  };
  testsupport::PdfBuilder pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  std::uint64_t number = 10;
  for (const auto& s : stored) pdf.stream(number++, s.dict, support::as_chars(encoded(s.filter, input, s.parms)));
  pdf.xref_table("/Root 1 0 R");
  testsupport::TempDir dir;
  const std::string path = dir.file("encoded.pdf");
  testsupport::write_file(path, pdf.str());
  for (std::uint64_t n = 10; n < number; ++n) {
    const auto r =
        testsupport::run_process({"qpdf", "--show-object=" + std::to_string(n), "--filtered-stream-data", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == std::string(support::as_chars(input)))
        << stored[n - 10].dict << ": " << r.out.size() << " bytes read back of " << input.size();
  }
}

}  // namespace
}  // namespace sarnitex::filters
