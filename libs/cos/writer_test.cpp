// The object writer: byte-exact text of every variant, dates and file
// identifiers.
#include "cos/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cos/parser.hpp"

namespace sarnitex::cos {
namespace {

std::string text_of(const Object& o) {
  Bytes out;
  write_object(o, out);
  return std::string(support::as_chars(out));
}

std::string hex_of(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(Writer, Reals) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {3.0, "3"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {-0.5, "-0.5"},
      {2147483647.0, "2147483647"},
      {-2147483647.0, "-2147483647"},
      {2147483648.0, "2147483648."},
      {-2147483648.0, "-2147483648."},
      {3000000000.0, "3000000000."},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000."},
      {123.456, "123.456"},
      {std::numeric_limits<double>::quiet_NaN(), "0"},
      {std::numeric_limits<double>::infinity(), "0"},
      {-std::numeric_limits<double>::infinity(), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(Object(c.value)), c.text) << c.value;

  // The shortest text reads back as the same value, even at the extremes.
  for (double v : {5e-324, 1.7976931348623157e308, 0.30000000000000004, -1.0 / 3}) {
    const std::string t = text_of(Object(v));
    EXPECT_EQ(t.find('e'), std::string::npos) << t.substr(0, 40);
    Lexer lx(support::as_bytes(t));
    auto back = parse_object(lx);
    ASSERT_TRUE(back && back->as_real()) << t.substr(0, 40);
    EXPECT_EQ(*back->as_real(), v);
  }
}

TEST(Writer, IntegersNullsBooleansReferences) {
  EXPECT_EQ(text_of(Object()), "null");
  EXPECT_EQ(text_of(Object(true)), "true");
  EXPECT_EQ(text_of(Object(false)), "false");
  EXPECT_EQ(text_of(Object(0)), "0");
  EXPECT_EQ(text_of(Object(-42)), "-42");
  EXPECT_EQ(text_of(Object(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(text_of(Object(std::numeric_limits<std::int64_t>::max())), "9223372036854775807");
  EXPECT_EQ(text_of(Object::reference(12, 3)), "12 3 R");
  Bytes out;
  write_decimal(1ull << 63, out);
  EXPECT_EQ(std::string(support::as_chars(out)), "9223372036854775808");
}

TEST(Writer, Strings) {
  const struct {
    std::string bytes;
    bool hex;
    const char* text;
  } cases[] = {
      {std::string("\x00\x01\x02" "A", 4), false, "<00010241>"},
      {"Hello\x01", false, "(Hello\\001)"},
      {"\xE9", false, "<E9>"},
      {"a(b)", false, "(a\\(b\\))"},
      {"", false, "()"},
      {"", true, "<>"},
      {"ab", true, "<6162>"},
      {"x)y(", false, "(x\\)y\\()"},
      {"back\\slash", false, "(back\\\\slash)"},
      {"\b\t\n\f\r", false, "<08090A0C0D>"},  // two of five unprintable: hexadecimal
      {"tab\there\nline\rcr", false, "(tab\\there\\nline\\rcr)"},
      {"abc\x0b", false, "(abc\\013)"},
      {"abcdef\x0c\x08", false, "(abcdef\\f\\b)"},  // exactly a quarter: literal
      {"abc\xE9", false, "(abc\\351)"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(Object::string(c.bytes, c.hex)), c.text) << hex_of(c.bytes);
}

TEST(Writer, Names) {
  EXPECT_EQ(text_of(Object::name("Type")), "/Type");
  EXPECT_EQ(text_of(Object::name("A#B")), "/A#23B");
  EXPECT_EQ(text_of(Object::name("A B")), "/A#20B");
  EXPECT_EQ(text_of(Object::name("")), "/");
  EXPECT_EQ(text_of(Object::name("%()/<>[]{}")), "/#25#28#29#2F#3C#3E#5B#5D#7B#7D");
  EXPECT_EQ(text_of(Object::name(std::string("\x00\x7F\x80\xFF!~", 6))), "/#00#7F#80#FF!~");
}

TEST(Writer, ContainersAndStreams) {
  Dictionary page;
  page.set("Type", Object::name("Page"));
  page.set("Parent", Object::reference(3, 0));
  page.set("Rotate", Object(90));
  EXPECT_EQ(text_of(Object(page)), "<</Type /Page/Parent 3 0 R/Rotate 90>>");
  EXPECT_EQ(text_of(Object(Dictionary{})), "<<>>");
  EXPECT_EQ(text_of(Object(Array{})), "[]");
  EXPECT_EQ(text_of(Object(Array{Object(1), Object::name("X"), Object(Array{Object(true)})})), "[1 /X [true]]");

  // /Length keeps its place and gets the data's length; the stream is not changed.
  Dictionary d;
  d.set("Length", Object(99));
  d.set("Filter", Object::name("FlateDecode"));
  const Object stream(Stream::make(d, support::to_bytes("abc")));
  EXPECT_EQ(text_of(stream), "<</Length 3/Filter /FlateDecode>>\nstream\nabc\nendstream");
  EXPECT_EQ(stream.as_stream()->dictionary.get_integer("Length"), 99);

  // Without /Length it is appended; an invalid range writes no data.
  Stream broken(Dictionary{}, std::make_shared<const Bytes>(support::to_bytes("xyz")), 2, 7);
  EXPECT_EQ(text_of(Object(broken)), "<</Length 0>>\nstream\n\nendstream");

  Bytes out;
  write_indirect_object(7, 2, Object(Array{}), out);
  EXPECT_EQ(std::string(support::as_chars(out)), "7 2 obj\n[]\nendobj\n");
}

TEST(Writer, WrittenObjectsParseBack) {
  Dictionary d;
  d.set("Str", Object::string("(nested) \\ \x01\xFE", false));
  d.set("Hex", Object::string("\x00\xFF", true));
  d.set(std::string("Odd Key#/"), Object::name("a b\x80"));
  d.set("Num", Object(-12.25));
  d.set("Arr", Object(Array{Object::reference(1, 0), Object(), Object(std::int64_t{1} << 40)}));
  const Object original(std::move(d));
  const std::string text = text_of(original);
  Lexer lx(support::as_bytes(text));
  auto back = parse_object(lx);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_TRUE(back->eq(original)) << text;
}

TEST(Dates, FormatPdfDate) {
  EXPECT_EQ(format_pdf_date(0), "D:19700101000000Z");
  EXPECT_EQ(format_pdf_date(-1), "D:19691231235959Z");
  EXPECT_EQ(format_pdf_date(951782400), "D:20000229000000Z");      // leap day of a 400-year year
  EXPECT_EQ(format_pdf_date(1700000000), "D:20231114221320Z");
  EXPECT_EQ(format_pdf_date(4102444799), "D:20991231235959Z");
  EXPECT_EQ(format_pdf_date(-62135596800), "D:00010101000000Z");  // year 1
  EXPECT_EQ(format_pdf_date(253402300800), "D:100000101000000Z"); // year 10000: five digits
  // The extremes do not overflow.
  EXPECT_EQ(format_pdf_date(std::numeric_limits<std::int64_t>::max()).back(), 'Z');
  EXPECT_EQ(format_pdf_date(std::numeric_limits<std::int64_t>::min()).back(), 'Z');
}

TEST(FileIds, MakeFileId) {
  auto id_hex = [](const Object& id) {
    const Array* a = id.as_array();
    EXPECT_TRUE(a && a->size() == 2);
    if (!a || a->size() != 2) return std::string();
    EXPECT_TRUE((*a)[0].as_string()->hex && (*a)[1].as_string()->hex);
    EXPECT_EQ((*a)[0].as_string()->bytes, (*a)[1].as_string()->bytes);
    return hex_of((*a)[0].as_string()->bytes);
  };
  EXPECT_EQ(id_hex(make_file_id(support::as_bytes("abc"), 0)), "9AA7C23F9B27B6BD262BB298DBC0C1D3");
  EXPECT_EQ(id_hex(make_file_id({}, 0)), "CBF29CE484222325A970D7D6F6F46BCC");
  EXPECT_NE(id_hex(make_file_id(support::as_bytes("abc"), 1)), id_hex(make_file_id(support::as_bytes("abc"), 0)));
  // A large input is sampled, but its last bytes always count.
  std::string big(100000, 'x');
  const std::string a = id_hex(make_file_id(support::as_bytes(big), 0));
  big.back() = 'y';
  EXPECT_NE(id_hex(make_file_id(support::as_bytes(big), 0)), a);
  EXPECT_EQ(text_of(make_file_id({}, 0)), "[<CBF29CE484222325A970D7D6F6F46BCC> <CBF29CE484222325A970D7D6F6F46BCC>]");
}

}  // namespace
}  // namespace sarnitex::cos
