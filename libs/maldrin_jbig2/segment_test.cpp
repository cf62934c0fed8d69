// Segment parsing: both organisations, header fields, the stripe height,
// page checks and the parse limits, on hand-made bytes.
#include "maldrin_jbig2/segment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sarnitex::maldrin_jbig2 {
namespace {

using support::Bytes;

void put32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A segment header with short-form references (width chosen from the
// segment number) and a one-byte page association, then its data.
Bytes segment(std::uint32_t number, std::uint8_t type, const std::vector<std::uint32_t>& refs, const Bytes& data,
              std::optional<std::uint32_t> length = std::nullopt) {
  Bytes out;
  put32(out, number);
  out.push_back(type);
  out.push_back(static_cast<std::uint8_t>(refs.size() << 5));
  const int width = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
  for (std::uint32_t r : refs)
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(r >> (8 * i)));
  out.push_back(1);
  put32(out, length.value_or(static_cast<std::uint32_t>(data.size())));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes page_info(std::uint32_t width, std::uint32_t height, std::uint8_t flags = 0) {
  Bytes out;
  put32(out, width);
  put32(out, height);
  put32(out, 0);
  put32(out, 0);
  out.push_back(flags);
  out.push_back(0);
  out.push_back(0);
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes be(std::uint32_t v) {
  Bytes out;
  put32(out, v);
  return out;
}

const Bytes kFileId{0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};

std::string text_of(const std::expected<ParsedStream, Jbig2Error>& r) {
  return r ? std::string("ok") : std::string(r.error().text());
}

TEST(Jbig2Segments, RefusalsAndPageChecks) {
  const Bytes page = segment(0, 48, {}, page_info(10, 10));
  struct Case {
    const char* name;
    Bytes data;
    const char* text;
  };
  Bytes long_refs = {0, 0, 0, 9, 0, 0xE0, 0x01, 0x00, 0x00};  // segment 9, long form, 65,536 references
  Bytes long_ok = {0, 1, 0, 0, 0, 0xE0, 0x00, 0xFF, 0xFF};    // segment 65,536, long form, 65,535 references
  long_ok.resize(long_ok.size() + 65536 / 8, 0);              // retention bits
  for (std::uint32_t i = 0; i < 65535; ++i) long_ok.insert(long_ok.end(), {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)});
  long_ok.push_back(1);
  put32(long_ok, 0);
  const Case cases[] = {
      {"empty", {}, "missing page information segment"},
      {"file id only", kFileId, "unexpected end of input"},
      {"reserved file flags", cat({kFileId, {0x10}}), "reserved bits must be zero"},
      {"page count cut short", cat({kFileId, {0x00, 0, 0, 0}}), "unexpected end of input"},
      {"type 1", segment(0, 1, {}, {}), "unknown or reserved segment type"},
      {"type 63", segment(0, 63, {}, {}), "unknown or reserved segment type"},
      {"count 5", {0, 0, 0, 3, 48, 0xA0}, "invalid referred-to segment count"},
      {"count 6", {0, 0, 0, 3, 48, 0xC0}, "invalid referred-to segment count"},
      {"long count 65,536", long_refs, "invalid referred-to segment count"},
      {"long count 65,535", cat({long_ok, page}), "ok"},
      {"refers to itself", segment(4, 48, {4}, page_info(1, 1)), "segment refers to larger segment number"},
      {"header cut short", Bytes{0, 0, 0, 1, 48}, "unexpected end of input"},
      {"data cut short", segment(0, 48, {}, page_info(10, 10), 40), "unexpected end of input"},
      {"page info short", segment(0, 48, {}, Bytes(18, 0)), "unexpected end of input"},
      {"zero width", segment(0, 48, {}, page_info(0, 10)), "page has zero width or height"},
      {"65,535 x 4,096", segment(0, 48, {}, page_info(65535, 4096)), "ok"},
      {"65,535 x 4,097", segment(0, 48, {}, page_info(65535, 4097)), "a bitmap is larger than the decoder holds"},
      {"65,536 x 1", segment(0, 48, {}, page_info(65536, 1)), "a bitmap is larger than the decoder holds"},
      {"unknown height", segment(0, 48, {}, page_info(10, 0xFFFFFFFF)), "page height unknown with no stripe segments"},
      {"five-byte stripe end", cat({segment(0, 48, {}, page_info(10, 0xFFFFFFFF)), segment(1, 50, {}, Bytes(5, 0))}),
       "page height unknown with no stripe segments"},
      {"unknown length without marker",
       cat({page, segment(1, 38, {}, Bytes(30, 0x11), 0xFFFFFFFF)}), "missing end marker for unknown-length region"},
      {"unknown length too short", cat({page, segment(1, 38, {}, Bytes(17, 0), 0xFFFFFFFF)}),
       "unexpected end of input"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(jbig2_parse(c.data, std::nullopt)), c.text) << c.name;
}

TEST(Jbig2Segments, ReferenceWidthsFollowTheSegmentNumber) {
  // Segment 256 refers with one byte, 257 with two, 65,537 with four.
  const Bytes data = cat({segment(0, 48, {}, page_info(2, 2)), segment(256, 53, {255}, {}),
                          segment(257, 53, {256, 3}, {}), segment(65537, 53, {65536}, {})});
  auto parsed = jbig2_parse(data, std::nullopt);
  ASSERT_TRUE(parsed) << parsed.error().text();
  ASSERT_EQ(parsed->segments.size(), 4u);
  EXPECT_EQ(parsed->segments[1].header.referred_to_segments, (std::vector<std::uint32_t>{255}));
  EXPECT_EQ(parsed->segments[2].header.referred_to_segments, (std::vector<std::uint32_t>{256, 3}));
  EXPECT_EQ(parsed->segments[3].header.referred_to_segments, (std::vector<std::uint32_t>{65536}));
  EXPECT_EQ(parsed->segments[3].header.segment_type, SegmentType::Tables);
}

TEST(Jbig2Segments, OrderGlobalsAndStripes) {
  const Bytes globals = cat({segment(3, 62, {}, {'g'}), segment(2, 62, {}, {'h'})});
  const Bytes data = cat({segment(3, 62, {}, {'p'}), segment(1, 62, {}, {'q'}),
                          segment(0, 48, {}, page_info(10, 0xFFFFFFFF)), segment(5, 50, {}, be(99)),
                          segment(6, 50, {}, be(199)), segment(7, 50, {}, be(0xFFFFFFFF)),
                          segment(8, 51, {}, {}), Bytes{0xDE, 0xAD}});
  auto parsed = jbig2_parse(data, globals);
  ASSERT_TRUE(parsed) << parsed.error().text();
  std::string order;
  for (const Segment& s : parsed->segments) {
    order += std::to_string(s.header.segment_number);
    if (s.header.segment_type == SegmentType::Extension) order += static_cast<char>(s.data[0]);
    order += ' ';
  }
  // Stable by number: global 3 stays ahead of page 3; page 1 before global 2;
  // the bytes after the end of file are not read.
  EXPECT_EQ(order, "0 1q 2h 3g 3p 5 6 7 8 ");
  EXPECT_TRUE(parsed->has_end_of_stripe);
  EXPECT_EQ(parsed->stripe_height, 200u);
  EXPECT_EQ(parsed->page_height, 200u);
  EXPECT_EQ(parsed->page_width, 10u);
}

TEST(Jbig2Segments, StandaloneFilesInBothOrganisations) {
  const Bytes info = page_info(4, 3);
  // Sequential with the page count: header, data, header, data, then junk after end of file.
  const Bytes sequential =
      cat({kFileId, {0x01}, be(1), segment(0, 48, {}, info), segment(1, 49, {}, {}), segment(2, 51, {}, {}), {1, 2, 3}});
  // Random access without the page count: all headers, then all data.
  Bytes random = cat({kFileId, {0x02}});
  const Bytes h0 = segment(0, 48, {}, {}, static_cast<std::uint32_t>(info.size()));
  const Bytes h1 = segment(1, 62, {}, {}, 2);
  const Bytes h2 = segment(2, 51, {}, {});
  random = cat({random, h0, h1, h2, info, {0xAA, 0xBB}});
  for (const Bytes* data : std::initializer_list<const Bytes*>{&sequential, &random}) {
    auto parsed = jbig2_parse(*data, std::nullopt);
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(parsed->page_width, 4u);
    EXPECT_EQ(parsed->page_height, 3u);
    EXPECT_EQ(parsed->segments.back().header.segment_type, SegmentType::EndOfFile);
  }
  auto parsed = jbig2_parse(random, std::nullopt);
  EXPECT_EQ(parsed->segments[1].data.size(), 2u);
  EXPECT_EQ(parsed->segments[1].data[0], 0xAA);

  // A near miss of the file ID is embedded data whose first segment number is 0x974A4232.
  const Bytes near = cat({{0x97, 0x4A, 0x42, 0x32, 0x30, 0x00, 0x01}, be(19), info});
  parsed = jbig2_parse(near, std::nullopt);
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(parsed->segments[0].header.segment_number, 0x974A4232u);
}

TEST(Jbig2Segments, UnknownLengthEndsAtTheFirstMarker) {
  Bytes region;
  for (std::uint32_t v : {8u, 4u, 0u, 0u}) put32(region, v);
  region.push_back(0);     // OR
  region.push_back(0x00);  // arithmetic, template 0
  // The AT pixel bytes happen to hold FF AC: the data ends four bytes after them.
  const Bytes body = cat({region, {0xFF, 0xAC}, be(4)});
  const Bytes data = cat({segment(0, 48, {}, page_info(8, 4)), segment(1, 38, {}, body, 0xFFFFFFFF),
                          segment(2, 49, {}, {})});
  auto parsed = jbig2_parse(data, std::nullopt);
  ASSERT_TRUE(parsed) << parsed.error().text();
  ASSERT_EQ(parsed->segments.size(), 3u);
  EXPECT_EQ(parsed->segments[1].data.size(), 24u);
  EXPECT_EQ(parsed->segments[2].header.segment_type, SegmentType::EndOfPage);
}

TEST(Jbig2Segments, TooManySegmentsCountsTheGlobals) {
  const Bytes one = segment(0, 62, {}, {});
  Bytes globals;
  for (int i = 0; i < 1048576; ++i) globals.insert(globals.end(), one.begin(), one.end());
  EXPECT_EQ(text_of(jbig2_parse(segment(0, 48, {}, page_info(1, 1)), globals)),
            "too many segments or references in a stream");
  globals.resize(globals.size() - one.size());
  EXPECT_EQ(text_of(jbig2_parse(segment(0, 48, {}, page_info(1, 1)), globals)), "ok");
}

}  // namespace
}  // namespace sarnitex::maldrin_jbig2
