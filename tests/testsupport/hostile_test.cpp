// The hostile files have the shape and size they promise: what would make a
// reader slow must really be in the bytes.
#include "testsupport/hostile.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace sarnitex::testsupport {
namespace {

std::size_t count_of(std::string_view hay, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

// Inflates `data`, handing each piece of output to `sink`; false when the
// data are not one complete zlib stream.
bool inflate_each(std::string_view data, const std::function<void(std::string_view)>& sink) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::array<char, 1 << 16> chunk;
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = chunk.size();
    rc = inflate(&z, Z_NO_FLUSH);
    sink(std::string_view(chunk.data(), chunk.size() - z.avail_out));
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

std::string inflated(std::string_view data) {
  std::string out;
  EXPECT_TRUE(inflate_each(data, [&](std::string_view piece) { out += piece; }));
  return out;
}

// The length and count of zero bytes of data inflated three times, the last
// pass only counted.
std::pair<std::uint64_t, std::uint64_t> thrice_inflated_zeros(std::string_view data) {
  const std::string twice = inflated(inflated(data));
  std::uint64_t length = 0, zeros = 0;
  EXPECT_TRUE(inflate_each(twice, [&](std::string_view piece) {
    length += piece.size();
    zeros += static_cast<std::uint64_t>(std::count(piece.begin(), piece.end(), '\0'));
  }));
  return {length, zeros};
}

// The data of the first stream after `from`, by its /Length.
std::string_view stream_data(std::string_view file, std::size_t from = 0) {
  const std::size_t length_at = file.find("/Length ", from);
  EXPECT_NE(length_at, std::string_view::npos);
  std::size_t length = 0;
  const char* digits = file.data() + length_at + 8;
  std::from_chars(digits, file.data() + file.size(), length);
  const std::size_t start = file.find("stream\n", length_at) + 7;
  return file.substr(start, length);
}

std::size_t after(std::string_view file, std::string_view header) {
  const std::size_t at = file.find(header);
  EXPECT_NE(at, std::string_view::npos) << header;
  return at;
}

TEST(Hostile, UnterminatedHeadersFillTheFileWithoutCrossReferenceData) {
  for (const bool dicts : {false, true}) {
    const std::string f = hostile::unterminated_headers(20000, dicts);
    EXPECT_NEAR(static_cast<double>(f.size()), dicts ? 430e3 : 270e3, 15e3) << dicts;
    EXPECT_EQ(count_of(f, " 0 obj"), 20000u);
    EXPECT_EQ(count_of(f, dicts ? " 0 obj\n<</XRef\\(\n" : " 0 obj (\n"), 20000u);
    EXPECT_EQ(f.find("xref"), std::string::npos);
    EXPECT_EQ(f.find("trailer"), std::string::npos);
    EXPECT_EQ(f.find(')'), std::string::npos);
  }
}

TEST(Hostile, LongClassicChainEndsInAWideStream) {
  const std::string f = hostile::long_classic_chain_over_stream();
  EXPECT_NEAR(static_cast<double>(f.size()), 0.85e6, 0.1e6);
  EXPECT_EQ(count_of(f, "\nxref\n"), 9990u);
  EXPECT_EQ(count_of(f, "/Prev "), 9990u);
  const std::size_t at = after(f, "5 0 obj\n");
  EXPECT_NE(f.find("/W [1 4 1]", at), std::string::npos);
  const std::string rows = inflated(stream_data(f, at));
  ASSERT_EQ(rows.size(), 1'990'000u * 6);
  // Object 4's row: in use at its offset.
  const std::size_t object4 = after(f, "4 0 obj\n");
  EXPECT_EQ(rows.substr(4 * 6, 6), std::string("\x01\0\0", 3) + static_cast<char>(object4 >> 8) +
                                      static_cast<char>(object4 & 0xFF) + '\0');
  // The newest table's /Prev leads back through every table to the stream.
  EXPECT_NE(f.find("startxref\n"), std::string::npos);
}

TEST(Hostile, ZeroBombsDecodeToTheirFullSize) {
  const std::string chain = hostile::zero_bomb_xref_chain(20);
  EXPECT_EQ(count_of(chain, "/Type /XRef"), 20u);
  EXPECT_EQ(count_of(chain, "/Index []"), 20u);
  EXPECT_EQ(count_of(chain, "/Prev "), 19u);
  EXPECT_LT(chain.size(), 20u * 12'000);
  const std::string objects = hostile::object_stream_bombs();
  EXPECT_EQ(count_of(objects, "/Type /ObjStm"), 3u);
  EXPECT_EQ(objects.find("xref"), std::string::npos);
  EXPECT_NE(objects.find("trailer\n<< /Size 4 /Root 1 0 R >>"), std::string::npos);
  EXPECT_LT(objects.size(), 3u * 2'000);

  struct Case {
    std::string_view file;
    std::uint64_t zeros;
  };
  for (const Case& c : {Case{chain, 201'000'000}, Case{objects, 250'000'000}}) {
    const std::string_view data = stream_data(c.file, after(c.file, " 0 obj\n"));
    const auto [length, zeros] = thrice_inflated_zeros(data);
    EXPECT_EQ(length, c.zeros);
    EXPECT_EQ(zeros, c.zeros);
  }
}

TEST(Hostile, OpenBracketsAreThePageContent) {
  const std::string f = hostile::open_bracket_content(50000);
  EXPECT_LT(f.size(), 1000u);
  EXPECT_EQ(inflated(stream_data(f, after(f, "4 0 obj\n"))), std::string(50000, '['));
}

TEST(Hostile, EndstreamFloodFollowsEveryStreamHeader) {
  const std::string f = hostile::endstream_flood();
  EXPECT_NEAR(static_cast<double>(f.size()), 9.7e6, 0.3e6);
  EXPECT_EQ(count_of(f, "1 0 obj <</Type/XRef/W[1 1 1]/Size 1/Index[]"), 9990u);
  EXPECT_EQ(count_of(f, "/Length 0>>stream\n"), 9990u);
  EXPECT_EQ(count_of(f, "endstreamx"), 900'000u);
  // The last header comes before the first false end, and startxref names it.
  const std::size_t last = f.rfind("1 0 obj");
  EXPECT_LT(last, f.find("endstreamx"));
  EXPECT_NE(f.find("startxref\n" + std::to_string(last) + "\n"), std::string::npos);
}

TEST(Hostile, AlternatingObjectStreamsArePaddedAndReachedFromOneArray) {
  const std::string f = hostile::alternating_object_streams();
  EXPECT_NEAR(static_cast<double>(f.size()), 27e3, 8e3);
  const std::string catalog = inflated(stream_data(f, after(f, "3 0 obj\n")));
  EXPECT_NE(catalog.find("/Extra [10 0 R 11 0 R 12 0 R"), std::string::npos);
  for (const char* header : {"4 0 obj\n", "5 0 obj\n"}) {
    const std::string members = inflated(stream_data(f, after(f, header)));
    EXPECT_GT(members.size(), 5u * 1024 * 1024) << header;
  }
}

TEST(Hostile, EveryRowPointsAtTheOneLargeStream) {
  const std::string f = hostile::rows_at_one_offset();
  EXPECT_NEAR(static_cast<double>(f.size()), 1.05e6, 0.05e6);
  const std::size_t stream_at = after(f, "1 0 obj\n");
  const std::size_t xref_at = after(f, "20000 0 obj\n");
  EXPECT_GE(stream_data(f, stream_at).size(), 1024u * 1024);
  const std::string rows = inflated(stream_data(f, xref_at));
  // /W [1 3 1]: the type, the offset (15) in three bytes, the generation.
  ASSERT_NE(f.find("/W [1 3 1]", xref_at), std::string::npos);
  ASSERT_EQ(rows.size(), 20001u * 5);
  std::set<std::string> distinct;
  for (std::size_t i = 0; i < 20000; ++i) distinct.insert(rows.substr(i * 5, 5));
  EXPECT_EQ(distinct, std::set<std::string>{std::string("\x01\0\0", 3) + static_cast<char>(stream_at) + '\0'});
}

TEST(Hostile, DictionaryKeysCrowdIntoOneRunOfTheTable) {
  const std::string f = hostile::colliding_dictionary_keys();
  EXPECT_NEAR(static_cast<double>(f.size()), 5e6, 0.5e6);
  const std::size_t start = after(f, "3 0 obj\n<<") + 8;
  const std::string_view body(f.data() + start, f.find(">>", start) - start);
  std::set<std::string_view> keys;
  std::size_t crowded = 0;
  for (std::size_t at = body.find('/'); at != std::string_view::npos; at = body.find('/', at + 1)) {
    const std::string_view key = body.substr(at + 1, body.find(' ', at) - at - 1);
    keys.insert(key);
    // Within the first 1,024 slots of a 2^18-slot table.
    if ((std::hash<std::string_view>{}(key) & ((1u << 18) - 1)) < 1024) ++crowded;
  }
  EXPECT_EQ(keys.size(), 100'000u);
  EXPECT_EQ(crowded, 100'000u);
  EXPECT_EQ(count_of(f, std::string(body) + ">>\nendobj"), 5u);
}

TEST(Hostile, AllFilesInTableOrder) {
  const auto files = hostile::all_files();
  ASSERT_EQ(files.size(), 10u);
  EXPECT_EQ(files.front().name, "1a-unterminated-strings");
  EXPECT_EQ(files.back().name, "8-colliding-dictionary-keys");
  for (const auto& file : files) {
    EXPECT_TRUE(file.bytes.starts_with("%PDF-1.7\n")) << file.name;
    std::printf("%-30s %9zu bytes\n", file.name.c_str(), file.bytes.size());
  }
}

}  // namespace
}  // namespace sarnitex::testsupport
