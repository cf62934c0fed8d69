// Gray-scale images: the arithmetic plane decoder with and without skipped
// cells, every copy of the merge steps against the baseline and against the
// procedure that decodes all planes before undoing the Gray code, and values
// written by the test writer in both codings.
#include "maldrin_jbig2/gray_scale.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "filters/jbig2_test_writer.hpp"
#include "maldrin_jbig2/generic_region.hpp"
#include "maldrin_jbig2/testing_halftone.hpp"

namespace sarnitex::maldrin_jbig2 {
namespace {

using support::Bytes;
namespace writer = testing_halftone;

Bytes random_bytes(std::size_t n, std::mt19937& rng) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

Bitmap random_bitmap(std::uint32_t w, std::uint32_t h, unsigned per_mille, std::mt19937& rng) {
  Bitmap b = *Bitmap::new_zeroed(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      if (rng() % 1000 < per_mille) b.set_pixel(x, y, 1);
  return b;
}

// A plane decoded pixel by pixel from the template's pixel list, skipping
// marked cells: the reading the rolling context must reproduce.
Bitmap reference_plane(std::uint32_t w, std::uint32_t h, support::ByteView data, unsigned tmpl, const Bitmap* skip) {
  Bitmap plane = *Bitmap::new_zeroed(w, h);
  ArithmeticDecoder decoder(data);
  std::vector<Context> contexts(std::size_t{1} << kGenericContextBits[tmpl], 0);
  const auto pixels = filters::jbig2_test::template_pixels(tmpl);
  const auto& at = filters::jbig2_test::kNominalAt[tmpl];
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      if (skip != nullptr && skip->get_pixel(x, y) != 0) continue;
      std::uint32_t cx = 0;
      for (std::size_t bit = 0; bit < pixels.size(); ++bit) {
        const auto& p = pixels[bit];
        const std::int64_t px = std::int64_t{x} + (p.at != 0 ? at[p.at - 1].x : p.dx);
        const std::int64_t py = std::int64_t{y} + (p.at != 0 ? at[p.at - 1].y : p.dy);
        cx |= std::uint32_t{plane.get_pixel(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py))} << bit;
      }
      if (decoder.decode(contexts[cx]) != 0) plane.set_pixel(x, y, 1);
    }
  }
  return plane;
}

std::vector<GrayMergeLevel> runnable_levels() {
  std::vector<GrayMergeLevel> levels{GrayMergeLevel::Baseline};
  if (best_gray_merge_level() >= GrayMergeLevel::Lanes128) levels.push_back(GrayMergeLevel::Lanes128);
  if (best_gray_merge_level() >= GrayMergeLevel::Lanes256) levels.push_back(GrayMergeLevel::Lanes256);
  return levels;
}

const std::pair<std::uint32_t, std::uint32_t> kSizes[] = {{1, 1}, {7, 3}, {31, 5}, {32, 4}, {33, 6}, {70, 9}, {100, 2}};

TEST(Jbig2GrayScale, PlaneDecoderReadsAsTheGenericProcedure) {
  std::mt19937 rng(3);
  for (unsigned tmpl = 0; tmpl < 4; ++tmpl) {
    for (auto [w, h] : kSizes) {
      const Bytes data = random_bytes(w * h / 4 + 3, rng);
      // Without skipping: the generic procedure with nominal pixels, no TPGDON.
      Bitmap plane = *Bitmap::new_zeroed(w, h), generic = *Bitmap::new_zeroed(w, h);
      ArithmeticDecoder d1(data), d2(data);
      std::vector<Context> c1(std::size_t{1} << kGenericContextBits[tmpl], 0), c2 = c1;
      decode_gray_scale_plane(plane, d1, c1, tmpl, nullptr);
      decode_generic_arithmetic(generic, d2, c2, tmpl, false, kNominalAdaptivePixels[tmpl]);
      ASSERT_TRUE(std::ranges::equal(plane.words(), generic.words())) << "template " << tmpl << " " << w << "x" << h;
      EXPECT_EQ(c1, c2);
      // Skipping: marked cells stay 0, decode nothing and read as 0.
      const Bitmap skip = random_bitmap(w, h, 400, rng);
      Bitmap skipped = *Bitmap::new_zeroed(w, h);
      ArithmeticDecoder d3(data);
      std::fill(c1.begin(), c1.end(), 0);
      decode_gray_scale_plane(skipped, d3, c1, tmpl, &skip);
      const Bitmap expected = reference_plane(w, h, data, tmpl, &skip);
      ASSERT_TRUE(std::ranges::equal(skipped.words(), expected.words())) << "template " << tmpl << " " << w << "x" << h;
    }
  }
}

