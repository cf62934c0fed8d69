// Decoding streams through a document: direct decode parameters, the
// per-operation budgets, CCITT and JBIG2 images.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cos/caches.hpp"
#include "cos/document.hpp"
#include "cos/stream_decode.hpp"
#include "cos/test_util.hpp"
#include "filters/flate.hpp"
#include "filters/jbig2.hpp"

namespace sarnitex::cos {
namespace {

using testing::open_ok;
using testsupport::PdfBuilder;

std::string deflated(std::string_view s) {
  const Bytes z = filters::flate_encode(support::as_bytes(s));
  return std::string(z.begin(), z.end());
}

// Rows of PNG "Up" prediction over 4 columns: tag 2 then 4 bytes of 0.
const std::string kPredicted = std::string("\x02\x01\x02\x03\x04\x02\x00\x00\x00\x00", 10);

Document document(const std::vector<std::pair<std::uint64_t, std::string>>& objects,
                  const std::vector<std::tuple<std::uint64_t, std::string, std::string>>& streams = {}) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  for (const auto& [n, body] : objects) b.object(n, body);
  for (const auto& [n, dict, data] : streams) b.stream(n, dict, data);
  b.xref_table("/Root 1 0 R");
  return open_ok(b.str());
}

Stream stream_of(const Document& d, std::uint32_t n) { return *d.object(n, 0).value()->as_stream(); }

TEST(DocumentDecode, IndirectDecodeParmsAreMadeDirect) {
  Document d = document({{7, "<< /Predictor 15 /Columns 4 /Other (x) >>"}},
                        {{5, "/Filter /FlateDecode /DecodeParms 7 0 R", deflated(kPredicted)}});
  const Stream s = stream_of(d, 5);
  EXPECT_EQ(s.decoded(100).value().size(), 10u);  // the defaults: no predictor
  DecodeBudget budget = DecodeBudget::of(1000);
  auto r = d.decode_stream(budget, s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, (Bytes{1, 2, 3, 4, 1, 2, 3, 4}));
  EXPECT_FALSE(r->second);
  ImageBudget ib{1 << 20, 0};
  EXPECT_EQ(d.decode_stream_params(ib, s, 100).value().size(), 8u);

  const Stream direct = d.with_direct_decode_parms(s);
  const Dictionary* dp = direct.dictionary.get("DecodeParms")->as_dictionary();
  ASSERT_TRUE(dp);
  EXPECT_EQ(dp->size(), 2u);
  EXPECT_EQ(dp->at(0).key, "Predictor");
  const Stream view = d.decoding_view(s);
  EXPECT_EQ(view.dictionary.size(), 2u);
  EXPECT_EQ(view.buffer, s.buffer);
}

TEST(DocumentDecode, SpentBudgetRefusesStreams) {
  Document d = document({}, {{5, "", std::string(20, 'x')}, {6, "", ""}, {7, "", "abc"}});
  DecodeBudget budget = DecodeBudget::of(10);
  auto r = d.decode_stream(budget, stream_of(d, 5));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "stream data could not be decoded: decoded output exceeds the limit of 10 bytes");
  EXPECT_EQ(budget.remaining, 0u);
  EXPECT_EQ(budget.refused, 1u);
  auto empty = d.decode_stream(budget, stream_of(d, 6));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->first.empty());
  EXPECT_FALSE(d.decode_stream(budget, stream_of(d, 7)));
  EXPECT_EQ(budget.refused, 2u);

  // A per-call limit below what remains names the per-call limit.
  DecodeBudget big = DecodeBudget::of(1000);
  EXPECT_EQ(d.decode_stream(big, stream_of(d, 5), 4).error().message(),
            "stream data could not be decoded: decoded output exceeds the limit of 4 bytes");
  EXPECT_EQ(big.remaining, 996u);
}

TEST(DocumentDecode, CappedDecoding) {
  Document d = document({}, {{5, "/Filter /FlateDecode", deflated(std::string(100, 'a'))}});
  DecodeBudget budget = DecodeBudget::of(1000);
  EXPECT_EQ(d.decode_stream_capped(budget, stream_of(d, 5), 50).error().message(),
            "stream data could not be decoded: decoded output exceeds the limit of 50 bytes");
  EXPECT_LT(budget.remaining, 1000u);
  DecodeBudget more = DecodeBudget::of(1000);
  EXPECT_EQ(d.decode_stream_capped(more, stream_of(d, 5), 100).value().size(), 100u);
  EXPECT_EQ(more.remaining, 900u);
}

