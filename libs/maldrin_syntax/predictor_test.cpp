#include "maldrin_syntax/predictor.hpp"

#include <gtest/gtest.h>

#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/test_support.hpp"

namespace sarnitex::maldrin_syntax {
namespace {

using support::Bytes;

PredictorParams params(int predictor, int colors, int bpc, std::uint64_t columns) {
  PredictorParams p;
  p.predictor = static_cast<std::uint8_t>(predictor);
  p.colors = static_cast<std::uint8_t>(colors);
  p.bits_per_component = static_cast<std::uint8_t>(bpc);
  p.columns = columns;
  return p;
}

TEST(Predictor, Cases) {
  struct Case {
    const char* what;
    PredictorParams p;
    Bytes in;
    std::optional<Bytes> out;
  } cases[] = {
      {"predictor 1 looks at nothing else", params(1, 0, 3, 0), {1, 2, 3}, Bytes{1, 2, 3}},
      {"PNG Up, trailing partial row dropped", params(12, 1, 8, 3), {2, 1, 2, 3, 2, 1, 1, 1, 0, 9}, Bytes{1, 2, 3, 2, 3, 4}},
      {"PNG filter 7 copies the row", params(10, 1, 8, 2), {7, 5, 6}, Bytes{5, 6}},
      {"PNG Sub, 3 colours", params(11, 3, 8, 2), {1, 0x0A, 0x14, 0x1E, 1, 1, 1}, Bytes{0x0A, 0x14, 0x1E, 0x0B, 0x15, 0x1F}},
      {"PNG Average", params(10, 1, 8, 2), {0, 10, 20, 3, 4, 4}, Bytes{10, 20, 9, 18}},
      {"PNG Paeth", params(10, 1, 8, 2), {0, 10, 20, 4, 1, 1}, Bytes{10, 20, 11, 21}},
      {"PNG Average sum does not overflow", params(10, 1, 8, 2), {0, 200, 250, 3, 0, 0}, Bytes{200, 250, 100, 175}},
      {"TIFF 8 bits", params(2, 1, 8, 4), {1, 1, 1, 1, 0xFF}, Bytes{1, 2, 3, 4}},
      {"TIFF 16 bits", params(2, 1, 16, 2), {0x00, 0xFF, 0x00, 0x02}, Bytes{0x00, 0xFF, 0x01, 0x01}},
      {"TIFF 1 bit", params(2, 1, 1, 8), {0xB4}, Bytes{0xD8}},
      {"TIFF 4 bits, padding read as a pixel", params(2, 1, 4, 1), {0x12}, Bytes{0x13}},
      {"TIFF 2 bits, two colours", params(2, 2, 2, 2), {0b01100101}, Bytes{0b01101011}},
      {"predictor 3", params(3, 1, 8, 1), {1, 2}, std::nullopt},
      {"BitsPerComponent 3", params(10, 1, 3, 8), {0, 1, 2, 3}, std::nullopt},
      {"short input, predictor 3", params(3, 1, 8, 4), {1, 2}, Bytes{}},
      {"short input, BitsPerComponent 3", params(10, 1, 3, 8), {0, 1, 2}, Bytes{}},
      {"row bits 0", params(12, 0, 8, 4), {1, 2, 3}, std::nullopt},
      {"saturated row bits", params(12, 255, 16, UINT64_MAX), {1, 2, 3}, Bytes{}},
  };
  for (const auto& c : cases) EXPECT_EQ(maldrin_apply_predictor(c.in, c.p), c.out) << c.what;
}

TEST(Predictor, ParamsFromADictionaryWithDefaults) {
  testing::TestDoc t;
  t.object(2, "4");
  t.object(3, "<< /Predictor 12 /Columns 2 0 R /Colors 300 /EarlyChange 0 >>");
  SyntaxDocument doc = t.build();
  PredictorParams p = maldrin_predictor_params(resolve_object<SyntaxDict>(doc.context(), {3, 0}).value());
  EXPECT_EQ(p.predictor, 12);
  EXPECT_EQ(p.columns, 4u);
  EXPECT_EQ(p.colors, 1);  // out of range: the default
  EXPECT_EQ(p.bits_per_component, 8);
  EXPECT_EQ(p.early_change, 0);
  PredictorParams none = maldrin_predictor_params(SyntaxDict());
  EXPECT_EQ(none.predictor, 1);
  EXPECT_EQ(none.early_change, 1);
}

TEST(SampleReader, PacksMostSignificantBitFirst) {
  const Bytes data{0xAB, 0xCD, 0xEF, 0x12, 0x34};
  SampleReader four{data, 0, 3, 4};
  EXPECT_EQ(four.next_pixel()->span()[2], 0xC);
  SampleReader wide{data, 4, 1, 32};
  EXPECT_EQ((*wide.next_pixel())[0], 0xF123);  // low 16 bits of 0xBCDEF123
  SampleReader cut{data, 0, 3, 16};
  EXPECT_FALSE(cut.next_pixel());
  EXPECT_EQ(cut.bit_pos, 32u);  // after the two samples it did read
  SampleReader none{data, 0, 0, 0};
  EXPECT_TRUE(none.next_pixel()->empty());
  SampleReader bad{data, 0, 1, 33};
  EXPECT_FALSE(bad.next_pixel());
}

TEST(HuffmanTable, CanonicalCodesReadLeastSignificantBitFirst) {
  auto t = maldrin_huffman_table({2, 1, 3, 3});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->max_bits, 3);
  const std::uint32_t s1 = (1u << 16) | 1, s0 = 2u << 16, s2 = (3u << 16) | 2, s3 = (3u << 16) | 3;
  EXPECT_EQ(t->entries, (std::vector<std::uint32_t>{s1, s0, s1, s2, s1, s0, s1, s3}));

  auto zero = maldrin_huffman_table({0, 0, 0});
  EXPECT_EQ(zero->entries, std::vector<std::uint32_t>{0});
  EXPECT_EQ(zero->max_bits, 1);
  // An incomplete set leaves 0 entries; lengths above 15 are refused.
  EXPECT_EQ(maldrin_huffman_table({1})->entries, (std::vector<std::uint32_t>{(1u << 16) | 0, 0}));
  EXPECT_EQ(maldrin_huffman_table({15})->entries.size(), 32768u);
  EXPECT_FALSE(maldrin_huffman_table({16}));
  EXPECT_FALSE(maldrin_huffman_table({61, 1}));
}

}  // namespace
}  // namespace sarnitex::maldrin_syntax
