// Generic refinement: the procedure against a writer that forms every
// context pixel by pixel, the refinement region header, and refinement
// region segments in whole streams compared with jbig2dec.
#include "maldrin_jbig2/generic_refinement.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "filters/jbig2_encode.hpp"
#include "filters/jbig2_test_util.hpp"
#include "filters/mq.hpp"
#include "maldrin_jbig2/integer_decoder.hpp"
#include "maldrin_jbig2/page.hpp"
#include "maldrin_jbig2/testing_refinement.hpp"

namespace sarnitex::maldrin_jbig2 {
namespace {

using filters::Jbig2ByteBitmap;
using support::Bytes;
using support::ByteView;
using testing::RefinementCoding;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Filled rectangles on white: wide uniform areas, as in scanned text.
Jbig2ByteBitmap blocks(std::uint32_t w, std::uint32_t h, unsigned seed, unsigned count = 12) {
  std::mt19937 rng(seed);
  Jbig2ByteBitmap b{w, h, std::vector<std::uint8_t>(std::size_t{w} * h, 0)};
  if (w == 0 || h == 0) return b;
  for (unsigned n = 0; n < count; ++n) {
    const auto x0 = static_cast<std::uint32_t>(rng() % w), y0 = static_cast<std::uint32_t>(rng() % h);
    const std::uint32_t x1 = std::min<std::uint32_t>(w, x0 + 3 + rng() % 20);
    const std::uint32_t y1 = std::min<std::uint32_t>(h, y0 + 3 + rng() % 12);
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x) b.pixels[std::size_t{y} * w + x] = 1;
  }
  return b;
}

// `reference` seen from a target of w x h with the reference at (dx, dy),
// with every third row changed in a few places.
Jbig2ByteBitmap refined(const Jbig2ByteBitmap& reference, std::uint32_t w, std::uint32_t h, std::int64_t dx,
                        std::int64_t dy, unsigned seed) {
  std::mt19937 rng(seed);
  Jbig2ByteBitmap t{w, h, std::vector<std::uint8_t>(std::size_t{w} * h, 0)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t v = static_cast<std::uint8_t>(testing::byte_pixel(reference, x - dx, y - dy));
      if (y % 3 == 1 && rng() % 9 == 0) v ^= 1;
      t.pixels[std::size_t{y} * w + x] = v;
    }
  return t;
}

Bitmap to_bitmap(const Jbig2ByteBitmap& b) {
  Bitmap out = *Bitmap::new_zeroed(b.width, b.height);
  for (std::uint32_t y = 0; y < b.height; ++y)
    for (std::uint32_t x = 0; x < b.width; ++x) out.set_pixel(x, y, b.pixels[std::size_t{y} * b.width + x]);
  return out;
}

std::vector<std::uint32_t> words_of(const Bitmap& b) { return {b.words().begin(), b.words().end()}; }

TEST(Jbig2GenericRefinement, RoundTripsEveryTemplateOffsetAndPrediction) {
  struct Case {
    const char* name;
    std::uint32_t w, h;    // target
    std::uint32_t rw, rh;  // reference
    std::int64_t dx, dy;
    RefinementCoding coding;
  };
  const RefinementCoding nominal;
  RefinementCoding tp = nominal;
  tp.tpgron = true;
  RefinementCoding other_at = nominal;
  other_at.at = {{{-2, -1}, {-1, -1}}};
  RefinementCoding far_at = nominal;
  far_at.at = {{{-128, -128}, {127, 127}}};
  RefinementCoding odd_at = nominal;  // pointing at target pixels not decoded yet, reference pixels below
  odd_at.at = {{{3, 0}, {2, 2}}};
  odd_at.tpgron = true;
  RefinementCoding t1;
  t1.template_id = 1;
  RefinementCoding t1_tp = t1;
  t1_tp.tpgron = true;
  const Case cases[] = {
      {"template 0, same size", 70, 30, 70, 30, 0, 0, nominal},
      {"template 0, TPGRON", 70, 30, 70, 30, 0, 0, tp},
      {"template 0, other adaptive pixels", 70, 30, 70, 30, 0, 0, other_at},
      {"template 0, adaptive pixels far out", 40, 20, 40, 20, 0, 0, far_at},
      {"template 0, adaptive pixels ahead", 45, 20, 45, 20, 0, 0, odd_at},
      {"template 1", 70, 30, 70, 30, 0, 0, t1},
      {"template 1, TPGRON", 70, 30, 70, 30, 0, 0, t1_tp},
      {"reference five columns right", 40, 12, 40, 12, 5, 0, tp},
      {"reference up and left", 33, 17, 50, 25, -7, -3, t1_tp},
      {"wider reference", 31, 9, 64, 9, 0, 0, nominal},
      {"smaller reference", 96, 20, 20, 8, 30, 6, tp},
      {"one column", 1, 15, 1, 15, 0, 0, tp},
      {"32 and 33 columns", 32, 10, 33, 11, -1, -1, nominal},
      {"reference far right", 40, 8, 40, 8, INT32_MAX, 0, nominal},
      {"reference far left and up", 40, 8, 40, 8, INT32_MIN, INT32_MIN, t1_tp},
      {"rows of width 0 still read their bit", 0, 3, 4, 4, 0, 0, tp},
      {"empty reference", 10, 4, 0, 5, 0, 0, tp},
  };
  for (const Case& c : cases) {
    RefinementCoding coding = c.coding;
    coding.dx = c.dx;
    coding.dy = c.dy;
    const Jbig2ByteBitmap reference = blocks(c.rw, c.rh, c.w * 7 + c.h);
    const Jbig2ByteBitmap target = refined(reference, c.w, c.h, c.dx, c.dy, c.rw);
    filters::MqEncoder encoder;
    std::vector<filters::MqState> states(coding.template_id == 0 ? 8192 : 1024, 0);
    testing::encode_refinement(encoder, states, target, reference, coding);
    filters::Jbig2IntegerContexts after;
    filters::encode_jbig2_integer(after, encoder, -123456);
    const Bytes data = encoder.flush();

    ArithmeticDecoder decoder(data);
    std::vector<Context> contexts(kRefinementContextCount[coding.template_id], 0);
    Bitmap out = *Bitmap::new_zeroed(c.w, c.h);
    RefinementAdaptivePixels at{};
    for (std::size_t i = 0; i < 2; ++i)
      at[i] = {static_cast<std::int8_t>(coding.at[i][0]), static_cast<std::int8_t>(coding.at[i][1])};
    decode_generic_refinement(decoder, contexts, out, to_bitmap(reference), static_cast<std::int32_t>(c.dx),
                              static_cast<std::int32_t>(c.dy), coding.template_id,
                              coding.template_id == 0 ? at : RefinementAdaptivePixels{}, coding.tpgron);
    EXPECT_EQ(words_of(out), words_of(to_bitmap(target))) << c.name;
    // Exactly the coded decisions were read: the integer after them follows.
    IntegerDecoder next;
    EXPECT_EQ(next.decode(decoder), -123456) << c.name;
  }
}

// Typical prediction: a white reference and target take one 1 for the first
// row and 0 for every later one, and no other decision; rows that cannot be
// predicted turn prediction off and the next typical row turns it on again.
TEST(Jbig2GenericRefinement, TypicalPredictionTogglesPerRow) {
  for (unsigned template_id : {0u, 1u}) {
    RefinementCoding coding;
    coding.template_id = template_id;
    coding.tpgron = true;
    const Jbig2ByteBitmap white{50, 6, std::vector<std::uint8_t>(300, 0)};
    filters::MqEncoder encoder;
    std::vector<filters::MqState> states(template_id == 0 ? 8192 : 1024, 0);
    EXPECT_EQ(testing::encode_refinement(encoder, states, white, white, coding), 6u);
    // Only the prediction context has been used.
    for (std::size_t i = 0; i < states.size(); ++i) {
      if (i != (template_id == 0 ? 16u : 8u)) {
        ASSERT_EQ(states[i], 0) << i;
      }
    }

    // Rows 1 and 4 change a pixel inside a black area: not typical.
    Jbig2ByteBitmap reference{50, 6, std::vector<std::uint8_t>(300, 1)};
    Jbig2ByteBitmap target = reference;
    target.pixels[1 * 50 + 20] = 0;
    target.pixels[4 * 50 + 30] = 0;
    std::vector<bool> typical;
    for (std::int64_t y = 0; y < 6; ++y) typical.push_back(testing::typical_row(target, reference, y, coding));
    ASSERT_EQ(typical, (std::vector<bool>{true, false, true, true, false, true}));
    for (const auto& [t, r] : {std::pair{white, white}, std::pair{target, reference}}) {
      const Bytes data = testing::encode_refinement(t, r, coding);
      ArithmeticDecoder decoder(data);
      std::vector<Context> contexts(kRefinementContextCount[template_id], 0);
      Bitmap out = *Bitmap::new_zeroed(t.width, t.height);
      decode_generic_refinement(decoder, contexts, out, to_bitmap(r), 0, 0, template_id,
                                template_id == 0 ? kNominalRefinementAdaptivePixels : RefinementAdaptivePixels{}, true);
      EXPECT_EQ(words_of(out), words_of(to_bitmap(t))) << template_id;
    }
  }
}

// Every header field: flags bits beyond the two read are ignored, the
// adaptive pixels are signed and present for template 0 only, and a cut
// field or a bad operator is refused in file order.
TEST(Jbig2GenericRefinement, RegionHeader) {
  Bytes info;
  filters::write_region_info(info, 9, 4, 2, 3);
  info[16] = 2;  // XOR
  {
    const Bytes data = info + Bytes{0xFC, 0x80, 0x7F, 0xFF, 0x01, 0xAA, 0xBB};
    Reader reader{ByteView(data)};
    auto p = read_refinement_region_header(reader);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->region.width, 9u);
    EXPECT_EQ(p->region.y, 3u);
    EXPECT_EQ(p->region.combination_operator, CombinationOperator::Xor);
    EXPECT_EQ(p->template_id, 0);
    EXPECT_FALSE(p->typical_prediction);
    EXPECT_EQ(p->adaptive_pixels, (RefinementAdaptivePixels{{{-128, 127}, {-1, 1}}}));
    EXPECT_EQ(Bytes(p->data.begin(), p->data.end()), (Bytes{0xAA, 0xBB}));
  }
  {
    const Bytes data = info + Bytes{0x03, 0xAA};
    Reader reader{ByteView(data)};
    auto p = read_refinement_region_header(reader);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->template_id, 1);
    EXPECT_TRUE(p->typical_prediction);
    EXPECT_EQ(p->adaptive_pixels, RefinementAdaptivePixels{});
    EXPECT_EQ(Bytes(p->data.begin(), p->data.end()), (Bytes{0xAA}));
  }
  Bytes bad_operator = info;
  bad_operator[16] = 5;
  struct Case {
    Bytes data;
    const char* text;
  };
  const Case cases[] = {
      {Bytes(info.begin(), info.begin() + 16), "unexpected end of input"},
      {info, "unexpected end of input"},
      {info + Bytes{0x00, 1, 2, 3}, "unexpected end of input"},
      {info + Bytes{0x01}, nullptr},  // template 1 with no data at all is fine
      {bad_operator, "invalid combination operator"},
  };
  for (const Case& c : cases) {
    Reader reader(ByteView(c.data));
    auto p = read_refinement_region_header(reader);
    if (c.text == nullptr) {
      EXPECT_TRUE(p) << c.data.size();
    } else {
      ASSERT_FALSE(p) << c.data.size();
      EXPECT_EQ(p.error().text(), c.text) << c.data.size();
    }
  }
}

