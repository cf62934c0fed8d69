#include "maldrin_syntax/content.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "filters/encode.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/test_support.hpp"

namespace sarnitex::maldrin_syntax {
namespace {

using support::Bytes;
using support::ByteView;
using testing::TestDoc;

std::string zlib(std::string_view data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), 6);
  out.resize(size);
  return out;
}

std::string stream_body(std::string_view entries, std::string_view data) {
  return "<< " + std::string(entries) + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
         std::string(data) + "\nendstream";
}

// Everything the reader hands out, in reads of `chunk` bytes.
std::string read_all(PageContentReader& reader, std::uint64_t chunk = 7) {
  Bytes out;
  while (reader.read(out, chunk) > 0) {
  }
  return std::string(support::as_chars(out));
}

PageContentReader reader_for(SyntaxDocument& doc, std::uint32_t page) {
  return maldrin_page_content_data(resolve_object<SyntaxDict>(doc.context(), {page, 0}).value());
}

TEST(PageContent, StreamsJoinedWithSeparators) {
  TestDoc t;
  t.object(1, "<< /Contents [2 0 R 3 0 R 4 0 R] >>");
  t.object(2, stream_body("/Filter /FlateDecode", zlib("q 1 0 0 1 0 0 cm")));
  t.object(3, stream_body("/Filter /FlateDecode", zlib("0 g")));
  t.object(4, stream_body("/Filter /Fl", zlib("Q")));
  t.object(5, "<< /Contents [2 0 R null 3 0 R] >>");
  t.object(6, "<< /Contents 3 0 R >>");
  t.object(7, "<< /Contents [2 0 R 2 0 R] >>");
  t.object(8, "<< /Contents (not a stream) >>");
  t.object(9, "<< /Contents [(x) 2 0 R] >>");
  SyntaxDocument doc = t.build();
  auto three = reader_for(doc, 1);
  EXPECT_EQ(read_all(three), "q 1 0 0 1 0 0 cm 0 g Q ");
  auto stops = reader_for(doc, 5);
  EXPECT_EQ(read_all(stops), "q 1 0 0 1 0 0 cm ");
  auto single = reader_for(doc, 6);
  EXPECT_EQ(read_all(single, 1), "0 g");  // one stream: no separator
  // The same stream twice is read twice; its stored size counts once.
  auto twice = reader_for(doc, 7);
  EXPECT_EQ(read_all(twice), "q 1 0 0 1 0 0 cm q 1 0 0 1 0 0 cm ");
  EXPECT_EQ(twice.output_limit(), kContentDecodeAllowance);
  auto nothing = reader_for(doc, 8);
  EXPECT_EQ(nothing.output_limit(), 0u);
  EXPECT_EQ(read_all(nothing), "");
  auto no_first = reader_for(doc, 9);
  EXPECT_EQ(no_first.parts(), 0u);
  EXPECT_EQ(read_all(no_first), "");
}

TEST(PageContent, WhatIsDecodedEagerly) {
  filters::DecodeParms lzw_parms;
  auto lzw = filters::encode(filters::Filter::LZWDecode, lzw_parms, support::as_bytes("1 w"));
  filters::DecodeParms png;
  png.predictor = 2;
  png.columns = 3;
  auto predicted = filters::encode(filters::Filter::FlateDecode, png, support::as_bytes("2 w"));
  TestDoc t;
  t.object(1, "<< /Contents [2 0 R 3 0 R 4 0 R 5 0 R] >>");
  t.object(2, stream_body("/Filter /LZWDecode", support::as_chars(*lzw)));
  t.object(3, stream_body("/Filter /LZWDecode", "\xFF\xFF\xFF\xFF"));  // fails: left out
  t.object(4, stream_body("/Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 3 >>",
                          support::as_chars(*predicted)));
  t.object(5, stream_body("", "S"));
  SyntaxDocument doc = t.build();
  auto reader = reader_for(doc, 1);
  EXPECT_EQ(reader.eagerly_decoded(), 6u);  // the LZW and the predicted Flate stream
  EXPECT_EQ(read_all(reader), "1 w 2 w S ");
  EXPECT_FALSE(reader.cut_off());
}

TEST(PageContent, AZlibBombIsCutAt256MiB) {
  // 1 GiB of spaces deflated to about a megabyte: each further mebibyte,
  // flushed to a byte boundary, compresses to the same bytes, so they are
  // repeated rather than compressed again.
  std::string packed;
  {
    z_stream z{};
    deflateInit(&z, 9);
    const std::string chunk(1 << 20, ' ');
    auto next = [&] {
      std::string out(1 << 16, '\0'), part;
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
      z.avail_in = static_cast<uInt>(chunk.size());
      do {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_SYNC_FLUSH);
        part.append(out.data(), out.size() - z.avail_out);
      } while (z.avail_out == 0);
      return part;
    };
    packed = next();
    const std::string repeated = next();
    ASSERT_EQ(next(), repeated);
    for (int i = 0; i < 1023; ++i) packed += repeated;
    deflateEnd(&z);
  }
  TestDoc t;
  t.object(1, "<< /Contents 2 0 R >>");
  t.object(2, stream_body("/Filter /FlateDecode", packed));
  SyntaxDocument doc = t.build();
  auto reader = reader_for(doc, 1);
  EXPECT_EQ(reader.output_limit(), kContentDecodeAllowance);
  Bytes window;
  std::uint64_t total = 0;
  for (;;) {
    window.clear();
    const std::uint64_t n = reader.read(window, kContentWindow);
    if (n == 0) break;
    total += n;
  }
  EXPECT_EQ(total, kContentDecodeAllowance);
  EXPECT_TRUE(reader.cut_off());
  EXPECT_EQ(reader.eagerly_decoded(), 0u);
}

}  // namespace
}  // namespace sarnitex::maldrin_syntax
