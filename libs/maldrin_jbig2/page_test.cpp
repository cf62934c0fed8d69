// Page decoding and page output: the page made from its information
// segment, the segment walk, composition and the fast path, kept results,
// the budget, and the rows handed to a sink.
#include "maldrin_jbig2/page.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "filters/jbig2_encode.hpp"
#include "maldrin_jbig2/decoder.hpp"

namespace sarnitex::maldrin_jbig2 {
namespace {

using support::Bytes;
using support::ByteView;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void put32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

Bytes page_info(std::uint32_t width, std::uint32_t height, std::uint8_t flags = 0) {
  Bytes out;
  for (std::uint32_t v : {width, height, 0u, 0u}) put32(out, v);
  out.insert(out.end(), {flags, 0, 0});
  return out;
}

Bytes segment(std::uint32_t number, std::uint8_t type, const Bytes& data, std::vector<std::uint32_t> refs = {}) {
  Bytes out;
  std::vector<filters::Jbig2Reference> references;
  for (std::uint32_t r : refs) references.push_back({r, false});
  filters::write_jbig2_segment(out, 1, number, type, references, false, data);
  return out;
}

// A bitmap of one byte per pixel, 1 black.
struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t{y} * width + x]; }
};

Picture random_picture(std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::mt19937 rng(seed);
  Picture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h)};
  for (auto& px : p.pixels) px = rng() % 3 == 0;
  return p;
}

// A generic region segment's data: region information with operator `op`
// at (x, y), template 0 with TPGDON, and the coded picture.
Bytes generic_data(const Picture& p, std::uint32_t x, std::uint32_t y, std::uint8_t op) {
  filters::Jbig2ByteBitmap b{p.width, p.height, p.pixels};
  Bytes out;
  filters::write_generic_region_data(out, p.width, p.height, x, y, filters::encode_generic_region(b));
  out[16] = op;
  return out;
}

// Collects the rows handed over, as one byte per pixel, and the calls.
class CollectingSink final : public filters::PixelSink {
 public:
  std::vector<std::vector<std::uint8_t>> rows{{}};
  std::string calls;
  void push_pixel(unsigned colour) override {
    rows.back().push_back(static_cast<std::uint8_t>(colour));
    calls += colour ? '1' : '0';
  }
  void push_pixel_chunk(unsigned colour, std::size_t n) override {
    rows.back().insert(rows.back().end(), n * 8, static_cast<std::uint8_t>(colour));
    calls += "[" + std::to_string(colour) + "x" + std::to_string(n) + "]";
  }
  void next_line() override {
    rows.emplace_back();
    calls += '/';
  }
  void push_row(std::span<const std::uint32_t> words, std::uint32_t width) override {
    filters::feed_row(*this, words, width);
  }
  std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return rows.at(y).at(x); }
};

struct Decoded {
  std::expected<void, Jbig2Error> result;
  CollectingSink sink;
  std::uint64_t budget = 0;
};

Decoded decode(const Bytes& data, std::uint64_t budget = 1ull << 40, std::optional<ByteView> globals = {}) {
  Decoded d;
  d.budget = budget;
  auto parsed = jbig2_parse(data, globals);
  if (!parsed) {
    d.result = std::unexpected(parsed.error());
    return d;
  }
  d.result = jbig2_decode_to_sink(*parsed, d.sink, d.budget);
  return d;
}

std::string text_of(const std::expected<void, Jbig2Error>& r) { return r ? "ok" : std::string(r.error().text()); }

TEST(Jbig2Page, FillPaddingAndSegmentsBeforeThePage) {
  // 40 x 2 with default pixel 1: rows of 0xFFFFFFFF, 0xFF000000.
  DecoderState state;
  std::uint64_t budget = 0;
  const Bytes info = page_info(40, 2, 0x04);
  const Segment seg{{{}, info.size(), 0, 1, SegmentType::PageInformation}, info};
  ASSERT_TRUE(jbig2_decode_page(std::span(&seg, 1), false, 0, state, budget));
  const auto words = state.page->words();
  EXPECT_EQ(std::vector<std::uint32_t>(words.begin(), words.end()),
            (std::vector<std::uint32_t>{0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF000000}));
  EXPECT_EQ(text_of(jbig2_decode_page({}, false, 0, state, budget)), "missing page information segment");

  // A region numbered below the page information is drawn on the page.
  const Picture pic = random_picture(20, 6, 1);
  auto d = decode(segment(1, 38, generic_data(pic, 3, 2, 0)) + segment(5, 48, page_info(30, 10)));
  ASSERT_TRUE(d.result) << text_of(d.result);
  for (std::uint32_t y = 0; y < 10; ++y)
    for (std::uint32_t x = 0; x < 30; ++x) {
      const bool inside = x >= 3 && x < 23 && y >= 2 && y < 8;
      ASSERT_EQ(d.sink.at(x, y), inside ? pic.at(x - 3, y - 2) : 0) << x << "," << y;
    }
}

