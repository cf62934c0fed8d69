#include "maldrin_interpret/font/standard_font.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "maldrin_interpret/font/cff.hpp"
#include "maldrin_interpret/test_util.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

using testing::Objects;
namespace ms = maldrin_syntax;

ms::SyntaxDict dict_of(Objects& o, std::uint32_t n) {
  auto obj = o.get(n);
  if (auto* d = obj.get_if<ms::SyntaxDict>()) return *d;
  return {};
}

std::string choice_text(const std::optional<StandardFontChoice>& c) {
  if (!c) return "none";
  return std::string(standard_font_name(c->font)) + (c->approximate ? " ~" : "");
}

TEST(StandardFont, ClassifiesNamesAndDescriptors) {
  struct Case {
    const char* base_font;
    const char* descriptor;
    const char* want;
  } cases[] = {
      {"ABCDEF+Helvetica-Bold", nullptr, "Helvetica-Bold"},
      {"ABCDEFG+Helvetica", nullptr, "Helvetica"},
      {"Arial,BoldItalic", nullptr, "Helvetica-BoldOblique ~"},
      {"ArialMT", nullptr, "Helvetica ~"},
      {"Symbol,Bold", nullptr, "Symbol"},
      {"SymbolMT", nullptr, "Symbol"},
      {"SymbolMT-Italic", nullptr, "Symbol"},
      {"Symbol-Foo", nullptr, "none"},
      {"Foo", "<< /ItalicAngle -12 /FontWeight 700 >>", "none"},
      {"FooSans", "<< /ItalicAngle -12 /FontWeight 700 >>", "Helvetica-BoldOblique ~"},
      {"FooSans", "<< /ItalicAngle 0 /FontWeight 699 >>", "Helvetica ~"},
      {"TimesNewRomanPS-BoldMT", nullptr, "Times-Bold"},
      {"Georgia-Serif", nullptr, "Times-Roman ~"},
      {"Wingdings", nullptr, "none"},
      {"ITC-ZapfDingbats", nullptr, "ZapfDingbats ~"},
      {"CourierNew-DemiOblique", nullptr, "Courier-BoldOblique"},
      {"DejaVuSansMono", nullptr, "Helvetica ~"},  // "sans" comes before "mono"
      {"LiberationMono-Italic", nullptr, "Courier-Oblique ~"},
  };
  for (const auto& c : cases) {
    Objects o;
    o.add(1, std::string("<< /Type /Font /BaseFont /") + c.base_font + (c.descriptor ? " /FontDescriptor 2 0 R" : "") + " >>");
    if (c.descriptor) o.add(2, c.descriptor);
    auto font = dict_of(o, 1);
    std::optional<ms::SyntaxDict> descriptor = font.get<ms::SyntaxDict>("FontDescriptor");
    EXPECT_EQ(choice_text(classify_standard_font(font, descriptor ? &*descriptor : nullptr)), c.want) << c.base_font;
  }
  Objects o;
  o.add(1, "<< /Type /Font >>");
  EXPECT_FALSE(classify_standard_font(dict_of(o, 1), nullptr));
}

