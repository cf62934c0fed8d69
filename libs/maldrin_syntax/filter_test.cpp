#include "maldrin_syntax/filter.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "filters/encode.hpp"
#include "maldrin_syntax/inflate.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/test_support.hpp"

namespace sarnitex::maldrin_syntax {
namespace {

using support::Bytes;
using support::ByteView;
using testing::TestDoc;

Bytes bytes(std::string_view s) { return support::to_bytes(s); }
std::string text(ByteView b) { return std::string(support::as_chars(b)); }

Bytes zlib(ByteView data, int level = 6) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level), Z_OK);
  out.resize(size);
  return out;
}

// A stream object of a document with the given dictionary entries and raw
// data, decoded through the chain.
struct StreamDoc {
  TestDoc t;
  SyntaxDocument doc;
  std::optional<SyntaxStream> stream;

  StreamDoc(std::string_view entries, ByteView data, std::vector<std::pair<std::uint32_t, std::string>> extra = {}) {
    for (auto& [n, body] : extra) t.object(n, body);
    std::string body = "<< " + std::string(entries) + " /Length " + std::to_string(data.size()) + " >>\nstream\n";
    body.append(support::as_chars(data));
    body += "\nendstream";
    t.object(1, body);
    doc = t.build();
    stream = resolve_object<SyntaxStream>(doc.context(), {1, 0}).value();
  }
  std::expected<DecodedStream, SyntaxFilterFailure> decode(const ImageDecodeParams& image = {},
                                                           std::uint64_t budget = kNoDecodeLimit) {
    return maldrin_decode_stream(*stream, maldrin_stream_filters(*stream), image, budget);
  }
  std::string decoded() {
    auto d = decode();
    return d ? text(d->bytes.view()) : "<failure " + std::to_string(d.error().kind) + ">";
  }
};

TEST(FilterList, NamesAbbreviationsAndParameterPairing) {
  const Bytes packed = zlib(bytes("hello flate"));
  EXPECT_EQ(StreamDoc("/Filter /Fl", packed).decoded(), "hello flate");
  EXPECT_EQ(StreamDoc("/Filter /Fl#61teDecode", packed).decoded(), "hello flate");
  // The abbreviation F is read first (streams with an external file spec F
  // are never read, so this is tried on the list itself).
  {
    TestDoc t;
    t.object(1, "<< /F /FlateDecode /DP << /Predictor 12 /Columns 5 >> >>");
    SyntaxDocument doc = t.build();
    const SyntaxFilterList list = maldrin_read_filter_list(resolve_object<SyntaxDict>(doc.context(), {1, 0}).value());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].kind, SyntaxFilter::Flate);
    EXPECT_EQ(maldrin_read_predictor_params(list[0].params).predictor, 12);
  }
  {
    // F naming no filter kind hides Filter: used as stored.
    TestDoc t;
    t.object(1, "<< /F /Nonsense /Filter /FlateDecode >>");
    SyntaxDocument doc = t.build();
    EXPECT_TRUE(maldrin_read_filter_list(resolve_object<SyntaxDict>(doc.context(), {1, 0}).value()).empty());
  }
  // An unknown name is skipped together with its parameter element.
  Bytes rows;
  for (int r = 0; r < 2; ++r) {
    rows.push_back(0);  // PNG None
    for (int c = 0; c < 5; ++c) rows.push_back(static_cast<std::uint8_t>('a' + r * 5 + c));
  }
  EXPECT_EQ(StreamDoc("/Filter [/Unknown /FlateDecode] /DecodeParms [null << /Predictor 12 /Columns 5 >>]", zlib(rows))
                .decoded(),
            "abcdefghij");
  // A name given by a chain of references.
  EXPECT_EQ(StreamDoc("/Filter 5 0 R", packed, {{5, "6 0 R"}, {6, "/FlateDecode"}}).decoded(), "hello flate");
  // Two filters in a row.
  auto hex_of_zlib = filters::encode(filters::Filter::ASCIIHexDecode, {}, packed);
  EXPECT_EQ(StreamDoc("/Filter [/AHx /Fl]", *hex_of_zlib).decoded(), "hello flate");
}