TEST(Jbig2Page, CompositionAndTheFastPath) {
  const Picture full = random_picture(24, 8, 2);
  const Picture small = random_picture(8, 4, 3);
  const Bytes page = segment(0, 48, page_info(24, 8));
  struct Case {
    const char* name;
    Bytes data;
    std::function<std::uint8_t(std::uint32_t, std::uint32_t)> expected;
  };
  const Case cases[] = {
      {"full-page OR (fast path)", page + segment(1, 38, generic_data(full, 0, 0, 0)),
       [&](auto x, auto y) { return full.at(x, y); }},
      {"full-page AND on white: ordinary path, stays white", page + segment(1, 38, generic_data(full, 0, 0, 1)),
       [](auto, auto) { return std::uint8_t{0}; }},
      {"second full-page region is composed (XOR)",
       page + segment(1, 38, generic_data(full, 0, 0, 0)) + segment(2, 38, generic_data(full, 0, 0, 2)),
       [](auto, auto) { return std::uint8_t{0}; }},
      {"XNOR of a small region", page + segment(1, 38, generic_data(small, 4, 2, 3)),
       [&](auto x, auto y) -> std::uint8_t {
         if (x >= 4 && x < 12 && y >= 2 && y < 6) return small.at(x - 4, y - 2) == 0;
         return 0;
       }},
      {"REPLACE over a black region", page + segment(1, 38, generic_data(full, 0, 0, 0)) + segment(2, 38, generic_data(small, 16, 4, 4)),
       [&](auto x, auto y) -> std::uint8_t {
         if (x >= 16 && y >= 4) return small.at(x - 16, y - 4);
         return full.at(x, y);
       }},
      {"x = 0xFFFFFFFF changes nothing", page + segment(1, 38, generic_data(small, 0xFFFFFFFF, 0, 0)),
       [](auto, auto) { return std::uint8_t{0}; }},
      {"intermediate regions are kept, not drawn", page + segment(1, 36, generic_data(full, 0, 0, 0)),
       [](auto, auto) { return std::uint8_t{0}; }},
      {"segments after the end of page are not read",
       page + segment(1, 38, generic_data(small, 0, 0, 0)) + segment(2, 49, {}) + segment(3, 0, Bytes(5, 0)),
       [&](auto x, auto y) -> std::uint8_t { return x < 8 && y < 4 ? small.at(x, y) : 0; }},
      {"a second page information segment is skipped",
       page + segment(1, 48, page_info(4, 4)) + segment(2, 38, generic_data(small, 16, 0, 0)),
       [&](auto x, auto y) -> std::uint8_t { return x >= 16 && y < 4 ? small.at(x - 16, y) : 0; }},
  };
  for (const Case& c : cases) {
    auto d = decode(c.data);
    ASSERT_TRUE(d.result) << c.name << ": " << text_of(d.result);
    ASSERT_EQ(d.sink.rows.size(), 9u) << c.name;
    for (std::uint32_t y = 0; y < 8; ++y)
      for (std::uint32_t x = 0; x < 24; ++x) ASSERT_EQ(d.sink.at(x, y), c.expected(x, y)) << c.name << " " << x << "," << y;
  }
}

TEST(Jbig2Page, FullPageReplaceOnABlackPage) {
  // Default pixel 1: a full-page REPLACE region is composed, not decoded into the page.
  const Picture full = random_picture(24, 8, 7);
  auto d = decode(segment(0, 48, page_info(24, 8, 0x04)) + segment(1, 38, generic_data(full, 0, 0, 4)));
  ASSERT_TRUE(d.result) << text_of(d.result);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 24; ++x) ASSERT_EQ(d.sink.at(x, y), full.at(x, y)) << x << "," << y;
}

TEST(Jbig2Page, NoSegmentKindIsRefusedAsUnsupported) {
  const Bytes page = segment(0, 48, page_info(8, 8));
  for (std::uint8_t type : {0, 4, 6, 7, 16, 20, 22, 23, 40, 42, 43}) {
    auto d = decode(page + segment(1, type, Bytes(40, 0)));
    EXPECT_NE(text_of(d.result), "unsupported feature") << int{type};
  }
}

