// Pattern dictionaries: written dictionaries in both codings come back
// pattern for pattern with their pre-shifted rows, the work charged is the
// header's, and jbig2dec draws the same patterns from the same streams.
#include "maldrin_jbig2/pattern_dictionary.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "filters/jbig2_test_util.hpp"
#include "filters/jbig2_test_writer.hpp"
#include "maldrin_jbig2/halftone_region.hpp"
#include "maldrin_jbig2/page.hpp"
#include "maldrin_jbig2/testing_halftone.hpp"

namespace sarnitex::maldrin_jbig2 {
namespace {

using filters::Jbig2ByteBitmap;
using support::Bytes;
namespace writer = testing_halftone;
namespace jt = filters::jbig2_test;

std::vector<Jbig2ByteBitmap> random_patterns(std::size_t count, std::uint32_t w, std::uint32_t h, std::mt19937& rng) {
  std::vector<Jbig2ByteBitmap> out;
  for (std::size_t g = 0; g < count; ++g) {
    Jbig2ByteBitmap b{w, h, std::vector<std::uint8_t>(std::size_t{w} * h)};
    // Each pattern its own density, so neighbours differ.
    const unsigned density = 100 + static_cast<unsigned>(g * 211 % 800);
    for (auto& p : b.pixels) p = rng() % 1000 < density ? 1 : 0;
    out.push_back(std::move(b));
  }
  return out;
}

Jbig2ByteBitmap to_bytes(const Bitmap& b) {
  Jbig2ByteBitmap out{b.width(), b.height(), {}};
  for (std::uint32_t y = 0; y < b.height(); ++y)
    for (std::uint32_t x = 0; x < b.width(); ++x) out.pixels.push_back(static_cast<std::uint8_t>(b.get_pixel(x, y)));
  return out;
}

std::uint64_t dictionary_charge(std::uint64_t w, std::uint64_t h, std::uint64_t count) {
  return ((w + (w + 31) / 32 + 1) * count + 4) * h;
}

TEST(Jbig2PatternDictionary, WrittenDictionariesComeBackWithTheirShiftedRows) {
  struct Case {
    bool mmr;
    unsigned tmpl;
    std::uint32_t w, h;
    std::size_t count;
  };
  const Case cases[] = {
      {false, 0, 1, 1, 5},  {false, 0, 10, 3, 4}, {false, 1, 32, 32, 32}, {false, 2, 33, 5, 7},
      {false, 3, 200, 4, 3}, {false, 0, 200, 6, 2}, {false, 0, 7, 7, 1},  {false, 1, 5, 40, 6},
      {true, 0, 1, 1, 9},   {true, 0, 32, 8, 4},  {true, 0, 33, 3, 5},   {true, 0, 200, 2, 3},
  };
  std::mt19937 rng(4);
  for (const Case& c : cases) {
    const std::string label = (c.mmr ? "mmr " : "template " + std::to_string(c.tmpl) + " ") + std::to_string(c.w) +
                              "x" + std::to_string(c.h) + " count " + std::to_string(c.count);
    const auto patterns = random_patterns(c.count, c.w, c.h, rng);
    const Bytes data = writer::pattern_dictionary_data(patterns, {c.mmr, c.tmpl});
    std::uint64_t budget = 1ull << 30;
    std::vector<Context> contexts{7, 7};
    auto dictionary = decode_pattern_dictionary(data, budget, 1ull << 30, contexts);
    ASSERT_TRUE(dictionary) << label << ": " << dictionary.error().text();
    EXPECT_EQ((1ull << 30) - budget, dictionary_charge(c.w, c.h, c.count)) << label;
    EXPECT_EQ(dictionary->pattern_width, c.w);
    EXPECT_EQ(dictionary->pattern_height, c.h);
    ASSERT_EQ(dictionary->patterns.size(), c.count) << label;
    for (std::size_t g = 0; g < c.count; ++g) {
      const Bitmap& p = dictionary->patterns[g];
      EXPECT_EQ(to_bytes(p), patterns[g]) << label << " pattern " << g;
      EXPECT_EQ(p.x(), 0u);
      EXPECT_EQ(p.y(), 0u);
      // The bits past the width are 0.
      if (c.w % 32 == 0) continue;
      for (std::uint32_t r = 0; r < c.h; ++r)
        EXPECT_EQ(p.word(std::size_t{r} * p.stride() + p.stride() - 1) & (0xFFFFFFFFu >> (c.w % 32)), 0u);
    }
    const bool small = c.w <= 32 && c.h <= 32;
    ASSERT_EQ(dictionary->shifted_rows.size(), small ? c.count * c.h * 64 : 0u) << label;
    std::uint64_t words = 0;
    for (const Bitmap& p : dictionary->patterns) words += p.words().size() + 12;
    EXPECT_EQ(pattern_dictionary_cost(*dictionary), words + dictionary->shifted_rows.size());
    if (!small) continue;
    // Row r of pattern g placed s pixels into a 64-bit window.
    for (std::size_t g = 0; g < c.count; ++g)
      for (unsigned s = 0; s < 32; ++s)
        for (std::uint32_t r = 0; r < c.h; ++r) {
          const std::uint64_t window = std::uint64_t{dictionary->patterns[g].word(r)} << (32 - s);
          const std::size_t at = ((g * 32 + s) * c.h + r) * 2;
          ASSERT_EQ(dictionary->shifted_rows[at], static_cast<std::uint32_t>(window >> 32)) << label;
          ASSERT_EQ(dictionary->shifted_rows[at + 1], static_cast<std::uint32_t>(window)) << label;
        }
  }
}

TEST(Jbig2PatternDictionary, ShortDataAndBadMmrData) {
  std::vector<Context> contexts;
  std::uint64_t budget = 1 << 20;
  // Seven bytes and no coded data: the arithmetic decoder reads past the end
  // and every pattern is there.
  auto bare = decode_pattern_dictionary(Bytes{0x00, 3, 2, 0, 0, 0, 4}, budget, 1 << 20, contexts);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->patterns.size(), 5u);
  auto bad = decode_pattern_dictionary(Bytes{0x01, 3, 2, 0, 0, 0, 4, 0, 0, 0, 0}, budget, 1 << 20, contexts);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid MMR-encoded data");
}

// The dictionary's patterns drawn once each, side by side, by a halftone
// region: jbig2dec and this decoder must both show the written patterns.
// jbig2dec takes the first adaptive pixel's offset, −HDPW, as a signed byte:
// up to a width of 128 it agrees, past it the offset turns positive and it
// refuses the dictionary, drawing nothing, while the written patterns are
// what this decoder must show.
TEST(Jbig2PatternDictionary, Jbig2decDrawsTheSamePatterns) {
  if (!filters::jbig2_test::have_jbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  struct Case {
    bool mmr;
    unsigned tmpl;
    std::uint32_t w, h;
    std::size_t count;
  };
  const Case cases[] = {{false, 0, 1, 3, 6},  {false, 1, 32, 4, 3}, {false, 0, 33, 5, 3}, {false, 0, 200, 3, 2},
                        {false, 2, 200, 2, 3}, {false, 3, 33, 2, 4}, {false, 1, 128, 3, 3}, {false, 0, 129, 2, 2}, {true, 0, 1, 3, 6},   {true, 0, 32, 4, 3},
                        {true, 0, 33, 5, 3},   {true, 0, 200, 3, 2}};
  std::mt19937 rng(17);
  for (const Case& c : cases) {
    const std::string label = (c.mmr ? "mmr " : "template " + std::to_string(c.tmpl) + " ") + std::to_string(c.w);
    const auto patterns = random_patterns(c.count, c.w, c.h, rng);
    const auto width = static_cast<std::uint32_t>(c.w * c.count);
    writer::HalftoneSpec region;
    region.width = width;
    region.height = c.h;
    region.grid_width = static_cast<std::uint32_t>(c.count);
    region.grid_height = 1;
    region.vector_x = static_cast<std::uint16_t>(256 * c.w);
    region.bits_per_value = halftone_bits_per_value(c.count);
    region.pattern_width = c.w;
    region.pattern_height = c.h;
    std::vector<std::uint32_t> values(c.count);
    for (std::size_t g = 0; g < c.count; ++g) values[g] = static_cast<std::uint32_t>(g);
    const Bytes stream = writer::halftone_page({width, c.h}, patterns, {c.mmr, c.tmpl}, region, values);

    std::string log;
    const auto seen = filters::jbig2_test::jbig2dec(stream, nullptr, &log);
    ASSERT_TRUE(seen) << label << ": " << log;
    auto parsed = jbig2_parse(stream, std::nullopt);
    ASSERT_TRUE(parsed);
    DecoderState state;
    std::uint64_t budget = 1ull << 30;
    ASSERT_TRUE(jbig2_decode_page(parsed->segments, false, 0, state, budget)) << label;
    const Jbig2ByteBitmap expected = writer::collective_bitmap(patterns);
    std::size_t theirs_differ = 0, ours_differ = 0;
    for (std::uint32_t y = 0; y < c.h; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        const unsigned want = expected.pixels[std::size_t{y} * width + x];
        theirs_differ += (seen->black(x, y) ? 1u : 0u) != want;
        ours_differ += state.page->get_pixel(x, y) != want;
      }
    if (!c.mmr && c.w > 128) {
      EXPECT_NE(log.find("adaptive template pixel is out of field"), std::string::npos) << label << ": " << log;
      EXPECT_TRUE(seen->rows == jt::white(width, c.h).rows) << label;
    } else {
      EXPECT_EQ(theirs_differ, 0u) << label << " (jbig2dec)";
    }
    EXPECT_EQ(ours_differ, 0u) << label;
  }
}

}  // namespace
}  // namespace sarnitex::maldrin_jbig2
