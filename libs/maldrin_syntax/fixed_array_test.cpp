#include <gtest/gtest.h>

#include <string>

#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/test_support.hpp"

namespace sarnitex::maldrin_syntax {
namespace {

using testing::reader_over;

template <class T, std::size_t N>
std::optional<std::vector<T>> fixed(std::string_view in, std::uint64_t expected_pos,
                                    const SyntaxContext& ctx = SyntaxContext()) {
  SyntaxReader r = reader_over(in);
  auto v = r.parse_fixed_array<T, N>(ctx);
  EXPECT_EQ(r.pos, expected_pos) << in;
  if (!v) return std::nullopt;
  return std::vector<T>(v->values.begin(), v->values.end());
}

template <class T>
std::optional<std::vector<T>> list(std::string_view in, const SyntaxContext& ctx = SyntaxContext()) {
  SyntaxReader r = reader_over(in);
  auto v = r.parse_small_list<T>(ctx);
  if (!v) return std::nullopt;
  return std::vector<T>(v->begin(), v->end());
}

using V64 = std::vector<double>;

TEST(FixedArrays, ExactlyNElementsOfTheKind) {
  EXPECT_EQ((fixed<double, 6>("[1 0 0 1 0 0]", 13)), (V64{1, 0, 0, 1, 0, 0}));
  EXPECT_EQ((fixed<double, 6>("[1 0 0 1 0]", 11)), std::nullopt);
  EXPECT_EQ((fixed<double, 6>("[1 0 0 1 0 0 0]", 15)), std::nullopt);
  EXPECT_EQ((fixed<double, 6>("[1 0 0 1 0 0 /X]", 16)), (V64{1, 0, 0, 1, 0, 0}));

  using VB = std::vector<bool>;
  EXPECT_EQ((fixed<bool, 2>("[true false]", 12)), (VB{true, false}));
  EXPECT_EQ((fixed<bool, 2>("[true]", 6)), std::nullopt);
  EXPECT_EQ((fixed<bool, 2>("[true 1]", 8)), std::nullopt);
  EXPECT_EQ((fixed<bool, 2>("[true false true]", 17)), std::nullopt);
  EXPECT_EQ((fixed<bool, 2>("[true false 0]", 14)), (VB{true, false}));

  using VF = std::vector<float>;
  EXPECT_EQ((fixed<float, 2>("[0.5 1]", 7)), (VF{0.5f, 1}));
  EXPECT_EQ((fixed<float, 2>("[ % note\n 0.5 1 ]", 17)), (VF{0.5f, 1}));
  EXPECT_EQ((fixed<float, 2>("[1 2 3", 0)), std::nullopt);
  EXPECT_EQ((fixed<float, 2>("7", 0)), std::nullopt);

  using V8 = std::vector<std::uint8_t>;
  EXPECT_EQ((fixed<std::uint8_t, 3>("[0 7 255]", 9)), (V8{0, 7, 255}));
  EXPECT_EQ((fixed<std::uint8_t, 3>("[0 7 256]", 9)), std::nullopt);
  EXPECT_EQ((fixed<std::uint8_t, 3>("[1 2 3 4]", 9)), std::nullopt);
}

TEST(FixedArrays, ShortLists) {
  using VF = std::vector<float>;
  EXPECT_EQ(list<float>("[]"), VF{});
  EXPECT_EQ(list<float>("7"), std::nullopt);
  EXPECT_EQ(list<float>("[0 1 /X 2 3]"), (VF{0, 1}));
  EXPECT_EQ(list<std::uint16_t>("[65535 0 70000 5]"), (std::vector<std::uint16_t>{65535, 0}));
  EXPECT_EQ(list<std::uint16_t>("[1.7 2]"), (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(list<F32Pair>("[0 1 0 1 0]"), (std::vector<F32Pair>{{0, 1}, {0, 1}}));
  EXPECT_EQ(list<F32Pair>("[0 /a 1 2]"), std::vector<F32Pair>{});

  SyntaxReader r = reader_over("[1 2 3 4 5 6 7 8 9]");
  auto nine = r.parse_small_list<float>(SyntaxContext());
  ASSERT_TRUE(nine);
  EXPECT_EQ(nine->size(), 9u);
  EXPECT_FALSE(nine->is_inline());
  EXPECT_EQ(nine->capacity(), 16u);
  EXPECT_EQ((*nine)[8], 9.0f);
  SmallList<float> four;
  for (float f : {1.f, 2.f, 3.f, 4.f}) four.push_back(f);
  EXPECT_TRUE(four.is_inline());
  four.push_back(5);
  EXPECT_EQ(four.capacity(), 8u);
}

TEST(FixedArrays, ElementsAndValuesByReference) {
  testing::TestDoc t;
  t.object(3, "0.25");
  t.object(4, "/X");
  t.object(5, "6 0 R");
  t.object(6, "[2 0 0 2 0 0]");
  t.object(7, "<< /Matrix 5 0 R /Domain [3 0 R 1] /Bad [4 0 R 1] >>");
  t.object(8, "[1 2] endobj");
  SyntaxDocument doc = t.build();
  const SyntaxContext ctx = doc.context();

  EXPECT_EQ((fixed<float, 2>("[3 0 R 1]", 9, ctx)), (std::vector<float>{0.25f, 1}));
  EXPECT_EQ((fixed<float, 2>("[4 0 R 1]", 9, ctx)), std::nullopt);
  EXPECT_EQ((fixed<float, 2>("[3 0 R 1]", 9)), std::nullopt);  // no document

  auto dict = resolve_object<SyntaxDict>(ctx, {7, 0}).value();
  auto m = dict.get<FixedArray<double, 6>>("Matrix");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->values, (std::array<double, 6>{2, 0, 0, 2, 0, 0}));
  EXPECT_EQ(dict.get<SmallList<F32Pair>>("Domain")->size(), 1u);
  EXPECT_EQ(dict.get<SmallList<float>>("Bad")->size(), 0u);

  EXPECT_TRUE((resolve_object<FixedArray<float, 3>>(ctx, {8, 0}).is_nothing()));
  EXPECT_EQ(t.services().repairs, 0);

  EXPECT_EQ(resolve_dict_ref(doc.data(), 7, 0)->get<std::int32_t>("Missing"), std::nullopt);
  EXPECT_FALSE(resolve_dict_ref(doc.data(), 3, 0));
  // A fixed array read as an object-stream member resolves its elements in
  // the member context.
  testing::TestDoc os;
  os.object(3, "0.5");
  os.object_stream(10, {{1, "[3 0 R 4]"}});
  SyntaxDocument d2 = os.build();
  auto member = resolve_object<FixedArray<float, 2>>(d2.context(), {1, 0});
  ASSERT_TRUE(member.is_value());
  EXPECT_EQ(member.value()[0], 0.5f);
}

}  // namespace
}  // namespace sarnitex::maldrin_syntax