TEST(Jbig2GenericRefinement, RegionAgainstItsReferenceSize) {
  const Jbig2ByteBitmap reference = blocks(40, 12, 3);
  const Jbig2ByteBitmap target = refined(reference, 39, 12, 0, 0, 4);
  RefinementCoding coding;
  coding.tpgron = true;
  Bytes data = testing::refinement_region_data(target, reference, 5, 6, 4, coding);
  Reader reader{ByteView(data)};
  const RefinementRegionParams params = *read_refinement_region_header(reader);
  std::vector<Context> contexts(3, 7);  // refilled with zeros, to the template's size

  // A wider reference is fine and only its left part is used.
  auto region = decode_refinement_region(params, to_bitmap(reference), contexts);
  ASSERT_TRUE(region);
  EXPECT_EQ(words_of(region->bitmap), words_of(to_bitmap(target)));
  EXPECT_EQ(region->bitmap.x(), 5u);
  EXPECT_EQ(region->bitmap.y(), 6u);
  EXPECT_EQ(region->combination_operator, CombinationOperator::Replace);
  EXPECT_EQ(contexts.size(), 8192u);

  struct Case {
    std::uint32_t rw, rh, w, h;
    const char* text;
  };
  const Case cases[] = {
      {38, 12, 39, 12, "invalid dimension value"},
      {39, 11, 39, 12, "invalid dimension value"},
      {100, 100, 65536, 1, "a bitmap is larger than the decoder holds"},
      {100, 100, 20000, 20000, "a bitmap is larger than the decoder holds"},
  };
  for (const Case& c : cases) {
    RefinementRegionParams p = params;
    p.region.width = c.w;
    p.region.height = c.h;
    auto r = decode_refinement_region(p, *Bitmap::new_zeroed(c.rw, c.rh), contexts);
    ASSERT_FALSE(r) << c.rw;
    EXPECT_EQ(r.error().text(), c.text) << c.rw;
  }
}