TEST(DocumentDecode, ContentArrays) {
  Document d = document({{8, "[5 0 R 9 0 R 6 0 R]"}, {9, "(not a stream)"}},
                        {{5, "", "q Q"}, {6, "/Filter /AHx", "6162zz"}});
  DecodeBudget budget = DecodeBudget::of(1000);
  auto list = d.decode_content_streams(budget, Object::reference(8, 0));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->first, support::to_bytes("q Q"));
  EXPECT_EQ(list[1]->first, support::to_bytes("ab"));
  EXPECT_TRUE(list[1]->second);  // damaged
  EXPECT_EQ(d.decode_contents(budget, Object(5)).size(), 0u);
}

TEST(DocumentDecode, CcittWidthMustMatchColumns) {
  Document d = document({}, {{5, "/Width 1700 /Height 1 /Filter /CCITTFaxDecode /DecodeParms << /Columns 1728 >>", "x"},
                             {6, "/Width 1700 /Height 1 /Filter /CCITTFaxDecode", "x"},
                             {7, "/Width 1728 /Height 0 /Filter /CCITTFaxDecode", "x"}});
  ImageBudget budget{1 << 20, 0};
  EXPECT_EQ(d.decode_image(budget, stream_of(d, 5), 1000).error().message(),
            "stream data could not be decoded: a fax image's /Columns aren't its /Width");
  EXPECT_EQ(d.decode_image(budget, stream_of(d, 6), 1000).error().message(),
            "stream data could not be decoded: a fax image's /Columns aren't its /Width");
  auto ok = d.decode_image(budget, stream_of(d, 7), 1000);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_TRUE(ok->empty());
  auto params = read_ccitt_params(d, stream_of(d, 7));
  ASSERT_TRUE(params);
  EXPECT_EQ(params->columns, 1728);
  EXPECT_TRUE(params->end_of_block);
}

TEST(DocumentDecode, ImagesAreChargedAfterDecoding) {
  Document d = document({}, {{5, "/Width 100 /Height 100 /Filter /FlateDecode", deflated(std::string(10000, 'z'))}});
  const Stream s = stream_of(d, 5);
  ImageBudget budget{1ull << 30, 0};
  auto r = d.decode_image(budget, s, 1 << 20);
  ASSERT_TRUE(r);
  // The chain charged the input, twice it for inflation, and the output; then 10,000 for the image.
  const std::uint64_t input = s.data().size();
  EXPECT_EQ(budget.remaining, (1ull << 30) - input - 2 * input - 10000 - 10000);

  ImageBudget tight{input * 3 + 10000 + 5000, 0};
  auto refused = d.decode_image(tight, s, 1 << 20);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "stream data could not be decoded: more image decoding than one operation may do");
  EXPECT_EQ(tight.remaining, 0u);
  EXPECT_EQ(tight.refused, 1u);
}

// A decoder that reports the globals it was given as the page width.
class GlobalsEcho final : public filters::Jbig2Decoder {
 public:
  std::expected<filters::Jbig2Parsed, filters::Jbig2Error> parse(ByteView data,
                                                                 std::optional<ByteView> globals) const override {
    filters::Jbig2Parsed p;
    p.width = globals ? static_cast<std::uint32_t>(globals->size()) : 1;
    p.height = static_cast<std::uint32_t>(data.size());
    return p;
  }
  std::expected<void, filters::Jbig2Error> decode_to_sink(const filters::Jbig2Parsed& p, filters::PixelSink& sink,
                                                          std::uint64_t& budget) const override {
    return filters::decode_with_grant(0, budget, [&](std::uint64_t&) -> std::expected<void, filters::Jbig2Error> {
      const std::vector<std::uint32_t> row((p.width + 31) / 32, 0);
      for (std::uint32_t y = 0; y < p.height; ++y) sink.push_row(row, p.width);
      return {};
    });
  }
};

TEST(DocumentDecode, Jbig2ImagesWithGlobals) {
  Document d = document({},
                        {{5, "/Width 4 /Height 3 /Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 6 0 R >>", "abc"},
                         {6, "/Filter /AHx", "01020304>"},
                         {7, "/Width -1 /Height 3 /Filter /JBIG2Decode", "abc"}});
  auto old = filters::set_jbig2_decoder(std::make_shared<GlobalsEcho>());
  ImageBudget budget{1 << 20, 0};
  auto r = d.decode_image(budget, stream_of(d, 5), 1000);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Bytes{0xF0, 0xF0, 0xF0}));
  {
    auto lock = d.jbig2_globals_cache->lock();
    ASSERT_TRUE(lock->entries.contains(6));
    EXPECT_EQ(lock->entries[6]->size(), 4u);
  }
  EXPECT_EQ(d.decode_image(budget, stream_of(d, 7), 1000).error().message(),
            "stream data could not be decoded: a JBIG2 image's /Width or /Height isn't a size");
  filters::set_jbig2_decoder(old);
  EXPECT_EQ(d.decode_image(budget, stream_of(d, 5), 1000).error().message(),
            "stream data could not be decoded: JBIG2Decode: corrupt data: unsupported feature");
}

}  // namespace
}  // namespace sarnitex::cos
