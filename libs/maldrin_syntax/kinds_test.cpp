#include "maldrin_syntax/kinds.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/test_support.hpp"

namespace sarnitex::maldrin_syntax {
namespace {

using testing::reader_over;

using AllKinds = std::tuple<SyntaxObject, SyntaxDict, SyntaxName, SyntaxRect, SyntaxArray, SyntaxStream, SyntaxString,
                            bool, SyntaxNumber, float, double, std::uint8_t, std::uint16_t, std::uint32_t,
                            std::int32_t, std::int64_t, std::uint64_t, FixedArray<float, 4>, SmallList<float>>;

// One letter per kind of AllKinds, in order: v value, r reference, - nothing.
template <std::size_t... I>
std::string outcomes(const SyntaxContext& ctx, SyntaxObjRef id, std::index_sequence<I...>) {
  std::string s;
  auto one = [&](auto tag) {
    using T = decltype(tag);
    Resolved<T> r = resolve_object<T>(ctx, id);
    s += r.is_value() ? 'v' : r.is_reference() ? 'r' : '-';
  };
  (one(std::tuple_element_t<I, AllKinds>{}), ...);
  return s;
}

TEST(ReadableKinds, EachKindReadsWhatItsReaderAccepts) {
  struct Case {
    std::string body;
    std::string expected;
  } cases[] = {
      //                                    ODNRAStbNfd8hUiIsFL
      {"<< /A 1 >>",                        "vv-----------------"},
      {"<</Length 1>>stream\nx\nendstream", "vv---v-------------"},
      {"/Name",                             "v-v----------------"},
      {"[0 0 612 792]",                     "v--vv------------vv"},
      {"[0 0 612]",                         "v---v-------------v"},
      {"(str)",                             "v-----v------------"},
      {"true",                              "v------v-----------"},
      {"True",                              "v------------------"},
      {"12",                                "v-------vvvvvvvvv--"},
      {"12.5",                              "v-------vvvvvvvvv--"},
      {"300",                               "v-------vvv-vvvvv--"},
      {"-1",                                "v-------vvv---vv---"},
      {"4294967296",                        "v-------vvv----vv--"},
      {"null",                              "v------------------"},
      {"7 0 R",                             "rrrrrrrrrrrrrrrrrrr"},
  };
  testing::TestDoc t;
  for (std::size_t i = 0; i < std::size(cases); ++i) t.object(static_cast<std::uint32_t>(i + 1), cases[i].body);
  SyntaxDocument doc = t.build();
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(outcomes(doc.context(), {static_cast<std::uint32_t>(i + 1), 0},
                       std::make_index_sequence<std::tuple_size_v<AllKinds>>{}),
              cases[i].expected)
        << cases[i].body;
  // Complete objects of another kind never repair the table.
  EXPECT_EQ(t.services().repairs, 0);
}

TEST(ReadableKinds, ValuesOfTheKinds) {
  testing::TestDoc t;
  t.object(1, "<</Length 5>>stream\nhello\nendstream");
  t.object(2, "612");
  t.object(3, "[0 0 2 0 R 792]");
  t.object(4, "9223372036854775808");
  t.object(5, "-9223372036854775808");
  SyntaxDocument doc = t.build();
  const SyntaxContext ctx = doc.context();

  auto as_dict = resolve_object<SyntaxDict>(ctx, {1, 0});
  EXPECT_EQ(as_dict.value().get<std::int32_t>("Length"), 5);
  EXPECT_EQ(testing::str(as_dict.value().bytes()), "<</Length 5>>");
  EXPECT_EQ(testing::str(resolve_object<SyntaxStream>(ctx, {1, 0}).value().data()), "hello");

  EXPECT_EQ(resolve_object<SyntaxRect>(ctx, {3, 0}).value(), (SyntaxRect{0, 0, 612, 792}));
  EXPECT_EQ(resolve_object<std::int64_t>(ctx, {4, 0}).value(), std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE(resolve_object<SyntaxNumber>(ctx, {4, 0}).value().is_real());
  EXPECT_EQ(resolve_object<SyntaxNumber>(ctx, {5, 0}).value(),
            SyntaxNumber::integer(std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ(resolve_object<std::int64_t>(ctx, {5, 0}).value(), std::numeric_limits<std::int64_t>::min());
}

TEST(ReadableKinds, ReadersNeverLookForReferences) {
  SyntaxReader r = reader_over("12 0 R");
  EXPECT_EQ(r.parse_number<std::int32_t>(), 12);
  EXPECT_EQ(r.pos, 2u);
  SyntaxReader kw = reader_over("truex");
  EXPECT_EQ(SyntaxKind<bool>::read(kw, SyntaxContext()), true);
  EXPECT_EQ(kw.pos, 4u);

  SyntaxReader d = reader_over("<< /A 12 0 R >>");
  auto dict = d.parse_dict(SyntaxContext(), kDictOpen, kDictClose);
  EXPECT_TRUE(dict->get_unresolved<SyntaxName>("A").is_reference());
  EXPECT_TRUE(dict->get_unresolved<std::uint8_t>("A").is_reference());
  EXPECT_TRUE(dict->get_unresolved<SyntaxArray>("A").is_reference());
}

}  // namespace
}  // namespace sarnitex::maldrin_syntax