TEST(Jbig2GrayScale, EveryMergeCopyGivesTheValuesOfDecodingAllPlanesFirst) {
  std::mt19937 rng(8);
  const auto levels = runnable_levels();
  for (unsigned bpp : {1u, 2u, 3u, 8u, 16u}) {
    for (auto [w, h] : kSizes) {
      const unsigned tmpl = rng() % 4;
      const Bytes data = random_bytes(w * h * bpp / 3 + 2, rng);
      // Planes decoded in turn by one decoder, then the Gray code undone from
      // the second most significant plane down, then the planes summed.
      std::vector<Bitmap> planes;
      ArithmeticDecoder decoder(data);
      std::vector<Context> contexts(std::size_t{1} << kGenericContextBits[tmpl], 0);
      for (unsigned j = 0; j < bpp; ++j) {
        planes.push_back(*Bitmap::new_zeroed(w, h));
        decode_gray_scale_plane(planes.back(), decoder, contexts, tmpl, nullptr);
      }
      // planes[0] is the most significant plane.
      std::vector<GrayValue> expected(std::size_t{w} * h, 0);
      for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
          unsigned bit = 0, value = 0;
          for (unsigned j = 0; j < bpp; ++j) {
            bit ^= planes[j].get_pixel(x, y);
            value |= bit << (bpp - 1 - j);
          }
          expected[std::size_t{y} * w + x] = static_cast<GrayValue>(value);
        }
      }
      for (GrayMergeLevel level : levels) {
        std::vector<Context> list{1, 2, 3};  // refilled first
        auto values = decode_gray_scale_image({false, tmpl}, w, h, bpp, nullptr, data, list, level);
        ASSERT_TRUE(values);
        EXPECT_EQ(*values, expected) << "level " << int(level) << " bpp " << bpp << " " << w << "x" << h;
      }
    }
  }
}

TEST(Jbig2GrayScale, WrittenValuesComeBackInBothCodings) {
  std::mt19937 rng(12);
  struct Case {
    bool mmr;
    unsigned tmpl, bpp;
    std::uint32_t w, h;
  };
  const Case cases[] = {{true, 0, 1, 9, 4},   {true, 0, 2, 17, 5},  {true, 0, 5, 40, 3},  {true, 0, 16, 33, 7},
                        {false, 0, 1, 9, 4},  {false, 1, 3, 17, 5}, {false, 2, 8, 40, 3}, {false, 3, 16, 33, 7},
                        {false, 0, 2, 1, 1}};
  for (const Case& c : cases) {
    writer::HalftoneSpec spec;
    spec.mmr = c.mmr;
    spec.template_id = c.tmpl;
    spec.grid_width = c.w;
    spec.grid_height = c.h;
    spec.bits_per_value = c.bpp;
    std::vector<std::uint32_t> values(std::size_t{c.w} * c.h);
    for (auto& v : values) v = static_cast<std::uint32_t>(rng() % (1u << c.bpp));
    const Bytes coded = writer::gray_scale_planes(spec, values);
    for (GrayMergeLevel level : runnable_levels()) {
      std::vector<Context> contexts;
      auto decoded = decode_gray_scale_image({c.mmr, c.tmpl}, c.w, c.h, c.bpp, nullptr, coded, contexts, level);
      ASSERT_TRUE(decoded) << decoded.error().text();
      EXPECT_TRUE(std::ranges::equal(*decoded, values)) << "mmr " << c.mmr << " bpp " << c.bpp;
    }
  }
}

TEST(Jbig2GrayScale, EmptyGridsShortDataAndBadMmrPlanes) {
  std::vector<Context> contexts;
  // No cells: nothing is decoded, even from data that is no MMR at all.
  for (bool mmr : {false, true}) {
    auto empty = decode_gray_scale_image({mmr, 0}, 0, 5, 4, nullptr, Bytes{0, 0, 0}, contexts);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
  }
  // Arithmetic planes with no data still give every value.
  auto short_data = decode_gray_scale_image({false, 2}, 6, 3, 3, nullptr, {}, contexts);
  ASSERT_TRUE(short_data);
  EXPECT_EQ(short_data->size(), 18u);

  // A bad second MMR plane fails the image with the fax decoder's error.
  writer::HalftoneSpec spec;
  spec.mmr = true;
  spec.grid_width = 12;
  spec.grid_height = 4;
  spec.bits_per_value = 1;
  Bytes data = writer::gray_scale_planes(spec, std::vector<std::uint32_t>(48, 1));
  ASSERT_TRUE(decode_gray_scale_image({true, 0}, 12, 4, 1, nullptr, data, contexts));
  data.insert(data.end(), {0x00, 0x00, 0x00, 0x00});
  auto bad = decode_gray_scale_image({true, 0}, 12, 4, 2, nullptr, data, contexts);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid MMR-encoded data");
}

}  // namespace
}  // namespace sarnitex::maldrin_jbig2