TEST(Jbig2Page, KeptResultsAndTheirLimit) {
  DecoderState state;
  state.retained_words = kRetainedWordsLimit - 44;
  EXPECT_TRUE(state.retain(12));  // exactly the limit
  EXPECT_EQ(state.retained_words, kRetainedWordsLimit);
  EXPECT_EQ(state.retain(0).error(), Jbig2Error::limit(LimitCode::TooManyRetainedBitmaps));

  // Two kept results of one number: the page's wins over the global's.
  const Picture a = random_picture(8, 2, 4), b = random_picture(8, 2, 5);
  const Bytes globals = segment(1, 36, generic_data(a, 0, 0, 0));
  const Bytes data = segment(0, 48, page_info(8, 2)) + segment(1, 36, generic_data(b, 0, 0, 0));
  auto parsed = jbig2_parse(data, ByteView(globals));
  ASSERT_TRUE(parsed);
  DecoderState kept;
  std::uint64_t budget = 1 << 20;
  ASSERT_TRUE(jbig2_decode_page(parsed->segments, false, 0, kept, budget));
  ASSERT_EQ(kept.regions.size(), 2u);
  EXPECT_EQ(kept.retained_words, 2 * (2 + 12 + 32));
  ASSERT_NE(kept.region(1), nullptr);
  for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(kept.region(1)->get_pixel(x, 1), b.at(x, 1));
  EXPECT_EQ(kept.region(2), nullptr);
}

TEST(Jbig2Page, BudgetsOfThePageAndItsRegions) {
  const Picture pic = random_picture(20, 5, 6);
  const Bytes data = segment(0, 48, page_info(20, 5)) + segment(1, 38, generic_data(pic, 0, 0, 0));
  const std::uint64_t page_cost = 5 * 24 + 2, region_cost = 5 * 24;
  // Exactly page + region: decodes and leaves 0. The page cost alone gives a
  // grant of 0: the region fails and the budget ends at 0.
  auto d = decode(data, page_cost + region_cost);
  EXPECT_TRUE(d.result);
  EXPECT_EQ(d.budget, 0u);
  d = decode(data, page_cost + region_cost - 1);
  EXPECT_EQ(text_of(d.result), "a stream asks for too much decoding work");
  EXPECT_EQ(d.budget, 0u);
  EXPECT_EQ(d.sink.calls, "");
  d = decode(data, page_cost);
  EXPECT_EQ(text_of(d.result), "a stream asks for too much decoding work");
  EXPECT_EQ(d.budget, 0u);
  d = decode(data, page_cost - 1);
  EXPECT_EQ(text_of(d.result), "a stream asks for too much decoding work");
  EXPECT_EQ(d.budget, 0u);
  // A budget over 2^30: the grant is 2^30 and what is not used stays.
  d = decode(data, (1ull << 30) + page_cost + 100);
  EXPECT_TRUE(d.result);
  EXPECT_EQ(d.budget, (1ull << 30) + 100 - region_cost);
}

TEST(Jbig2Page, RowsReachTheSinkAsRunsAndPixels) {
  // Width 32 row FF FF 00 5A, then a 20-pixel-wide white row.
  Picture pic{32, 1, std::vector<std::uint8_t>(32, 0)};
  for (int x = 0; x < 16; ++x) pic.pixels[x] = 1;
  for (int x : {25, 27, 28, 30}) pic.pixels[x] = 1;
  auto d = decode(segment(0, 48, page_info(32, 1)) + segment(1, 38, generic_data(pic, 0, 0, 0)));
  ASSERT_TRUE(d.result);
  EXPECT_EQ(d.sink.calls, "[1x2][0x1]01011010/");
  d = decode(segment(0, 48, page_info(20, 2)));
  EXPECT_EQ(d.sink.calls, "[0x2]0000/[0x2]0000/");
}

TEST(Jbig2Page, PageAreaReference) {
  auto page = Bitmap::new_filled(40, 3, 0, 0, 0).value();
  for (std::uint32_t x = 0; x < 40; x += 3) page.set_pixel(x, 1, 1);
  const RegionSegmentInfo region{12, 3, 30, 0, CombinationOperator::Or, false};
  auto ref = page_region_reference(page, region);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->x(), 30u);
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 12; ++x) EXPECT_EQ(ref->get_pixel(x, y), page.get_pixel(30 + x, y)) << x << "," << y;
  // Rows below the page and a y that overflows read 0.
  ref = page_region_reference(page, {5, 2, 0, 0xFFFFFFFF, CombinationOperator::Or, false});
  ASSERT_TRUE(ref);
  for (std::uint32_t x = 0; x < 5; ++x) EXPECT_EQ(ref->get_pixel(x, 1), 0u);
  EXPECT_EQ(page_region_reference(page, {65536, 1, 0, 0, CombinationOperator::Or, false}).error(),
            Jbig2Error::limit(LimitCode::BitmapTooLarge));
}

}  // namespace
}  // namespace sarnitex::maldrin_jbig2