// ---------------------------------------------------------------- whole streams

Bytes segment(std::uint32_t number, std::uint8_t type, const Bytes& data, std::vector<std::uint32_t> refs = {}) {
  Bytes out;
  std::vector<filters::Jbig2Reference> references;
  for (std::uint32_t r : refs) references.push_back({r, false});
  filters::write_jbig2_segment(out, 1, number, type, references, false, data);
  return out;
}

Bytes page_info(std::uint32_t w, std::uint32_t h, unsigned default_pixel) {
  Bytes out;
  filters::write_page_info(out, w, h);
  if (default_pixel != 0) out[16] |= 0x04;
  return out;
}

Bytes generic_data(const Jbig2ByteBitmap& b, std::uint32_t x, std::uint32_t y, std::uint8_t op) {
  Bytes out;
  filters::write_generic_region_data(out, b.width, b.height, x, y, filters::encode_generic_region(b));
  out[16] = op;
  return out;
}

// A page as one byte per pixel, with the drawing the decoder does.
struct Page {
  Jbig2ByteBitmap b;
  Page(std::uint32_t w, std::uint32_t h, unsigned fill)
      : b{w, h, std::vector<std::uint8_t>(std::size_t{w} * h, static_cast<std::uint8_t>(fill))} {}
  void draw(const Jbig2ByteBitmap& r, std::uint32_t x0, std::uint32_t y0, unsigned op) {
    for (std::uint32_t y = 0; y < r.height; ++y)
      for (std::uint32_t x = 0; x < r.width; ++x) {
        if (x0 + x >= b.width || y0 + y >= b.height) continue;
        std::uint8_t& d = b.pixels[std::size_t{y0 + y} * b.width + x0 + x];
        const std::uint8_t s = r.pixels[std::size_t{y} * r.width + x];
        switch (op) {
          case 0: d = d | s; break;
          case 1: d = d & s; break;
          case 2: d = d ^ s; break;
          case 3: d = 1 - (d ^ s); break;
          default: d = s; break;
        }
      }
  }
  // The area under a region; outside the page 0.
  Jbig2ByteBitmap area(std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h) const {
    Jbig2ByteBitmap a{w, h, std::vector<std::uint8_t>(std::size_t{w} * h, 0)};
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        a.pixels[std::size_t{y} * w + x] = static_cast<std::uint8_t>(testing::byte_pixel(b, x0 + x, y0 + y));
    return a;
  }
};

