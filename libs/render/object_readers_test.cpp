// Object text, rectangle, name and date readers over values of the
// secondary reader's object model.
#include "render/object_readers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace sarnitex::render {
namespace {

using corvane::CorvaneArray;
using corvane::CorvaneObject;

CorvaneObject numbers(std::initializer_list<CorvaneObject> items) { return CorvaneObject::array(CorvaneArray(items)); }

TEST(ObjectRect, NormalisesFourNumbersAndReadsEverythingElseAsZero) {
  const auto I = CorvaneObject::integer;
  struct Case {
    const char* what;
    CorvaneObject value;
    ObjectRect expected;
  };
  const Case cases[] = {
      {"corners swapped", numbers({I(10), I(20), I(0), I(5)}), {0, 5, 10, 20}},
      {"reals", numbers({CorvaneObject::real(1.5f), I(2), I(3), CorvaneObject::real(-4.25f)}), {1.5f, -4.25f, 3, 2}},
      {"three elements", numbers({I(1), I(2), I(3)}), {}},
      {"five elements", numbers({I(1), I(2), I(3), I(4), I(5)}), {}},
      {"a dictionary", CorvaneObject::dictionary({}), {}},
      {"a string element", numbers({I(1), I(2), CorvaneObject::string("x"), I(4)}), {0, 2, 1, 4}},
      {"a reference element", numbers({CorvaneObject::reference({3, 0}), I(2), I(5), I(4)}), {0, 2, 5, 4}},
      {"a NaN element", numbers({CorvaneObject::real(std::nanf("")), I(2), I(5), I(4)}), {5, 2, 5, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(object_rect(c.value), c.expected) << c.what;
}

TEST(ObjectText, DecodesNamesAndTextStringsAndTrims) {
  struct Case {
    const char* what;
    CorvaneObject value;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"UTF-16BE with its mark", CorvaneObject::string(std::string("\xFE\xFF\0T\0i\0t\0l\0e", 12)), "Title"},
      {"spaces before, NULs after", CorvaneObject::string(std::string("  Report\0\0", 10)), "Report"},
      {"NULs outside spaces", CorvaneObject::string(std::string("\0 x \0", 5)), "x"},
      {"PDFDocEncoding", CorvaneObject::string("caf\xE9"), "caf\xC3\xA9"},
      {"a name with a bad byte", CorvaneObject::name("a\xFF" "b"), "a\xEF\xBF\xBD" "b"},
      {"only white space", CorvaneObject::string(" \t "), ""},
      {"an integer", CorvaneObject::integer(3), std::nullopt},
      {"null", CorvaneObject::null(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(object_text(c.value), c.expected) << c.what;
}

TEST(ObjectName, GivesBytesOrTheWrongTypeError) {
  EXPECT_EQ(object_name(CorvaneObject::name("Widget")), "Widget");
  auto wrong = object_name(CorvaneObject::integer(1));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), corvane::CorvaneError::object_type("Name", "Integer"));
  EXPECT_EQ(object_name(CorvaneObject::reference({1, 0})).error(),
            corvane::CorvaneError::object_type("Name", "Reference"));
}

TEST(ParsePdfDate, ShowsDateAndMinuteOrKeepsTheText) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"D:20240131093000+01'00'", "2024-01-31 09:30"},
      {"20240131093000+01'00'", "2024-01-31 09:30"},
      {"D:D:20240131093000Z", "2024-01-31 09:30"},
      {"D:202401310930", "2024-01-31 09:30"},
      {"D:2024", "D:2024"},
      {"", ""},
      {"D:", "D:"},
      {"D:20240131093", "D:20240131093"},
      {"D:2024013109x0", "D:2024013109x0"},
      // The twelfth digit must end a character.
      {"D:202401310930\x80", "D:202401310930\x80"},
      {"D:202401310930\xC3\xA9", "2024-01-31 09:30"},
      {"  D:202401310930", "  D:202401310930"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_pdf_date(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace sarnitex::render
