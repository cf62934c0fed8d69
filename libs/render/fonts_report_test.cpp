// The font listing: names, subset tags, kinds, encodings, embedding, the
// substitute drawn and its explanation, de-duplication and order.
#include "render/fonts_report.hpp"

#include "render/report_fixture_test.hpp"

namespace sarnitex::render {
namespace {

using report_test::both_sources;
using report_test::report_file;

std::vector<FontEntry> fonts_of(int pages, const std::map<int, std::string>& page_fonts,
                                const std::map<std::uint64_t, std::string>& objects) {
  std::map<int, std::string> extra;
  for (const auto& [page, fonts] : page_fonts) extra[page] = "/Resources << /Font << " + fonts + " >> >>";
  const auto s = both_sources(report_file(pages, "", objects, extra));
  std::vector<std::vector<FontEntry>> results;
  for (const DocSource* source : s.all()) {
    if (!source) continue;
    InspectionContext context(*source);
    std::vector<FontEntry> fonts;
    list_fonts(context, fonts);
    results.push_back(std::move(fonts));
  }
  if (results.size() == 2) {
    EXPECT_EQ(results[0], results[1]) << "the two sources disagree";
  }
  return results.empty() ? std::vector<FontEntry>{} : results[0];
}

TEST(FontListing, ReasonTwoKeepsItsRunOfSpaces) {
  EXPECT_EQ(*font_substitution_text(2),
            "not embedded and not a known family, but its name hints at one (Serif, Roman or Mono),"
            "                  so the nearest standard-14 face was chosen from that hint");
  EXPECT_FALSE(font_substitution_text(0));
  EXPECT_FALSE(font_substitution_text(7));
}

TEST(FontListing, EntriesOfEachKind) {
  const std::map<std::uint64_t, std::string> objects = {
      {20, "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+ArialMT /FontDescriptor 21 0 R /Encoding "
           "/WinAnsiEncoding >>"},
      {21, "<< /Type /FontDescriptor /FontFile2 99 0 R /Flags 32 >>"},
      {22, "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+ >>"},
      {23, "<< /Type /Font /Subtype /Type1 /BaseFont /abcdef+Arial >>"},
      {24, "<< /Type /Font /Subtype /Type1 /BaseFont 25 0 R >>"},
      {25, "/Helvetica"},
      {26, "<< /Type /Font /Subtype /Type0 /BaseFont /KozMin /Encoding 27 0 R /DescendantFonts [28 0 R] >>"},
      {27, "stream:/Type /CMap|x"},
      {28, "<< /Type /Font /Subtype /CIDFontType0 /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) >> "
           "/FontDescriptor 29 0 R >>"},
      {29, "<< /Type /FontDescriptor /Flags 4 >>"},
      {30, "<< /Type /Font /Subtype /Type3 /Encoding << /Differences [] >> >>"},
      {31, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>"},
      {32, "<< /Type /Font /Subtype /Type0 /BaseFont /Emb /DescendantFonts [33 0 R] >>"},
      {33, "<< /Type /Font /Subtype /CIDFontType2 /CIDSystemInfo << /Ordering (Identity) >> /FontDescriptor "
           "<< /FontFile2 1 0 R >> >>"},
      {34, "<< /Type /Font /Subtype /Type1 /BaseFont /Mystery /FontDescriptor << /Flags 262210 >> >>"},
  };
  const auto fonts = fonts_of(1,
                              {{0, "/F1 20 0 R /F2 22 0 R /F3 23 0 R /F4 24 0 R /F5 26 0 R /F6 30 0 R /F7 31 0 R "
                                   "/F8 32 0 R /F9 34 0 R"}},
                              objects);
  auto find = [&](std::string_view name, std::string_view kind) -> const FontEntry* {
    for (const FontEntry& f : fonts)
      if (f.name == name && f.kind == kind) return &f;
    ADD_FAILURE() << "no " << name << " " << kind;
    return nullptr;
  };
  if (const FontEntry* f = find("ArialMT", "TrueType")) {
    EXPECT_TRUE(f->subset);
    EXPECT_TRUE(f->embedded);
    EXPECT_EQ(f->encoding, "WinAnsiEncoding");
    EXPECT_FALSE(f->substitute);
    EXPECT_FALSE(f->substitution);
  }
  if (const FontEntry* f = find("ABCDEF+", "Type1")) {
    EXPECT_FALSE(f->subset);
  }
  if (const FontEntry* f = find("abcdef+Arial", "Type1")) {
    EXPECT_FALSE(f->subset);
    EXPECT_EQ(f->substitute, "Helvetica");
  }
  if (const FontEntry* f = find("KozMin", "Type0")) {
    EXPECT_EQ(f->encoding, "Embedded CMap");
    EXPECT_FALSE(f->embedded);
    EXPECT_FALSE(f->substitute);
    EXPECT_EQ(f->substitution, font_substitution_text(5));
  }
  if (const FontEntry* f = find("(unnamed)", "Type3")) {
    EXPECT_TRUE(f->embedded);
    EXPECT_EQ(f->encoding, "Custom");
  }
  find("(unnamed)", "Type1");  // BaseFont given by reference
  if (const FontEntry* f = find("Helvetica-Bold", "Type1")) {
    EXPECT_EQ(f->substitute, "Helvetica-Bold");
    EXPECT_EQ(f->substitution,
              "names one of the standard 14 fonts, or a well-known alias of one, whose metrics are exact");
  }
  if (const FontEntry* f = find("Emb", "Type0")) {
    EXPECT_TRUE(f->embedded);
  }
  if (const FontEntry* f = find("Mystery", "Type1")) {
    // Serif (2), italic (64) and force-bold (262144) flags.
    EXPECT_EQ(f->substitute, "Times-BoldItalic");
    EXPECT_EQ(f->substitution, font_substitution_text(6));
  }
}

TEST(FontListing, OncePerNameKindAndEmbeddingSortedByName) {
  const std::map<std::uint64_t, std::string> objects = {
      {20, "<< /Type /Font /Subtype /Type1 /BaseFont /Times >>"},
      {21, "<< /Type /Font /Subtype /Type1 /BaseFont /Arial >>"},
      {22, "<< /Type /Font /Subtype /Type1 /BaseFont /Arial-Bold >>"},
      {23, "<< /Type /Font /Subtype /Type1 /BaseFont /Arial /FontDescriptor << /FontFile 1 0 R >> >>"},
  };
  const auto fonts = fonts_of(3, {{0, "/A 20 0 R /B 21 0 R"}, {1, "/A 20 0 R /C 22 0 R"}, {2, "/A 20 0 R /D 23 0 R"}},
                              objects);
  std::vector<std::pair<std::string, bool>> listed;
  for (const FontEntry& f : fonts) listed.emplace_back(f.name, f.embedded);
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, bool>>{
                        {"Arial", false}, {"Arial", true}, {"Arial-Bold", false}, {"Times", false}}));
}

}  // namespace
}  // namespace sarnitex::render