struct Outcome {
  std::expected<void, Jbig2Error> result;
  std::optional<Bitmap> page;
  std::uint64_t budget_used = 0;
};

Outcome decode_stream(const Bytes& data, std::uint64_t budget = 1ull << 30) {
  Outcome o;
  auto parsed = jbig2_parse(data, std::nullopt);
  if (!parsed) {
    o.result = std::unexpected(parsed.error());
    return o;
  }
  DecoderState state;
  const std::uint64_t before = budget;
  o.result = jbig2_decode_page(parsed->segments, parsed->has_end_of_stripe, parsed->stripe_height, state, budget);
  o.budget_used = before - budget;
  if (o.result) o.page = std::move(state.page);
  return o;
}

std::string text_of(const std::expected<void, Jbig2Error>& r) { return r ? "ok" : std::string(r.error().text()); }

// A stream and the page it must give.
struct StreamCase {
  std::string name;
  Bytes data;
  Page expected;
  // Why jbig2dec cannot check the stream, or nothing when it can.
  const char* jbig2dec_differs = nullptr;
};

// jbig2dec stops at intermediate generic regions ("unhandled segment type").
constexpr const char* kIntermediateGeneric = "intermediate generic region";
// jbig2dec refines the page area as if the region lay at the page's top-left
// corner and reads page pixels beyond the region's width and height; the
// area under the region, clipped to it, is the reference here.
constexpr const char* kPageAreaOffset = "page area not at the page corner";
// jbig2dec's typical-prediction context for template 1 is that of a lone
// R(cx + 1, ry), not of a lone R(cx, ry); results differ when ordinary
// pixels use either context.
constexpr const char* kTemplate1Prediction = "template 1 with typical prediction";