TEST(StandardFont, FallbackQueryFromDictionary) {
  Objects o;
  o.add(1, "<< /BaseFont /ABCDEF+MyFont-bold /FontDescriptor 2 0 R >>");
  o.add(2, "<< /FontName /ABCDEF+MyFont-bold /FontFamily /My /FontStretch /Normal /Flags 98 >>");
  o.add(3, "<< /BaseFont /Foo-BoldItalic /FontDescriptor 4 0 R >>");
  o.add(4, "<< /FontStretch /Condensed /FontWeight 300 /Flags 131073 /FontFamily (str) >>");
  auto f1 = dict_of(o, 1), d1 = dict_of(o, 2);
  FallbackFontQuery q = FallbackFontQuery::from_dict(f1, &d1);
  EXPECT_EQ(q.base_font, "MyFont-bold");
  EXPECT_EQ(q.font_name, "MyFont-bold");
  EXPECT_EQ(q.font_family, "My");
  EXPECT_FALSE(q.bold);  // "Bold" is case-sensitive here
  EXPECT_TRUE(q.italic);  // Flags 64
  EXPECT_TRUE(q.serif);   // Flags 2
  EXPECT_EQ(q.stretch, 0);
  EXPECT_EQ(q.weight, 400u);
  EXPECT_EQ(q.standard_face(), StandardFont::TimesItalic);

  auto f3 = dict_of(o, 3), d3 = dict_of(o, 4);
  q = FallbackFontQuery::from_dict(f3, &d3);
  EXPECT_TRUE(q.bold && q.italic && q.monospace && q.small_cap);
  EXPECT_EQ(q.stretch, 3);
  EXPECT_EQ(q.weight, 300u);
  EXPECT_FALSE(q.font_family);  // a string is not read
  EXPECT_EQ(q.standard_face(), StandardFont::CourierBoldOblique);  // fixed pitch picks Courier

  q = FallbackFontQuery::from_dict(f3, nullptr);
  EXPECT_FALSE(q.monospace || q.serif);
  EXPECT_EQ(q.standard_face(), StandardFont::HelveticaBoldOblique);
}

TEST(StandardFont, DefaultResolverServesBuiltInFaces) {
  FallbackFontQuery q;
  q.serif = q.bold = q.italic = true;
  auto answer = (*default_font_resolver())(FontQuery{q});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->face_index, 0u);
  EXPECT_EQ(answer->data.data(), builtin_standard_face(StandardFont::TimesBoldItalic).data());  // shared, not copied
  for (int i = 0; i < 14; ++i) {
    auto program = CffProgram::open(builtin_standard_face(static_cast<StandardFont>(i)));
    ASSERT_TRUE(program) << i;
    EXPECT_FALSE(program->cid_keyed());
    EXPECT_TRUE(program->glyph_by_name(i == 12 ? "a1" : i == 13 ? "alpha" : "Aacute")) << i;
  }
}