TEST(FilterList, CryptFilterNameLookupNeedsAtMostNineFilters) {
  TestDoc t;
  std::string many = "[";
  for (int i = 0; i < 9; ++i) many += "/AHx ";
  t.object(1, "<< /Filter [/Crypt] /DecodeParms [<< /Name /Special >>] >>");
  t.object(2, "<< /Filter " + many + "/Crypt] >>");
  SyntaxDocument doc = t.build();
  EXPECT_EQ(maldrin_read_filter_list(resolve_object<SyntaxDict>(doc.context(), {1, 0}).value()).size(), 1u);
  EXPECT_EQ(maldrin_read_filter_list(resolve_object<SyntaxDict>(doc.context(), {2, 0}).value()).size(), 10u);
}

TEST(Ascii85, GroupsPartialGroupsAndZ) {
  struct Case {
    std::string_view in;
    std::optional<std::string> out;
  } cases[] = {
      {"87cURD]i,\"Ebo7~>", "Hello World"},
      {"87cURD]i,\"Ebo7", "Hello World"},  // no "~": the pending group is flushed
      {"z~>", std::string(4, '\0')},
      {"8z~>", std::nullopt},                // a group of one digit before "z"
      {"87z~>", std::string("H") + std::string(4, '\0')},
      {"87cz~>", std::string("He") + std::string(4, '\0')},
      {"8~>", std::nullopt},                 // a single digit before "~"
      {"87~>", "H"},
      {"87cUR~>", "Hell"},
      {"87cURD~>", std::nullopt},
      {"uuuuu~>", std::nullopt},             // first digit above "s"
      {"s8W-!~>", "\xFF\xFF\xFF\xFF"},
      {"s8W-\"~>", std::nullopt},            // above 32 bits
      {"87 cU\nR~>", "Hell"},
      {"87v~>", std::nullopt},               // a byte outside ! to u
  };
  for (const auto& c : cases) {
    auto r = maldrin_ascii85_filter(support::as_bytes(c.in), kNoDecodeLimit);
    if (!c.out) {
      EXPECT_FALSE(r) << c.in;
      if (!r) {
        EXPECT_EQ(r.error().kind, 1);
      }
    } else {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(text(*r), *c.out) << c.in;
    }
  }
  EXPECT_EQ(text(*maldrin_ascii85_filter(support::as_bytes("87cURD]i,\"Ebo7~>"), 3)), "Hel");
}