// Builds the streams: page information, then generic regions and
// refinements of a kept region or of the page area.
std::vector<StreamCase> refinement_streams() {
  std::vector<StreamCase> out;
  RefinementCoding nominal, tp, t1_tp, at, t1;
  tp.tpgron = true;
  t1.template_id = 1;
  t1_tp.template_id = 1;
  t1_tp.tpgron = true;
  at.at = {{{-3, -1}, {2, 1}}};
  at.tpgron = true;

  // Refinements of a kept region, drawn with each operator and coding, the
  // refinement placed elsewhere than its reference. The kept region is an
  // intermediate generic region, or an intermediate full-page refinement of
  // the page.
  const std::array<std::pair<const char*, RefinementCoding>, 5> codings{
      {{"template 0", nominal}, {"template 0, TPGRON", tp}, {"template 0, adaptive pixels", at},
       {"template 1", t1}, {"template 1, TPGRON", t1_tp}}};
  for (unsigned op = 0; op < 5; ++op) {
    const auto& [coding_name, coding] = codings[op];
    const auto op8 = static_cast<std::uint8_t>(op);
    const std::uint8_t type = op == 4 ? 43 : 42;
    const Jbig2ByteBitmap under = blocks(100, 60, 30 + op, 20);
    Page drawn(100, 60, 0);
    drawn.draw(under, 0, 0, 0);
    const Bytes head = segment(0, 48, page_info(100, 60, 0)) + segment(1, 38, generic_data(under, 0, 0, 0));
    {
      const Jbig2ByteBitmap kept = blocks(70, 40, 10 + op);
      const Jbig2ByteBitmap target = refined(kept, 70, 40, 0, 0, 20 + op);
      Page expected = drawn;
      expected.draw(target, 25, 13, op);
      out.push_back({std::string("intermediate generic region, ") + coding_name + ", operator " + std::to_string(op),
                     head + segment(2, 36, generic_data(kept, 10, 8, 0)) +
                         segment(3, type, testing::refinement_region_data(target, kept, 25, 13, op8, coding), {2}),
                     expected, kIntermediateGeneric});
    }
    {
      const Jbig2ByteBitmap kept = refined(drawn.b, 100, 60, 0, 0, 40 + op);
      const Jbig2ByteBitmap target = refined(kept, 66, 37, 0, 0, 50 + op);
      Page expected = drawn;
      expected.draw(target, 25, 13, op);
      out.push_back({std::string("intermediate refinement, ") + coding_name + ", operator " + std::to_string(op),
                     head + segment(2, 40, testing::refinement_region_data(kept, drawn.b, 0, 0, 0, op == 3 ? tp : t1)) +
                         segment(3, type, testing::refinement_region_data(target, kept, 25, 13, op8, coding), {2}),
                     expected, op == 4 ? kTemplate1Prediction : nullptr});
    }
  }

  // The page area under the region, after a generic region drawn on the
  // page, on a white and on a black page: the whole page, and a part of it
  // reaching past the right and bottom edges (those pixels read 0).
  for (unsigned fill : {0u, 1u}) {
    for (const auto& [coding_name, coding] : codings) {
      const Jbig2ByteBitmap drawn = blocks(90, 50, 40 + fill, 30);
      Page page(90, 50, fill);
      page.draw(drawn, 0, 0, 2);
      const Bytes head = segment(0, 48, page_info(90, 50, fill)) + segment(1, 38, generic_data(drawn, 0, 0, 2));
      const std::uint8_t op = fill == 0 ? 4 : 3;
      struct Area {
        std::uint32_t x, y, w, h;
        const char* name;
        const char* differs;
      };
      const char* whole = coding.template_id == 1 && coding.tpgron ? kTemplate1Prediction : nullptr;
      for (const Area& a : {Area{0, 0, 90, 50, "whole page", whole}, Area{20, 10, 45, 30, "inside", kPageAreaOffset},
                            Area{61, 33, 40, 20, "past the edges", kPageAreaOffset}}) {
        const Jbig2ByteBitmap reference = page.area(a.x, a.y, a.w, a.h);
        const Jbig2ByteBitmap target = refined(reference, a.w, a.h, 0, 0, 50 + fill);
        Page expected = page;
        expected.draw(target, a.x, a.y, op);
        out.push_back({std::string("page area, ") + a.name + ", fill " + std::to_string(fill) + ", " + coding_name,
                       head + segment(2, 42, testing::refinement_region_data(target, reference, a.x, a.y, op, coding)),
                       expected, a.differs});
      }
    }
  }

  // Template 1 with typical prediction where jbig2dec agrees: changes only
  // deep inside black areas, so that no pixel is coded in either candidate
  // prediction context.
  {
    // Rectangles of at least 3 x 3 inside the page: no black run one pixel high.
    Jbig2ByteBitmap drawn{80, 40, std::vector<std::uint8_t>(3200, 0)};
    for (const auto& [x0, y0, x1, y1] : {std::array<std::uint32_t, 4>{2, 2, 30, 20}, {20, 10, 60, 25},
                                          {50, 3, 77, 37}, {5, 28, 40, 38}, {33, 30, 36, 33}})
      for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) drawn.pixels[std::size_t{y} * 80 + x] = 1;
    Jbig2ByteBitmap target = drawn;
    std::mt19937 rng(91);
    for (std::uint32_t y = 0; y < 40; y += 3)
      for (std::uint32_t x = 0; x < 80; ++x) {
        unsigned black = 0;
        for (int j = -2; j <= 2; ++j)
          for (int i = -2; i <= 2; ++i) black += testing::byte_pixel(drawn, std::int64_t{x} + i, std::int64_t{y} + j);
        if (black == 25 && rng() % 4 == 0) target.pixels[std::size_t{y} * 80 + x] = 0;
      }
    Page expected(80, 40, 0);
    expected.draw(target, 0, 0, 0);
    out.push_back({"page area, template 1, TPGRON, changes inside black areas",
                   segment(0, 48, page_info(80, 40, 0)) + segment(1, 38, generic_data(drawn, 0, 0, 0)) +
                       segment(2, 42, testing::refinement_region_data(target, drawn, 0, 0, 4, t1_tp)),
                   expected});
  }

  // A full-page refinement of a kept full-page region: straight into the
  // untouched white page, composed onto a black one.
  for (unsigned fill : {0u, 1u}) {
    const Page blank(96, 40, fill);
    const Jbig2ByteBitmap kept = blocks(96, 40, 60 + fill, 25);
    const Jbig2ByteBitmap target = refined(kept, 96, 40, 0, 0, 61);
    Page expected = blank;
    expected.draw(target, 0, 0, 2);
    out.push_back({std::string("full page XOR, fill ") + std::to_string(fill),
                   segment(0, 48, page_info(96, 40, fill)) +
                       segment(1, 40, testing::refinement_region_data(kept, blank.b, 0, 0, 0, t1)) +
                       segment(2, 42, testing::refinement_region_data(target, kept, 0, 0, 2, tp), {1}),
                   expected});
  }
  return out;
}