TEST(StandardFont, CoreWidths) {
  struct Case {
    int face;
    const char* name;
    std::optional<float> want;
  } cases[] = {
      {0, "space", 278}, {8, "space", 250}, {4, "space", 600}, {0, "A", 667},  {1, "A", 722},
      {12, "a1", 974},   {13, "alpha", 631}, {0, "nbspace", 278}, {8, ".notdef", 250}, {20, "A", 667},
      {13, "A", std::nullopt}, {0, "sfthyphen", 333}, {0, "nosuchglyph", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(standard_glyph_width(static_cast<std::uint8_t>(c.face), c.name), c.want) << c.face << " " << c.name;
}

double box_width(const OutlinePath& path) {
  std::array<double, 4> b{};
  return control_box(path, b) ? b[2] - b[0] : 0;
}
std::array<double, 4> box(const OutlinePath& path) {
  std::array<double, 4> b{};
  control_box(path, b);
  return b;
}

// The outline of the code as the substitute draws it, against the face's own.
double fitted_ratio(const StandardFontSubstitute& sub, std::uint8_t code) {
  const std::uint32_t gid = sub.glyph_id(code);
  const OutlinePath plain = sub.face().cff->glyph(gid).path;
  return box_width(sub.outline(gid)) / box_width(plain);
}

TEST(StandardFontSubstitute, FitsOutlinesToWidths) {
  struct Case {
    const char* font;
    std::uint8_t code;
    double want;
  } cases[] = {
      // A name that only resembles Helvetica: the document's width, narrowing only.
      {"<< /BaseFont /Arial /FirstChar 97 /LastChar 97 /Widths [400] >>", 'a', 400.0 / 556},
      {"<< /BaseFont /Arial /FirstChar 97 /LastChar 97 /Widths [600] >>", 'a', 1.0},
      {"<< /BaseFont /Arial /FirstChar 97 /LastChar 97 /Widths [/x] >>", 'a', 1.0},
      {"<< /BaseFont /Arial >>", 'a', 1.0},
      // The standard font itself: its standard width, whatever the document says.
      {"<< /BaseFont /Helvetica /FirstChar 97 /LastChar 97 /Widths [400] >>", 'a', 1.0},
      // The face's advances differ from the standard metrics for a few glyphs.
      {"<< /BaseFont /Helvetica /Encoding << /Differences [164 /fraction] >> >>", 164, 0},
  };
  for (const auto& c : cases) {
    Objects o;
    o.add(1, c.font);
    auto font = dict_of(o, 1);
    auto sub = StandardFontSubstitute::for_font_dict(font, default_font_resolver());
    ASSERT_TRUE(sub) << c.font;
    if (c.want == 0) {
      const std::uint32_t gid = sub->glyph_id(c.code);
      const double face_advance = sub->face().cff->glyph(gid).advance;
      const double standard = *standard_glyph_width(0, "fraction");
      ASSERT_NE(face_advance, standard);
      EXPECT_NEAR(fitted_ratio(*sub, c.code), standard / face_advance, 1e-9) << c.font;
    } else {
      EXPECT_NEAR(fitted_ratio(*sub, c.code), c.want, 1e-9) << c.font;
    }
  }
}

std::shared_ptr<const StandardFontSubstitute> accent_substitute(const char* file, StandardFont standard,
                                                                std::string_view differences) {
  std::ifstream in(std::string(SARNITEX_FONT_TESTDATA) + "/" + file, std::ios::binary);
  support::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  support::SharedBytes shared(std::move(bytes));
  auto resolver = std::make_shared<const FontResolverFn>([shared](const FontQuery&) { return ResolvedFont{shared, 0}; });
  static Objects o;  // the dictionary only has to live through the load
  static std::uint32_t n = 0;
  ++n;
  o.add(n, "<< /Encoding << /Differences [" + std::string(differences) + "] >> >>");
  auto font = dict_of(o, n);
  return StandardFontSubstitute::load(&font, standard, true, resolver);
}

TEST(StandardFontSubstitute, ComposesAccentedLetters) {
  auto sub = accent_substitute("accent_sans.cff", StandardFont::Helvetica,
                               "198 /Cacute /cacute /Scommaaccent /Scedilla /Aogonek /Zcaron /Q");
  ASSERT_TRUE(sub);
  const auto& cff = *sub->face().cff;
  auto part = [&](const char* name) { return box(cff.glyph(*cff.glyph_by_name(name)).path); };
  const auto C = part("C"), c = part("c"), S = part("S"), A = part("A"), x = part("x");
  const auto acute = part("acute"), comma = part("comma"), cedilla = part("cedilla"), ogonek = part("ogonek");
  auto accent_box = [&](std::uint8_t code, std::size_t base_elements) {
    const std::uint32_t gid = sub->glyph_id(code);
    EXPECT_EQ(gid, kComposedGlyphBase + code);
    OutlinePath path = sub->outline(gid);
    OutlinePath accent(path.begin() + static_cast<std::ptrdiff_t>(base_elements), path.end());
    return box(accent);
  };
  auto count = [&](const char* name) { return cff.glyph(*cff.glyph_by_name(name)).path.size(); };
  auto centre = [](const std::array<double, 4>& b) { return (b[0] + b[2]) / 2; };

  // Cacute: centred over C and raised by the top of C minus the top of x.
  auto a = accent_box(198, count("C"));
  EXPECT_NEAR(centre(a), centre(C), 1e-6);
  EXPECT_NEAR(a[1] - acute[1], C[3] - x[3], 1e-6);
  // cacute: the top of c is not above 1.1 times the top of x, so no raise.
  a = accent_box(199, count("c"));
  EXPECT_NEAR(centre(a), centre(c), 1e-6);
  EXPECT_NEAR(a[1], acute[1], 1e-6);
  // Scommaaccent: the comma scaled to 0.75, centred, hung below by 0.15 of its height.
  a = accent_box(200, count("S"));
  const double h = 0.75 * (comma[3] - comma[1]);
  EXPECT_NEAR(a[3] - a[1], h, 1e-6);
  EXPECT_NEAR(centre(a), centre(S), 1e-6);
  EXPECT_NEAR(a[3], -0.15 * h + std::min(S[1], 0.0), 1e-6);
  // Scedilla only centres; Aogonek aligns the right edges.
  a = accent_box(201, count("S"));
  EXPECT_NEAR(centre(a), centre(S), 1e-6);
  EXPECT_NEAR(a[1], cedilla[1], 1e-6);
  a = accent_box(202, count("A"));
  EXPECT_NEAR(a[2], A[2], 1e-6);
  EXPECT_NEAR(a[1], ogonek[1], 1e-6);
  // No caron in the face, and Q is in no table: glyph 0, recorded as such.
  EXPECT_EQ(sub->glyph_id(203), 0u);
  EXPECT_EQ(sub->glyph_id(204), 0u);
  EXPECT_TRUE(sub->outline(0).empty());

  // In a slanted face a raised accent also moves right by 0.27 of its raise.
  auto italic = accent_substitute("accent_sans_italic.cff", StandardFont::HelveticaOblique, "198 /Cacute");
  ASSERT_TRUE(italic);
  const auto& icff = *italic->face().cff;
  const auto iC = box(icff.glyph(*icff.glyph_by_name("C")).path);
  const auto ix = box(icff.glyph(*icff.glyph_by_name("x")).path);
  const auto iacute = box(icff.glyph(*icff.glyph_by_name("acute")).path);
  const std::uint32_t gid = italic->glyph_id(198);
  OutlinePath path = italic->outline(gid);
  const auto ia = box(OutlinePath(path.begin() + static_cast<std::ptrdiff_t>(icff.glyph(*icff.glyph_by_name("C")).path.size()), path.end()));
  const double dy = iC[3] - ix[3];
  EXPECT_NEAR(centre(ia) - centre(iacute), (centre(iC) - centre(iacute)) + 0.27 * dy, 1e-6);
}

TEST(StandardFontSubstitute, EncodingsAndText) {
  Objects o;
  o.add(1, "<< /BaseFont /ZapfDingbats /Encoding /WinAnsiEncoding >>");
  o.add(2, "<< /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  o.add(3, "<< /BaseFont /Helvetica /Encoding /MacRomanEncoding >>");
  o.add(4, "<< /BaseFont /Helvetica /Encoding << /Differences [65 /Eacute /uni263A] >> >>");
  auto zapf = StandardFontSubstitute::for_font_dict(dict_of(o, 1), default_font_resolver());
  ASSERT_TRUE(zapf);
  EXPECT_EQ(zapf->glyph_name(0x21), "a1");  // the built-in encoding, whatever the dictionary says
  EXPECT_NE(zapf->glyph_id(0x21), 0u);
  auto win = StandardFontSubstitute::for_font_dict(dict_of(o, 2), default_font_resolver());
  EXPECT_EQ(win->char_for_code(173), U'-');
  EXPECT_EQ(win->char_for_code(160), U' ');
  EXPECT_EQ(win->char_for_code(0x80), U'€');
  auto mac = StandardFontSubstitute::for_font_dict(dict_of(o, 3), default_font_resolver());
  EXPECT_EQ(mac->char_for_code(202), U' ');
  auto diff = StandardFontSubstitute::for_font_dict(dict_of(o, 4), default_font_resolver());
  EXPECT_EQ(diff->char_for_code(65), U'É');
  EXPECT_EQ(diff->char_for_code(66), U'☺');
  EXPECT_EQ(diff->char_for_code(67), U'C');  // the built-in encoding is StandardEncoding
  EXPECT_EQ(diff->char_for_code(1), std::nullopt);
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