TEST(GeneralFilters, AsciiHexRunLengthAndLzw) {
  EXPECT_EQ(text(*maldrin_ascii_hex_filter(support::as_bytes("48 65\n6c6C>zz"))), "Hell");
  EXPECT_EQ(text(*maldrin_ascii_hex_filter(support::as_bytes("414"))), "A@");
  EXPECT_EQ(maldrin_ascii_hex_filter(support::as_bytes("4G")).error().kind, 1);

  struct Rl {
    Bytes in;
    std::optional<std::string> out;
  } rl[] = {
      {{2, 'a', 'b', 'c', 0xFE, 'x', 128}, "abcxxx"},
      {{2, 'a', 'b', 'c'}, std::nullopt},          // no end-of-data byte
      {{0xFE}, std::nullopt},                      // a repeat run without its byte
      {{0, 'q', 5, 'a', 'b'}, "q"},               // a copy run cut short ends the data
  };
  for (const auto& c : rl) {
    auto r = maldrin_run_length_filter(c.in, kNoDecodeLimit);
    EXPECT_EQ(r ? std::optional<std::string>(text(*r)) : std::nullopt, c.out);
  }
  EXPECT_EQ(text(*maldrin_run_length_filter(Bytes{0xFE, 'x', 128}, 2)), "xx");
  EXPECT_TRUE(maldrin_run_length_filter(Bytes{0xFE, 'x', 128}, 0)->empty());

  // LZW: the encoder's output decodes; without the end code it decodes to
  // the end; a code above the table size fails.
  std::string plain;
  for (int i = 0; i < 3000; ++i) plain += "abcabcabd"[i % 9] + std::to_string(i % 17);
  for (std::int64_t early : {0, 1}) {
    filters::DecodeParms parms;
    parms.early_change = early;
    auto packed = filters::encode(filters::Filter::LZWDecode, parms, support::as_bytes(plain));
    ASSERT_TRUE(packed);
    auto decoded = maldrin_lzw_filter(*packed, static_cast<std::uint8_t>(early), kNoDecodeLimit);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(text(*decoded), plain);
  }
  // 9-bit codes: 'A' (65), 'B' (66), 258 ("AB"), no end code.
  auto pack9 = [](std::vector<unsigned> codes) {
    Bytes out;
    std::uint64_t acc = 0;
    int bits = 0;
    for (unsigned c : codes) {
      acc = acc << 9 | c;
      bits += 9;
      while (bits >= 8) {
        out.push_back(static_cast<std::uint8_t>(acc >> (bits - 8)));
        bits -= 8;
      }
    }
    if (bits > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
    return out;
  };
  EXPECT_EQ(text(*maldrin_lzw_filter(pack9({65, 66, 258}), 1, kNoDecodeLimit)), "ABAB");
  EXPECT_EQ(text(*maldrin_lzw_filter(pack9({65, 66, 259, 257}), 1, kNoDecodeLimit)), "ABBB");  // self-defining code
  EXPECT_EQ(maldrin_lzw_filter(pack9({65, 300}), 1, kNoDecodeLimit).error().kind, 1);
  EXPECT_EQ(maldrin_lzw_filter(pack9({258}), 1, kNoDecodeLimit).error().kind, 1);  // no previous code
  EXPECT_EQ(text(*maldrin_lzw_filter(pack9({65, 66, 258}), 1, 3)), "ABA");
}

TEST(Flate, ThreeAttemptsNeverFail) {
  const std::string plain = "The quick brown fox jumps over the lazy dog. " + std::string(500, 'z');
  Bytes packed = zlib(support::as_bytes(plain));
  EXPECT_EQ(text(maldrin_flate_filter(packed, kNoDecodeLimit)), plain);
  // Raw deflate, and a wrong checksum: decoded in full.
  EXPECT_EQ(text(maldrin_flate_filter(ByteView(packed).subspan(2, packed.size() - 6), kNoDecodeLimit)), plain);
  Bytes bad_sum = packed;
  bad_sum.back() ^= 0xFF;
  EXPECT_EQ(text(maldrin_flate_filter(bad_sum, kNoDecodeLimit)), plain);
  // Cut off: the bytes before the break.
  Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
  const std::string partial = text(maldrin_flate_filter(cut, kNoDecodeLimit));
  EXPECT_FALSE(partial.empty());
  EXPECT_EQ(plain.substr(0, partial.size()), partial);
  // Random bytes: short or empty data, never a failure.
  std::mt19937 rng(7);
  Bytes noise(4096);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  EXPECT_LE(maldrin_flate_filter(noise, 1 << 20).size(), 1u << 20);
  EXPECT_EQ(maldrin_flate_filter(packed, 10).size(), 10u);
  // An expected size only reserves room: the output is the same whether
  // it is right, short, huge or absent, under a limit too.
  for (const Bytes& in : {packed, cut, noise, Bytes(packed.begin() + 2, packed.end())})
    for (std::uint64_t limit : {kNoDecodeLimit, std::uint64_t{10}})
      for (std::uint64_t hint : {std::uint64_t{1}, std::uint64_t{plain.size()}, std::uint64_t{1} << 40})
        EXPECT_EQ(maldrin_flate_filter(in, limit, hint), maldrin_flate_filter(in, limit)) << hint;
  EXPECT_TRUE(maldrin_valid_zlib_header(packed));
  EXPECT_FALSE(maldrin_valid_zlib_header(bytes("\x78\xFF")));
}

TEST(Flate, PredictorsAndTaglessRows) {
  // Rows without tags under Predictor 15, exactly height rows long: taken
  // as they are.
  const Bytes rows = bytes("abcdeABCDE");
  StreamDoc tagless("/Filter /FlateDecode /DecodeParms << /Predictor 15 /Columns 5 >>", zlib(rows));
  ImageDecodeParams image;
  image.height = 2;
  image.width = 5;
  EXPECT_EQ(text(tagless.decode(image)->bytes.view()), "abcdeABCDE");
  // Without the caller's height the predictor runs (rows of 6 bytes).
  EXPECT_EQ(text(tagless.decode()->bytes.view()), "bcdeA");
  // A predictor that fails fails the chain with kind 1.
  StreamDoc bad("/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 1 /BitsPerComponent 3 >>", zlib(rows));
  EXPECT_EQ(bad.decode().error().kind, 1);
  // TIFF predictor 2 on 8-bit samples.
  StreamDoc tiff("/Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 3 >>", zlib(Bytes{1, 1, 1, 5, 1, 1}));
  EXPECT_EQ(tiff.decode()->bytes.view()[2], 3);
}

TEST(FilterChain, LimitsAndPassThrough) {
  // No filter: the stored bytes themselves, not a copy.
  StreamDoc plain("", bytes("raw bytes"));
  auto d = plain.decode();
  EXPECT_TRUE(d->bytes.is_borrowed());
  EXPECT_EQ(d->bytes.view().data(), plain.stream->data().data());
  // General filters are cut at the caller's budget without failing;
  // ASCIIHex, at most half its input, is never cut.
  StreamDoc hex("/Filter /AHx", bytes("41424344>"));
  EXPECT_EQ(text(hex.decode({}, 2)->bytes.view()), "ABCD");
  const Bytes big(3u << 20, 'x');
  StreamDoc flate("/Filter /FlateDecode", zlib(big));
  EXPECT_EQ(flate.decode({}, 1000)->bytes.size(), 1000u);
  // The last filter of an image with known geometry: twice height x row.
  ImageDecodeParams image;
  image.width = 10;
  image.height = 10;
  image.bits_per_component = 8;
  image.components = 1;
  EXPECT_EQ(flate.decode(image)->bytes.size(), 200u);
  // Malformed data of a general filter fails with kind 1.
  EXPECT_EQ(StreamDoc("/Filter /RL", bytes("\x01" "ab")).decode().error().kind, 1);
}

// ---------------------------------------------------------------- the lenient inflater

Bytes deflate_with(ByteView data, int level, int strategy) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(Inflater, MatchesZlibAtAnyWindowAndKeepsWhatCameBeforeAnError) {
  std::string plain;
  std::mt19937 rng(11);
  for (int i = 0; i < 20000; ++i) plain += static_cast<char>("abcdefgh  \n"[rng() % 11]);
  plain += std::string(70000, 'q');  // matches reaching back past a window
  const ByteView in = support::as_bytes(plain);
  struct Mode {
    int level, strategy;
  } modes[] = {{0, Z_DEFAULT_STRATEGY}, {6, Z_FIXED}, {9, Z_DEFAULT_STRATEGY}, {6, Z_HUFFMAN_ONLY}};
  for (const Mode& m : modes) {
    const Bytes packed = deflate_with(in, m.level, m.strategy);
    EXPECT_EQ(text(maldrin_inflate_lenient(packed, kNoDecodeLimit)), plain) << m.level << "/" << m.strategy;
    // Resumed call after call with random targets, the output trimmed as
    // the content reader trims its window.
    MaldrinInflater inflater;
    std::string joined;
    Bytes window;
    while (!inflater.finished()) {
      inflater.inflate(packed, window, window.size() + 1 + rng() % 5000);
      joined.append(support::as_chars(window));
      window.clear();
    }
    EXPECT_TRUE(inflater.ended_cleanly());
    EXPECT_EQ(joined, plain);
  }
  // A block of type 3 after a stored block: the stored bytes stay.
  Bytes blocks = {0x00, 10, 0, 0xF5, 0xFF};
  for (char c : std::string_view("kept bytes")) blocks.push_back(static_cast<std::uint8_t>(c));
  blocks.push_back(0x07);
  MaldrinInflater broken;
  Bytes out;
  broken.inflate(blocks, out, kNoDecodeLimit);
  EXPECT_EQ(text(out), "kept bytes");
  EXPECT_TRUE(broken.finished());
  EXPECT_FALSE(broken.ended_cleanly());
}

}  // namespace
}  // namespace sarnitex::maldrin_syntax