TEST(Jbig2GenericRefinement, StreamsDecodeToTheirPagesAsJbig2decDoes) {
  const bool oracle = filters::jbig2_test::have_jbig2dec();
  for (const StreamCase& c : refinement_streams()) {
    const Outcome o = decode_stream(c.data);
    ASSERT_TRUE(o.result) << c.name << ": " << text_of(o.result);
    ASSERT_EQ(words_of(*o.page), words_of(to_bitmap(c.expected.b))) << c.name;
    if (!oracle) continue;
    std::string log;
    const auto theirs = filters::jbig2_test::jbig2dec(c.data, nullptr, &log);
    ASSERT_TRUE(theirs) << c.name << ": " << log;
    EXPECT_EQ(log.find("FATAL") != std::string::npos, c.jbig2dec_differs == kIntermediateGeneric) << c.name << log;
    if (c.jbig2dec_differs != nullptr) continue;
    ASSERT_EQ(theirs->width, o.page->width()) << c.name;
    ASSERT_EQ(theirs->height, o.page->height()) << c.name;
    std::size_t differences = 0;
    for (std::uint32_t y = 0; y < theirs->height; ++y)
      for (std::uint32_t x = 0; x < theirs->width; ++x)
        differences += (theirs->black(x, y) ? 1u : 0u) != o.page->get_pixel(x, y);
    EXPECT_EQ(differences, 0u) << c.name;
  }
}

