// Report value readers: typed entries through references, number arrays of
// both object models, text prefixes and the XML path lookup.
#include "render/report_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "maldrin_syntax/test_support.hpp"

namespace sarnitex::render {
namespace {

using corvane::CorvaneArray;
using corvane::CorvaneDictionary;
using corvane::CorvaneObject;

CorvaneDictionary dict_of(std::initializer_list<std::pair<const char*, CorvaneObject>> entries) {
  CorvaneDictionary d;
  for (const auto& [k, v] : entries) d.set(k, v);
  return d;
}

CorvaneObject ref(std::uint32_t n) { return CorvaneObject::reference({n, 0}); }

// A document whose object 5 is the name Widget, 6 the array [1 2], 7 the
// boolean true and 8 a reference to 5.
SecondaryReaderSource source() {
  corvane::CorvaneDocument doc = corvane::corvane_document_new();
  doc.objects[{5, 0}] = CorvaneObject::name("Widget");
  doc.objects[{6, 0}] = CorvaneObject::array({CorvaneObject::integer(1), CorvaneObject::integer(2)});
  doc.objects[{7, 0}] = CorvaneObject::boolean(true);
  doc.objects[{8, 0}] = ref(5);
  doc.objects[{9, 0}] = CorvaneObject::real(2.5f);
  return SecondaryReaderSource(std::move(doc));
}

TEST(ReportValues, MergedFieldWidgetNeedsTAndTheWidgetSubtype) {
  const SecondaryReaderSource s = source();
  const auto widget = CorvaneObject::name("Widget");
  const auto T = CorvaneObject::string("f");
  struct Case {
    const char* what;
    CorvaneObject object;
    bool expected;
  };
  corvane::CorvaneStream stream;
  stream.dict = dict_of({{"T", T}, {"Subtype", widget}});
  const Case cases[] = {
      {"T and Widget", CorvaneObject::dictionary(dict_of({{"T", T}, {"Subtype", widget}})), true},
      {"Widget by reference", CorvaneObject::dictionary(dict_of({{"T", T}, {"Subtype", ref(8)}})), true},
      {"a stream's dictionary", CorvaneObject::stream(stream), true},
      {"no T", CorvaneObject::dictionary(dict_of({{"Subtype", widget}})), false},
      {"T of any kind", CorvaneObject::dictionary(dict_of({{"T", CorvaneObject::null()}, {"Subtype", widget}})), true},
      {"Link", CorvaneObject::dictionary(dict_of({{"T", T}, {"Subtype", CorvaneObject::name("Link")}})), false},
      {"not a dictionary", CorvaneObject::integer(1), false},
      {"a missing object", ref(99), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_merged_field_widget(s, c.object), c.expected) << c.what;
}

TEST(ReportValues, PictureFlagIsABooleanOnly) {
  const SecondaryReaderSource s = source();
  EXPECT_TRUE(annotation_picture_flag(dict_of({{"SXPictureImage", CorvaneObject::boolean(true)}}), s));
  EXPECT_TRUE(annotation_picture_flag(dict_of({{"SXPictureImage", ref(7)}}), s));
  EXPECT_FALSE(annotation_picture_flag(dict_of({{"SXPictureImage", CorvaneObject::integer(1)}}), s));
  EXPECT_FALSE(annotation_picture_flag(dict_of({}), s));
}

TEST(ReportValues, NumberArrays) {
  const SecondaryReaderSource s = source();
  using F = std::optional<std::vector<float>>;
  struct Case {
    const char* what;
    CorvaneObject value;
    F expected;
  };
  const Case cases[] = {
      {"integers and a real",
       CorvaneObject::array({CorvaneObject::integer(10), CorvaneObject::integer(20), CorvaneObject::real(30.5f)}),
       F{{10, 20, 30.5f}}},
      {"a name element", CorvaneObject::array({CorvaneObject::integer(10), CorvaneObject::name("A")}), F{}},
      {"empty", CorvaneObject::array({}), F{std::vector<float>{}}},
      {"a number", CorvaneObject::integer(5), F{}},
      {"the array by reference", ref(6), F{{1, 2}}},
      {"an element by reference", CorvaneObject::array({ref(9)}), F{{2.5f}}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_number_array(s, dict_of({{"CL", c.value}}), "CL"), c.expected) << c.what;
  EXPECT_EQ(read_number_array(s, dict_of({}), "CL"), F{});
}

TEST(ReportValues, SyntaxNumberArrays) {
  static std::deque<std::string> kept;
  auto dict = [](std::string_view text) {
    auto r = maldrin_syntax::testing::reader_over(kept.emplace_back(text));
    return *r.parse_dict(maldrin_syntax::SyntaxContext(), maldrin_syntax::kDictOpen, maldrin_syntax::kDictClose);
  };
  using F = std::optional<std::vector<float>>;
  EXPECT_EQ(read_syntax_number_array(dict("<</C [1 0.5 -2]>>"), "C"), F({1, 0.5f, -2}));
  EXPECT_EQ(read_syntax_number_array(dict("<</C []>>"), "C"), F(std::vector<float>{}));
  EXPECT_EQ(read_syntax_number_array(dict("<</C [1 /N 2]>>"), "C"), F{});
  EXPECT_EQ(read_syntax_number_array(dict("<</C 3>>"), "C"), F{});
  EXPECT_EQ(read_syntax_number_array(dict("<</D [1]>>"), "C"), F{});
}

TEST(ReportValues, FiniteNumbers) {
  const SecondaryReaderSource s = source();
  auto read = [&](CorvaneObject v) { return read_finite_number(dict_of({{"N", v}}), s, "N"); };
  EXPECT_EQ(read(CorvaneObject::integer(std::int64_t{1} << 40)), 1099511627776.0f);
  EXPECT_EQ(read(CorvaneObject::real(-0.5f)), -0.5f);
  EXPECT_EQ(read(ref(9)), 2.5f);
  EXPECT_EQ(read(CorvaneObject::real(std::numeric_limits<float>::infinity())), std::nullopt);
  EXPECT_EQ(read(CorvaneObject::real(std::nanf(""))), std::nullopt);
  EXPECT_EQ(read(CorvaneObject::string("1")), std::nullopt);
  EXPECT_EQ(read_finite_number(dict_of({}), s, "N"), std::nullopt);
}

TEST(ReportValues, TextPrefixCountsCharacters) {
  EXPECT_EQ(read_text_prefix(std::string(300, 'a')), std::string(256, 'a'));
  EXPECT_EQ(read_text_prefix("short"), "short");
  // 300 CJK characters in UTF-16BE: 256 characters of three UTF-8 bytes.
  std::string utf16 = "\xFE\xFF";
  for (int i = 0; i < 300; ++i) utf16 += "\x4E\x2D";
  const std::string cut = read_text_prefix(utf16);
  EXPECT_EQ(cut.size(), 768u);
  EXPECT_EQ(cut.substr(0, 3), "\xE4\xB8\xAD");
}

TEST(XmlTextAtPath, FindsTopLevelElementsAlongThePath) {
  using Path = std::vector<std::string_view>;
  const std::string nested = "<?xml version='1.0'?><r:a xmlns:r='x'><b><c>  x  </c></b></r:a>";
  const std::string bare = "<b><c> x </c></b>";
  struct Case {
    const char* what;
    std::string xml;
    Path path;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"prefixed root", nested, {"a", "b", "c"}, "x"},
      {"without the root", bare, {"a", "b", "c"}, std::nullopt},
      {"path without the root", bare, {"b", "c"}, "x"},
      {"in a comment", "<!-- <c>no</c> --><c>yes</c>", {"c"}, "yes"},
      {"in CDATA", "<![CDATA[<c>no</c>]]><c>yes</c>", {"c"}, "yes"},
      {"a declaration", "<!DOCTYPE c><c>yes</c>", {"c"}, "yes"},
      {"self-closing", "<c/><c>later</c>", {"c"}, std::nullopt},
      {"self-closing with attributes", "<c a='1' /><c>later</c>", {"c"}, std::nullopt},
      {"child markup", "<c><d>1</d></c>", {"c"}, std::nullopt},
      {"nested deeper only", "<a><b>1</b></a>", {"b"}, std::nullopt},
      {"a sibling first", "<a>1</a><b>2</b>", {"b"}, "2"},
      {"attributes", "<c name=\"v\">on</c>", {"c"}, "on"},
      {"empty content", "<c>  </c>", {"c"}, std::nullopt},
      {"entities kept", "<c>a &amp; b</c>", {"c"}, "a &amp; b"},
      {"same name nested", "<c><c>1</c></c>", {"c", "c"}, "1"},
      {"stray end tag ignored", "</x><a>0</b></a><c>1</c>", {"c"}, "1"},
      {"unclosed comment", "<!-- <c>1</c>", {"c"}, std::nullopt},
      {"unclosed tag", "<c", {"c"}, std::nullopt},
      {"no end tag", "<c>1", {"c"}, std::nullopt},
      {"empty path trims", "  x ", {}, "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(xml_text_at_path(c.xml, c.path), c.expected) << c.what;
}

}  // namespace
}  // namespace sarnitex::render
