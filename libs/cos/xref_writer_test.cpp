// The cross-reference section writers: table layout, stream rows with the
// Up predictor, and files ended by them reading back.
#include "cos/xref_writer.hpp"

#include <gtest/gtest.h>

#include "cos/parser.hpp"
#include "cos/test_util.hpp"
#include "cos/writer.hpp"

namespace sarnitex::cos {
namespace {

std::string str(const Bytes& b) { return std::string(support::as_chars(b)); }

TEST(XrefTable, RunsAndRows) {
  XrefTableEntries entries;
  entries[1] = {15, 0, true};
  entries[2] = {120, 0, true};
  entries[3] = {0, 4, false};
  entries[7] = {9999999999, 65535, true};
  Bytes out;
  write_xref_table(out, entries, true);
  EXPECT_EQ(str(out),
            "xref\n0 4\n"
            "0000000000 65535 f \n"
            "0000000015 00000 n \n"
            "0000000120 00000 n \n"
            "0000000000 00004 f \n"
            "7 1\n"
            "9999999999 65535 n \n");

  out.clear();
  write_xref_table(out, {}, false);
  EXPECT_EQ(str(out), "xref\n0 0\n");
  out.clear();
  write_xref_table(out, {}, true);
  EXPECT_EQ(str(out), "xref\n0 1\n0000000000 65535 f \n");
}

// The stream object written, parsed back, and its rows decoded.
struct WrittenStream {
  Dictionary dict;
  Bytes rows;  // inflated, still predicted
  std::string tail;
};

WrittenStream parse_written(const Bytes& out) {
  WrittenStream w;
  auto obj = read_indirect_object(out, nullptr, 0, no_length_resolver, nullptr);
  EXPECT_TRUE(obj) << (obj ? "" : obj.error().message());
  if (!obj) return w;
  const Stream* s = obj->object.as_stream();
  EXPECT_TRUE(s);
  if (!s) return w;
  w.dict = s->dictionary;
  Stream unpredicted = *s;
  unpredicted.dictionary.remove("DecodeParms");
  auto inflated = unpredicted.decoded(1 << 20);
  EXPECT_TRUE(inflated);
  if (inflated) w.rows = std::move(*inflated);
  const std::string text = str(out);
  w.tail = text.substr(text.rfind("endobj\n") + 7);
  return w;
}

// The rows with the predictor undone.
std::vector<Bytes> plain_rows(const WrittenStream& w, std::size_t width) {
  std::vector<Bytes> rows;
  Bytes previous(width, 0);
  for (std::size_t at = 0; at + width + 1 <= w.rows.size(); at += width + 1) {
    EXPECT_EQ(w.rows[at], 2);
    Bytes row(width);
    for (std::size_t i = 0; i < width; ++i) row[i] = static_cast<std::uint8_t>(w.rows[at + 1 + i] + previous[i]);
    rows.push_back(row);
    previous = row;
  }
  return rows;
}

TEST(XrefStream, UpdateWithPrev) {
  Bytes out = support::to_bytes("0123456789");  // 10 bytes before the stream
  Dictionary trailer;
  trailer.set("Root", Object::reference(1, 0));
  trailer.set("Prev", Object(5));
  XrefStreamEntries entries;
  entries[1] = XrefEntry::in_use(15, 0);
  entries[2] = XrefEntry::in_use(15, 0);
  write_xref_stream(out, 100, trailer, entries, 3);
  EXPECT_EQ(trailer.get_integer("Size"), 4);
  EXPECT_EQ(std::string(support::as_chars(out).substr(0, 10 + 8)), "01234567893 0 obj\n");

  WrittenStream w = parse_written(Bytes(out.begin() + 10, out.end()));
  EXPECT_EQ(w.tail, "\nstartxref\n110\n%%EOF\n");
  Bytes text;
  write_dictionary(w.dict, text);
  EXPECT_EQ(str(text), "<</Root 1 0 R/Prev 5/Type /XRef/Size 4/W [1 1 1]/Index [1 3]/Filter /FlateDecode/DecodeParms "
                       "<</Predictor 12/Columns 3>>/Length " +
                           std::to_string(*w.dict.get_integer("Length")) + ">>");
  // No object 0 with /Prev; equal rows are stored as the tag and zeros.
  EXPECT_EQ(w.rows, (Bytes{2, 1, 15, 0, 2, 0, 0, 0, 2, 0, 95, 0}));
}

TEST(XrefStream, ObjectZeroWidthsAndCompressedEntries) {
  Bytes out;
  Dictionary trailer;
  XrefStreamEntries entries;
  entries[1] = XrefEntry::in_use(70000, 1);
  entries[2] = XrefEntry::compressed(5, 0);
  entries[3] = XrefEntry::compressed(5, 300);
  entries[5] = XrefEntry::in_use(20, 0);
  entries[9] = XrefEntry::free(7);
  write_xref_stream(out, 0, trailer, entries, 10);
  WrittenStream w = parse_written(out);
  EXPECT_EQ(Object(*w.dict.get("W")).as_array()->size(), 3u);
  Bytes text;
  write_object(*w.dict.get("W"), text);
  write_object(*w.dict.get("Index"), text);
  EXPECT_EQ(str(text), "[1 3 2][0 4 5 1 9 2]");
  const auto rows = plain_rows(w, 6);
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0], (Bytes{0, 0, 0, 0, 0xFF, 0xFF}));         // object 0: free, 65535
  EXPECT_EQ(rows[1], (Bytes{1, 0x01, 0x11, 0x70, 0, 1}));      // 70000 = 0x011170
  EXPECT_EQ(rows[3], (Bytes{2, 0, 0, 5, 0x01, 0x2C}));         // index 300
  EXPECT_EQ(rows[5], (Bytes{0, 0, 0, 0, 0, 7}));               // free, generation 7
  EXPECT_EQ(rows[6], (Bytes{1, 0, 0, 0, 0, 0}));               // itself at offset 0
}

TEST(XrefStream, WrittenFileOpens) {
  // A file whose only section is a written stream opens without repairs.
  Bytes file = support::to_bytes("%PDF-1.5\n");
  XrefStreamEntries entries;
  Dictionary catalog;
  catalog.set("Type", Object::name("Catalog"));
  catalog.set("Pages", Object::reference(2, 0));
  entries[1] = XrefEntry::in_use(file.size(), 0);
  write_indirect_object(1, 0, Object(catalog), file);
  Dictionary pages;
  pages.set("Type", Object::name("Pages"));
  pages.set("Kids", Object(Array{}));
  pages.set("Count", Object(0));
  entries[2] = XrefEntry::in_use(file.size(), 0);
  write_indirect_object(2, 0, Object(pages), file);
  Dictionary trailer;
  trailer.set("Root", Object::reference(1, 0));
  write_xref_stream(file, 0, trailer, entries, 3);

  auto doc = Document::open(std::make_shared<const Bytes>(file), std::nullopt, Document::kMaxDecodeLimit);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_TRUE(doc->warnings->empty()) << doc->warnings->front();
  EXPECT_EQ(doc->xref_sections->size(), 1u);
  EXPECT_TRUE(doc->xref_sections->front().is_stream);
  EXPECT_EQ(doc->trailer.get_integer("Size"), 4);
  EXPECT_TRUE(doc->object_or_null(2, 0)->as_dictionary());
  EXPECT_TRUE(doc->xref_entry(0)->is_free());
}

}  // namespace
}  // namespace sarnitex::cos