// What the page walk does besides decoding: the reference when the first
// referred-to segment is not a kept region, the work charged, and errors.
TEST(Jbig2GenericRefinement, PageWalkReferencesChargesAndErrors) {
  RefinementCoding tp;
  tp.tpgron = true;
  const Jbig2ByteBitmap drawn = blocks(60, 30, 80, 15);
  Page page(60, 30, 0);
  page.draw(drawn, 0, 0, 0);
  // Partly beyond the page's right and bottom edges: those pixels read 0.
  const Jbig2ByteBitmap reference = page.area(40, 20, 30, 16);
  const Jbig2ByteBitmap target = refined(reference, 30, 16, 0, 0, 81);
  Page expected = page;
  expected.draw(target, 40, 20, 4);
  const Bytes head = segment(0, 48, page_info(60, 30, 0)) + segment(1, 38, generic_data(drawn, 0, 0, 0));
  const Bytes refinement = testing::refinement_region_data(target, reference, 40, 20, 4, tp);
  // No reference, an immediate region (not kept), a missing segment.
  for (const auto& refs : {std::vector<std::uint32_t>{}, {1}, {3}, {3, 1}}) {
    const Outcome o = decode_stream(head + segment(5, 42, refinement, refs));
    ASSERT_TRUE(o.result) << refs.size() << ": " << text_of(o.result);
    EXPECT_EQ(words_of(*o.page), words_of(to_bitmap(expected.b))) << refs.size();
  }

  const std::uint64_t charge = 16 * (30 + 4);
  const Outcome full = decode_stream(head + segment(5, 42, refinement));
  const Outcome without = decode_stream(head);
  ASSERT_TRUE(full.result && without.result);
  EXPECT_EQ(full.budget_used - without.budget_used, charge);
  const Outcome short_budget = decode_stream(head + segment(5, 42, refinement), without.budget_used + charge - 1);
  EXPECT_EQ(text_of(short_budget.result), "a stream asks for too much decoding work");

  // The reference a kept region gives must be as large as the refinement.
  const Jbig2ByteBitmap small = blocks(29, 16, 82);
  Bytes cut = refinement;
  cut.resize(19);
  Bytes bad_operator = refinement;
  bad_operator[16] = 6;
  struct Case {
    const char* name;
    Bytes stream;
    const char* text;
  };
  const Case cases[] = {
      {"narrower kept region", head + segment(3, 36, generic_data(small, 0, 0, 0)) + segment(5, 42, refinement, {3}),
       "invalid dimension value"},
      {"header cut short", head + segment(5, 42, cut), "unexpected end of input"},
      {"bad combination operator", head + segment(5, 42, bad_operator), "invalid combination operator"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(decode_stream(c.stream).result), c.text) << c.name;
}

}  // namespace
}  // namespace sarnitex::maldrin_jbig2
