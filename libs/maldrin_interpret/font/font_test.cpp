#include "maldrin_interpret/font/font.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "maldrin_cmap/predefined.hpp"
#include "maldrin_interpret/font/glyph_access.hpp"
#include "maldrin_interpret/graphics_state.hpp"
#include "maldrin_interpret/test_util.hpp"
#include "maldrin_interpret/thread_state.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

using testing::Objects;
using testing::stream_text;
namespace ms = maldrin_syntax;
namespace mc = maldrin_cmap;

std::string file_text(const std::string& name) {
  std::ifstream in(std::string(SARNITEX_FONT_TESTDATA) + "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string builtin_face_text(StandardFont f) {
  auto b = builtin_standard_face(f);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

ms::SyntaxDict dict_of(Objects& o, std::uint32_t n) {
  auto obj = o.get(n);
  if (auto* d = obj.get_if<ms::SyntaxDict>()) return *d;
  return {};
}

FontLoadSettings settings(std::vector<std::uint8_t>* warnings = nullptr) {
  FontLoadSettings s;
  s.font_resolver = default_font_resolver();
  s.cmap_resolver = mc::default_cmap_resolver();
  if (warnings) s.warn = [warnings](std::uint8_t w) { warnings->push_back(w); };
  return s;
}

std::string describe(const FontChoice& c) {
  if (c.kind == FontChoice::Kind::Unavailable) return "unavailable";
  std::string s = c.kind == FontChoice::Kind::Loaded ? "loaded " : "fallback ";
  const InterpreterFont& f = *c.font;
  switch (f.kind()) {
    case InterpreterFont::Kind::Type1: {
      const Type1Font& t = *f.type1();
      s += "Type1 ";
      if (t.cff) s += "cff";
      if (t.type1) s += "type1";
      if (t.substitute)
        s += "substitute:" + std::string(standard_font_name(t.substitute->standard_font())) +
             (t.substitute->fit_to_document_widths() ? "~" : "");
      return s;
    }
    case InterpreterFont::Kind::TrueType: {
      const TrueTypeFont& t = *f.truetype();
      s += "TrueType ";
      s += t.program ? "embedded" : "substitute:" + std::string(standard_font_name(t.substitute->standard_font()));
      return s;
    }
    case InterpreterFont::Kind::Type0: return s + "Type0";
    case InterpreterFont::Kind::Type3: return s + "Type3";
  }
  return s;
}

TEST(LoadFont, KindsProgramsAndFallbacks) {
  const std::string helvetica_cff = builtin_face_text(StandardFont::Helvetica);
  struct Case {
    const char* what;
    std::string font;
    std::string extra;  // object 3
    const char* want;
  } cases[] = {
      {"no Subtype", "<< /BaseFont /Courier >>", "", "loaded Type1 substitute:Courier"},
      {"empty Subtype", "<< /Subtype / /BaseFont /Times-Bold >>", "", "loaded Type1 substitute:Times-Bold"},
      {"MMType1 by name", "<< /Subtype /MMType1 /BaseFont /ArialMT >>", "", "loaded Type1 substitute:Helvetica~"},
      {"OpenType goes to the TrueType loader", "<< /Subtype /OpenType /BaseFont /Arial,Bold >>", "",
       "loaded TrueType substitute:Helvetica-Bold"},
      {"TrueType by flags", "<< /Subtype /TrueType /BaseFont /Garamond /FontDescriptor 3 0 R >>",
       "<< /Flags 34 >>", "loaded TrueType substitute:Times-Roman"},
      {"Type2 is no font kind", "<< /Subtype /Type2 /BaseFont /Helvetica >>", "", "fallback Type1 substitute:Helvetica~"},
      {"CIDFontType2 at the top", "<< /Subtype /CIDFontType2 >>", "", "fallback Type1 substitute:Helvetica~"},
      {"embedded CFF", "<< /Subtype /Type1 /BaseFont /X /FontDescriptor 3 0 R >>",
       stream_text("/Subtype /Type1C", helvetica_cff), "loaded Type1 cff"},
      {"embedded Type 1", "<< /Subtype /Type1 /BaseFont /X /FontDescriptor 3 0 R >>",
       stream_text("", file_text("skew_type1.pfa")), "loaded Type1 type1"},
      {"damaged FontFile3 uses the flags, not the name",
       "<< /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor 3 0 R >>", stream_text("", "garbage"),
       "loaded Type1 substitute:Times-Roman~"},
      {"OTTO without a CFF table", "<< /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor 3 0 R >>",
       stream_text("", "OTTO" + std::string(8, '\0')), "loaded Type1 substitute:Times-Roman~"},
      {"embedded TrueType", "<< /Subtype /TrueType /FontDescriptor 3 0 R >>",
       stream_text("", file_text("cmap_text.ttf")), "loaded TrueType embedded"},
      {"Type 0 without Encoding", "<< /Subtype /Type0 /DescendantFonts [4 0 R] >>", "", "fallback Type1 substitute:Helvetica~"},
      {"Type 0 with an unknown CMap", "<< /Subtype /Type0 /Encoding /NoSuchCMap /DescendantFonts [4 0 R] >>", "",
       "fallback Type1 substitute:Helvetica~"},
      {"Type 0 substituted", "<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [4 0 R] >>", "", "loaded Type0"},
      {"Type 3", "<< /Subtype /Type3 /FirstChar 0 /LastChar 0 /Widths [1] >>", "", "loaded Type3"},
  };
  for (const auto& c : cases) {
    Objects o;
    o.add(1, c.font);
    // The descriptor of the embedded cases points at object 3 as its program.
    const bool program = c.extra.find("stream") != std::string::npos;
    const bool truetype = c.font.find("TrueType") != std::string::npos;
    if (program)
      o.add(3, std::string("<< /Flags 34 /") + (truetype ? "FontFile2" : c.extra.find("Type1C") != std::string::npos ||
                                                                             c.extra.find("garbage") != std::string::npos ||
                                                                             c.extra.find("OTTO") != std::string::npos
                                                                         ? "FontFile3"
                                                                         : "FontFile") +
                   " 5 0 R >>");
    else if (!c.extra.empty())
      o.add(3, c.extra);
    if (program) o.add(5, c.extra);
    o.add(4, "<< /Subtype /CIDFontType2 /BaseFont /Foo >>");
    FontLoadCache cache;
    auto font = dict_of(o, 1);
    EXPECT_EQ(describe(load_font(cache, settings(), font)), c.want) << c.what;
    // Failures and successes alike are cached: a second load reads nothing.
    EXPECT_EQ(describe(load_font(cache, settings(), font)), c.want) << c.what;
    EXPECT_EQ(cache.loads, 1u) << c.what;
  }
}

TEST(LoadFont, IdenticalDictionariesShareOneLoadAndWarnForType3WithoutWidths) {
  Objects o;
  o.add(1, "<< /Subtype /Type1 /BaseFont /Helvetica >>");
  o.add(2, "<< /Subtype /Type1 /BaseFont /Helvetica >>");
  o.add(3, "<< /Subtype /Type3 /CharProcs << /a 4 0 R >> /Encoding << /Differences [97 /a] >> >>");
  o.add(4, stream_text("", "500 0 d0 0 0 m 1 1 l f"));
  FontLoadCache cache;
  std::vector<std::uint8_t> warnings;
  const auto s = settings(&warnings);
  const FontChoice a = load_font(cache, s, dict_of(o, 1));
  const FontChoice b = load_font(cache, s, dict_of(o, 2));
  EXPECT_EQ(cache.loads, 1u);
  EXPECT_EQ(a.font->id, b.font->id);
  EXPECT_EQ(std::get<0>(a.font->body).get(), std::get<0>(b.font->body).get());
  EXPECT_TRUE(warnings.empty());
  for (int i = 0; i < 3; ++i) load_font(cache, s, dict_of(o, 3));
  EXPECT_EQ(warnings, (std::vector<std::uint8_t>{5, 5, 5}));
  EXPECT_EQ(cache.loads, 2u);
}

// A Type 0 font around a CIDFont; `cid_font` and `extra` are objects 2 and 3.
std::shared_ptr<const Type0Font> type0(Objects& o, const std::string& font, const std::string& cid_font,
                                       const std::string& extra = "") {
  o.add(1, font);
  o.add(2, cid_font);
  if (!extra.empty()) o.add(3, extra);
  return load_type0_font(dict_of(o, 1), default_font_resolver(), mc::default_cmap_resolver());
}

std::string widths_text(const Type0Font& f, std::initializer_list<std::uint32_t> cids) {
  std::string s;
  for (std::uint32_t cid : cids) {
    const float* w = f.widths.get(cid);
    s += std::to_string(cid) + "=" + (w ? std::to_string(static_cast<int>(*w)) : "-") + " ";
  }
  return s;
}

TEST(Type0Font, WidthsAndVerticalMetrics) {
  struct Case {
    const char* w;
    std::initializer_list<std::uint32_t> cids;
    const char* want;
  } cases[] = {
      {"[1 [500 600] 10 20 700]", {1, 2, 3, 10, 20, 21}, "1=500 2=600 3=- 10=700 20=700 21=- "},
      {"[65530 70000 300]", {65529, 65530, 65535, 65536}, "65529=- 65530=300 65535=300 65536=- "},
      {"[70000 [300]]", {70000, 4464}, "70000=- 4464=- "},
      {"[1 [500 /x 600] 5 [400]]", {1, 2, 5}, "1=500 2=- 5=400 "},
      {"[1 2 /x 5 [400]]", {1, 2, 5}, "1=- 2=- 5=- "},
  };
  for (const auto& c : cases) {
    Objects o;
    auto f = type0(o, "<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [2 0 R] >>",
                   std::string("<< /Subtype /CIDFontType2 /W ") + c.w + " >>");
    ASSERT_TRUE(f);
    EXPECT_EQ(widths_text(*f, c.cids), c.want) << c.w;
  }
  struct VCase {
    const char* w2;
    bool cid1;
  } vcases[] = {
      {"[1 [-1000 500 880 -900]]", false},
      {"[1 [-1000 500 880] 3 /x 1 2 3]", true},
      {"[1 1 -1000 500 880]", true},
  };
  for (const auto& c : vcases) {
    Objects o;
    auto f = type0(o, "<< /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [2 0 R] >>",
                   std::string("<< /Subtype /CIDFontType2 /W2 ") + c.w2 + " >>");
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->horizontal);
    EXPECT_EQ(f->vertical_metrics.get(1) != nullptr, c.cid1) << c.w2;
  }
}

TEST(Type0Font, DescendantEntries) {
  Objects o;
  auto f = type0(o,
                 "<< /Subtype /Type0 /BaseFont /ABCDEF+MSGothic /Encoding /Identity-H /DescendantFonts [2 0 R] "
                 "/ToUnicode /Identity-H >>",
                 "<< /Subtype /CIDFontType2 /CIDToGIDMap 3 0 R /FontDescriptor 4 0 R >>",
                 stream_text("", std::string("\x00\x05\x00\x07\x09", 5)));
  (void)f;
  o.add(4, "<< /Flags 1048576 >>");
  f = load_type0_font(dict_of(o, 1), default_font_resolver(), mc::default_cmap_resolver());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->base_font, "MSGothic");
  EXPECT_FALSE(f->cid_to_gid.identity);
  EXPECT_EQ(f->cid_to_gid.forward, (std::vector<std::uint16_t>{5, 7}));
  EXPECT_TRUE(f->to_unicode_is_identity_name);
  EXPECT_EQ(f->flags, 1048576u);
  EXPECT_FALSE(f->flags_valid);
  EXPECT_TRUE(f->program_substituted);

  struct Latin {
    const char* base;
    const char* ordering;
    bool want;
  } latin[] = {
      {"ABCDEF+Arial,Bold", "Identity", true}, {"ArialMT", "Identity", true},   {"Arial-Black", "Identity", false},
      {"TimesNewRomanPS-BoldItalicMT", "Identity", true}, {"Arial,B", "Identity", false},
      {"ArialMT", "Japan1", false},
  };
  for (const auto& c : latin) {
    Objects p;
    auto g = type0(p, "<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [2 0 R] >>",
                   std::string("<< /Subtype /CIDFontType2 /BaseFont /") + c.base +
                       " /CIDSystemInfo << /Registry (Adobe) /Ordering (" + c.ordering + ") /Supplement 2 >> >>");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->latin_face_name, c.want) << c.base << " " << c.ordering;
  }
}

TEST(Type0Font, CollectionUcs2Map) {
  Objects o;
  auto substituted = type0(o, "<< /Subtype /Type0 /Encoding /UniJIS-UCS2-H /DescendantFonts [2 0 R] >>",
                           "<< /Subtype /CIDFontType0 /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) >> >>");
  ASSERT_TRUE(substituted);
  EXPECT_TRUE(substituted->known_collection);
  EXPECT_TRUE(substituted->ucs2_as_to_unicode);
  ASSERT_TRUE(substituted->to_unicode);
  InterpreterFont font;
  font.body = substituted;
  EXPECT_EQ(glyph_unicode(font, 0, 0x3042), std::optional<mc::UnicodeMapping>(U'あ'));
  // Known collection from the resolver: only a CID-keyed CFF would draw.
  EXPECT_EQ(font_glyph_id(font, 0x3042), 0u);
}

InterpreterFont wrap(std::shared_ptr<const Type0Font> f) {
  InterpreterFont font;
  font.body = std::move(f);
  return font;
}

TEST(GlyphAccess, CodesCidsAndGlyphs) {
  // A CMap mapping the one-byte code 03 and the two-byte 0003, not 00.
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def "
      "2 begincodespacerange <00> <7F> <8000> <FFFF> endcodespacerange "
      "1 begincidrange <03> <03> 3 endcidrange endcmap CMapName currentdict /CMap defineresource pop end end";
  Objects o;
  auto f = type0(o, "<< /Subtype /Type0 /Encoding 3 0 R /DescendantFonts [2 0 R] >>", "<< /Subtype /CIDFontType2 >>",
                 stream_text("", cmap));
  ASSERT_TRUE(f);
  const InterpreterFont font = wrap(f);
  const std::string bytes("\x00\x03\x90", 3);
  auto c = next_code(font, bytes, 0);
  EXPECT_EQ(c.code, 0u);
  EXPECT_EQ(c.length, 1);
  c = next_code(font, bytes, 1);
  EXPECT_EQ(c.code, 3u);
  EXPECT_EQ(c.length, 1);
  c = next_code(font, bytes, 2);  // a lone lead byte: code 0 of one byte
  EXPECT_EQ(c.code, 0u);
  EXPECT_EQ(c.length, 1);

  // Identity with a TrueType face: CIDs past 65535 give glyph 0.
  Objects p;
  const InterpreterFont identity = wrap(type0(p, "<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [2 0 R] >>",
                                              "<< /Subtype /CIDFontType2 /FontDescriptor 3 0 R >>",
                                              "<< /FontFile2 4 0 R >>"));
  (void)identity;
  p.add(4, stream_text("", file_text("cmap_text.ttf")));
  auto embedded = load_type0_font(dict_of(p, 1), default_font_resolver(), mc::default_cmap_resolver());
  ASSERT_TRUE(embedded);
  EXPECT_FALSE(embedded->program_substituted);
  EXPECT_EQ(font_glyph_id(wrap(embedded), 0x0004), 4u);
  // A CMap that maps the code 0x00011170 to CID 70000.
  const std::string big =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Big def "
      "1 begincodespacerange <00000000> <FFFFFFFF> endcodespacerange "
      "1 begincidrange <00011170> <00011170> 70000 endcidrange endcmap CMapName currentdict /CMap defineresource pop end end";
  Objects q;
  q.add(4, stream_text("", file_text("cmap_text.ttf")));
  q.add(5, stream_text("", big));
  auto wide = type0(q, "<< /Subtype /Type0 /Encoding 5 0 R /DescendantFonts [2 0 R] >>",
                    "<< /Subtype /CIDFontType2 /FontDescriptor 3 0 R >>", "<< /FontFile2 4 0 R >>");
  ASSERT_TRUE(wide);
  EXPECT_EQ(font_glyph_id(wrap(wide), 0x00011170), 0u);
  // An empty CIDToGIDMap stream: every CID gives glyph 0.
  Objects r;
  r.add(4, stream_text("", file_text("cmap_text.ttf")));
  r.add(5, stream_text("", ""));
  auto empty = type0(r, "<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [2 0 R] >>",
                     "<< /Subtype /CIDFontType2 /FontDescriptor 3 0 R /CIDToGIDMap 5 0 R >>", "<< /FontFile2 4 0 R >>");
  ASSERT_TRUE(empty);
  EXPECT_EQ(font_glyph_id(wrap(empty), 2), 0u);
}

TEST(GlyphAccess, AdvancesAndOrigins) {
  Objects o;
  const InterpreterFont vertical = wrap(type0(o, "<< /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [2 0 R] >>",
                                              "<< /Subtype /CIDFontType2 /W [1 [600] 2 [700]] /W2 [1 1 -1000 500 880] >>"));
  Objects p;
  const InterpreterFont horizontal = wrap(type0(p, "<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [2 0 R] >>",
                                                "<< /Subtype /CIDFontType2 /W [32 [600]] >>"));
  EXPECT_EQ(vertical_origin(vertical, 1), std::make_pair(-500.0, -880.0));
  EXPECT_EQ(vertical_origin(vertical, 2), std::make_pair(-350.0, -880.0));  // W width 700, default DW2
  EXPECT_EQ(vertical_origin(horizontal, 1), std::make_pair(0.0, 0.0));

  struct Case {
    const char* what;
    const InterpreterFont* font;
    std::uint32_t code;
    std::uint8_t length;
    float size, tc, tw, tz;
    double want_e, want_f;
  } cases[] = {
      {"vertical W2", &vertical, 1, 2, 10, 1, 3, 50, 0, -10 + 1},
      {"vertical default", &vertical, 5, 2, 10, 0, 0, 100, 0, -10},
      {"horizontal Tz 50", &horizontal, 32, 2, 10, 0, 7, 50, 3, 0},  // two-byte 32: no word spacing
      {"no font, one-byte 32", nullptr, 32, 1, 10, 2, 3, 100, 0, 5},
  };
  for (const auto& c : cases) {
    GraphicsState s;
    s.font_size = c.size;
    s.char_spacing = c.tc;
    s.word_spacing = c.tw;
    s.horizontal_scaling = c.tz;
    apply_glyph_advance(s, c.font, c.code, c.length);
    EXPECT_DOUBLE_EQ(s.text_matrix.e, c.want_e) << c.what;
    EXPECT_DOUBLE_EQ(s.text_matrix.f, c.want_f) << c.what;
  }

  // Simple fonts: word spacing for the byte 32; standard widths without Widths.
  Objects q;
  q.add(1, "<< /Subtype /Type1 /BaseFont /Helvetica >>");
  q.add(2, "<< /Subtype /Type1 /BaseFont /X /FirstChar 65 /LastChar 66 /Widths [/x 400] /FontDescriptor 3 0 R >>");
  q.add(3, "<< /MissingWidth 123 >>");
  FontLoadCache cache;
  const InterpreterFont helv = *load_font(cache, settings(), dict_of(q, 1)).font;
  const InterpreterFont widths = *load_font(cache, settings(), dict_of(q, 2)).font;
  EXPECT_EQ(type1_advance_width(*helv.type1(), ' '), 278.0f);
  EXPECT_EQ(type1_advance_width(*helv.type1(), 'A'), 667.0f);
  EXPECT_EQ(type1_advance_width(*widths.type1(), 'A'), 123.0f);  // not a number: MissingWidth
  EXPECT_EQ(type1_advance_width(*widths.type1(), 'B'), 400.0f);
  GraphicsState s;
  s.font_size = 10;
  s.word_spacing = 10;
  s.horizontal_scaling = 50;
  apply_glyph_advance(s, &helv, 32, 1);
  EXPECT_NEAR(s.text_matrix.e, (2.78 + 10) * 0.5, 1e-5);  // summed in 32-bit floats

  // Glyph transform: Tz scales x only; the rise moves along the unscaled y axis.
  GraphicsState t;
  t.font_size = 10;
  t.horizontal_scaling = 50;
  t.rise = 2;
  t.text_matrix = {2, 0, 0, 2, 100, 200};
  const bezier::Affine g = glyph_transform(t, -500, -880);
  EXPECT_DOUBLE_EQ(g.a, 0.01);
  EXPECT_DOUBLE_EQ(g.d, 0.02);
  EXPECT_DOUBLE_EQ(g.e, 100 - 5);
  EXPECT_DOUBLE_EQ(g.f, 200 + 4 - 17.6);
}

TEST(GlyphAccess, Type3GlyphIdsAndAdvances) {
  Objects o;
  o.add(1, "<< /Subtype /Type3 /Encoding << /Differences [65 /a /b] >> /CharProcs << /a 2 0 R /b 3 0 R >> "
           "/FontMatrix [0.002 0 0 0.002 0 0] >>");
  o.add(2, stream_text("", "0 0 m 10 10 l f 500 0 d0"));
  o.add(3, stream_text("", "500 d0 0 0 m"));
  o.add(4, "<< /Subtype /Type3 /FirstChar 65 /LastChar 65 /Widths [500] /FontMatrix [0.001 0 0 -0.001 0 0] >>");
  auto f = load_type3_font(dict_of(o, 1), nullptr);
  EXPECT_EQ(f->glyph_id(66), 1u);
  EXPECT_EQ(f->glyph_id(65), 2u);
  EXPECT_EQ(f->glyph_id(66), 1u);
  EXPECT_EQ(f->glyph_id(67), 0u);
  EXPECT_EQ(f->glyph_names.glyph_name(1), "b");
  EXPECT_EQ(f->glyph_names.glyph_name(3), std::nullopt);
  EXPECT_EQ(type3_advance_width(*f, 65), 1000.0f);  // 500 from d0, doubled by the matrix
  EXPECT_EQ(type3_advance_width(*f, 66), 0.0f);     // "500 d0" has one operand: missing width
  EXPECT_TRUE(f->advance_cache[66].has_value());    // and that is remembered
  auto g = load_type3_font(dict_of(o, 4), nullptr);
  EXPECT_EQ(type3_advance_width(*g, 65), 500.0f);  // only the first matrix entry counts
}

TEST(GlyphAccess, Type3ProceduresCachedOnlyWhenSmall) {
  Objects o;
  o.add(1, "<< /Subtype /Type3 /CharProcs << /a 2 0 R /big 3 0 R >> >>");
  o.add(2, stream_text("", "0 0 m f"));
  o.add(3, stream_text("", std::string(70000, ' ')));
  auto f = load_type3_font(dict_of(o, 1), nullptr);
  InterpreterThreadState& thread = interpreter_thread_state();
  thread = InterpreterThreadState();
  std::pair<std::uint64_t, std::uint64_t> counter{0, 0};
  for (int i = 0; i < 3; ++i) {
    auto small = type3_glyph_procedure(*f, "a", f->char_procs.at("a"), &counter);
    auto big = type3_glyph_procedure(*f, "big", f->char_procs.at("big"), &counter);
    ASSERT_TRUE(small && big);
    thread.content_budget += small->size() + big->size();
  }
  EXPECT_EQ(counter.second, 4u);  // "a" decoded once, "big" on every use
  EXPECT_EQ(counter.first, 7u + 1 + 64);
  EXPECT_EQ(f->proc_cache.size(), 1u);
  // With 64 KiB or less left, nothing more is cached.
  thread.content_budget = 65536;
  o.add(4, "<< /Subtype /Type3 /CharProcs << /c 2 0 R >> >>");
  auto h = load_type3_font(dict_of(o, 4), nullptr);
  EXPECT_TRUE(type3_glyph_procedure(*h, "c", h->char_procs.at("c"), &counter));
  EXPECT_TRUE(h->proc_cache.empty());
  thread.content_budget = 0;
  EXPECT_FALSE(type3_glyph_procedure(*f, "a", f->char_procs.at("a"), &counter));
  EXPECT_TRUE(thread.limit_reached);
  thread = InterpreterThreadState();
}

std::shared_ptr<const TrueTypeFont> truetype(Objects& o, const std::string& file, const std::string& entries,
                                             const std::string& descriptor) {
  o.add(1, "<< /Subtype /TrueType /FontDescriptor 2 0 R " + entries + " >>");
  o.add(2, "<< /FontFile2 3 0 R " + descriptor + " >>");
  o.add(3, stream_text("", file_text(file)));
  return load_truetype_font(dict_of(o, 1), default_font_resolver(), mc::default_cmap_resolver());
}

TEST(TrueTypeMapping, SubtablesNamesAndFallbacks) {
  struct Case {
    const char* file;
    const char* entries;
    const char* descriptor;
    std::uint8_t code;
    std::uint32_t want;
  } cases[] = {
      {"cmap_symbolic.ttf", "", "", 0x41, 1},          // (3,0) U+F041
      {"cmap_symbolic.ttf", "", "", 0x43, 3},          // (3,0) the code itself first
      {"cmap_symbolic.ttf", "", "", 0x42, 2},          // not in (3,0): (1,0)
      {"cmap_symbolic.ttf", "", "", 0x44, 0},          // only (0,3) maps it
      {"cmap_symbolic.ttf", "", "/Flags 4", 0x41, 1},  // Symbolic alone is the symbolic path
      {"cmap_text.ttf", "/Encoding << /Differences [201 /Eacute] >>", "/Flags 32", 201, 3},
      {"cmap_text.ttf", "/Encoding << /Differences [65 /uni20AC] >>", "/Flags 32", 65, 5},
      {"cmap_text.ttf", "", "/Flags 32", 0x42, 2},  // (3,1) lacks B: Mac Roman B in (1,0)
      {"cmap_none.ttf", "/Encoding << /Differences [65 /Euro /g42] >>", "/Flags 32", 65, 4},  // post names
      {"cmap_none.ttf", "/Encoding << /Differences [65 /Euro /g42] >>", "/Flags 32", 66, 42},
      {"cmap_none.ttf", "", "/Flags 32", 0, 0},  // .notdef
  };
  for (const auto& c : cases) {
    Objects o;
    auto f = truetype(o, c.file, c.entries, c.descriptor);
    ASSERT_TRUE(f && f->program) << c.file;
    EXPECT_EQ(truetype_glyph_id(*f, c.code), c.want) << c.file << " " << c.entries << " " << int(c.code);
    EXPECT_EQ(truetype_glyph_id(*f, c.code), c.want) << "cached";
  }
}

TEST(TrueTypeFont, GlyphUnicodeAndTextGuess) {
  Objects o;
  auto f = truetype(o, "cmap_text.ttf", "/BaseFont /Arial", "");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->text_font_guess);
  EXPECT_EQ(f->glyph_unicode.at(5), U"€");  // "uni20AC"
  EXPECT_EQ(f->glyph_unicode.at(4), U"€");  // "Euro"
  EXPECT_FALSE(f->glyph_unicode.contains(0));
  Objects p;
  EXPECT_FALSE(truetype(p, "cmap_text.ttf", "/BaseFont /ABCDEF+SymbolMT", "")->text_font_guess);
  Objects q;
  EXPECT_FALSE(truetype(q, "cmap_text.ttf", "/BaseFont /Arial /Encoding /WinAnsiEncoding", "")->text_font_guess);

  // Unicode: WinAnsi special codes, bullets, and the symbolic post-name route.
  Objects r;
  auto win = truetype(r, "cmap_text.ttf", "/Encoding /WinAnsiEncoding", "/Flags 32");
  InterpreterFont font;
  font.body = win;
  EXPECT_EQ(glyph_unicode(font, 0, 0xA0), std::optional<mc::UnicodeMapping>(U' '));
  EXPECT_EQ(glyph_unicode(font, 0, 0xAD), std::optional<mc::UnicodeMapping>(U'-'));
  EXPECT_EQ(glyph_unicode(font, 0, 0x7F), std::optional<mc::UnicodeMapping>(U'•'));
  EXPECT_EQ(glyph_unicode(font, 0, 0x1F), std::nullopt);
  Objects s;
  font.body = truetype(s, "cmap_symbolic.ttf", "", "/Flags 4");
  EXPECT_EQ(glyph_unicode(font, 0, 0x41), std::optional<mc::UnicodeMapping>(U'A'));  // glyph 1 is named "A"
}

TEST(GlyphUnicode, Type1AndType0Sources) {
  Objects o;
  o.add(1, "<< /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 2 0 R /Encoding /WinAnsiEncoding >>");
  o.add(2, stream_text("", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <00> <FF> "
                          "endcodespacerange 2 beginbfchar <41> <0000> <42> <263A> endbfchar endcmap end end"));
  o.add(3, "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [160 /uni00A0] >> >>");
  FontLoadCache cache;
  const InterpreterFont a = *load_font(cache, settings(), dict_of(o, 1)).font;
  EXPECT_EQ(glyph_unicode(a, 0, 'A'), std::optional<mc::UnicodeMapping>(U'A'));  // U+0000 falls through
  EXPECT_EQ(glyph_unicode(a, 0, 'B'), std::optional<mc::UnicodeMapping>(U'☺'));
  EXPECT_EQ(glyph_unicode(a, 0, 0xA0), std::optional<mc::UnicodeMapping>(U' '));
  const InterpreterFont b = *load_font(cache, settings(), dict_of(o, 3)).font;
  EXPECT_EQ(glyph_unicode(b, 0, 0xA0), std::optional<mc::UnicodeMapping>(U'\u00A0'));

  Objects p;
  auto identity = type0(p, "<< /Subtype /Type0 /Encoding /Identity-H /ToUnicode /Identity-H /DescendantFonts [2 0 R] >>",
                        "<< /Subtype /CIDFontType2 >>");
  EXPECT_EQ(glyph_unicode(wrap(identity), 0, 0x41), std::optional<mc::UnicodeMapping>(U'A'));
  EXPECT_EQ(glyph_unicode(wrap(identity), 0, 0x85), std::nullopt);
}

// What a font answers for every code: glyph id, advance and Unicode text.
std::vector<std::string> code_answers(const InterpreterFont& f) {
  std::vector<std::string> out;
  for (std::uint32_t code = 0; code < 256; ++code) {
    GraphicsState s;
    s.font_size = 1000;
    apply_glyph_advance(s, &f, code, 1);
    std::string text = "-";
    if (auto u = glyph_unicode(f, font_glyph_id(f, code), code)) {
      text.clear();
      if (const auto* c = std::get_if<char32_t>(&*u)) text = "c" + std::to_string(*c);
      else for (char32_t c : std::get<std::u32string>(*u)) text += "s" + std::to_string(c);
    }
    out.push_back(std::to_string(font_glyph_id(f, code)) + " " + std::to_string(s.text_matrix.e) + " " + text);
  }
  return out;
}

TEST(CodeMemo, KeptAnswersMatchFirstOnesAcrossThreads) {
  Objects o;
  o.add(1, "<< /Subtype /Type1 /BaseFont /Helvetica >>");
  o.add(2, "<< /Subtype /Type1 /BaseFont /Foo /FirstChar 65 /LastChar 68 /Widths [500 900 600 700]"
           " /Encoding << /Differences [65 /A /A /Zcaron /f_f] >> /ToUnicode 6 0 R >>");
  o.add(3, "<< /Subtype /TrueType /FontDescriptor 4 0 R >>");
  o.add(4, "<< /Flags 4 /FontFile2 5 0 R >>");
  o.add(5, stream_text("", file_text("cmap_text.ttf")));
  o.add(6, stream_text("", "1 begincodespacerange <00> <FF> endcodespacerange "
                           "2 beginbfchar <43> <00660066> <44> <0044> endbfchar"));
  o.add(7, "<< /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << >>"
           " /Encoding << /Differences [65 /a /b /a /uni0041] >> /FirstChar 65 /LastChar 68 /Widths [1 2 3 4] >>");
  for (std::uint32_t n : {1u, 2u, 3u, 7u}) {
    // The answers of a fresh load, each worked out for the first time...
    FontLoadCache first_cache;
    const std::vector<std::string> want = code_answers(*load_font(first_cache, settings(), dict_of(o, n)).font);
    // ...and those of another load asked again and again, by several
    // threads where the font keeps no other memo of its own (a Type 3
    // font's made-up glyph ids, a Type 1 font's numbered names).
    FontLoadCache cache;
    const InterpreterFont f = *load_font(cache, settings(), dict_of(o, n)).font;
    std::vector<std::vector<std::string>> got(n == 1 || n == 3 ? 4 : 1);
    {
      std::vector<std::jthread> threads;
      for (auto& g : got)
        threads.emplace_back([&f, &g] {
          for (int round = 0; round < 3; ++round) g = code_answers(f);
        });
    }
    for (const auto& g : got) EXPECT_EQ(g, want) << "object " << n;
  }

  // A substitute fits a shared glyph's outline to the code that last drew it.
  FontLoadCache cache;
  const InterpreterFont fitted = *load_font(cache, settings(), dict_of(o, 2)).font;
  auto width_of_a = [&](std::uint32_t code) {
    const std::uint32_t gid = font_glyph_id(fitted, code);
    std::array<double, 4> box{};
    control_box(glyph_outline(fitted, gid, code), box);
    return box[2] - box[0];
  };
  const double narrow = width_of_a('A'), wide = width_of_a('B');
  EXPECT_LT(narrow, wide);
  EXPECT_EQ(width_of_a('A'), narrow);
}

TEST(GlyphOutline, SubstitutedCidGlyphsStretchToWidths) {
  // cmap_text.ttf glyph 2 ("B") has the advance 400.
  auto resolver = std::make_shared<const FontResolverFn>([](const FontQuery&) {
    return ResolvedFont{support::SharedBytes(support::to_bytes(file_text("cmap_text.ttf"))), 0};
  });
  struct Case {
    const char* w;
    bool embedded;
    double want;
  } cases[] = {{"[2 [480]]", false, 1.2}, {"[2 [400]]", false, 1.0}, {"[3 [480]]", false, 1.0}, {"[2 [480]]", true, 1.0}};
  for (const auto& c : cases) {
    Objects o;
    o.add(1, "<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [2 0 R] >>");
    o.add(2, std::string("<< /Subtype /CIDFontType2 /W ") + c.w + (c.embedded ? " /FontDescriptor 3 0 R" : "") + " >>");
    o.add(3, "<< /FontFile2 4 0 R >>");
    o.add(4, stream_text("", file_text("cmap_text.ttf")));
    auto f = load_type0_font(dict_of(o, 1), resolver, mc::default_cmap_resolver());
    ASSERT_TRUE(f);
    const OutlinePath plain = f->program.sfnt->glyph_outline(2);
    const OutlinePath path = glyph_outline(wrap(f), 2, 2);
    std::array<double, 4> a{}, b{};
    ASSERT_TRUE(control_box(plain, a) && control_box(path, b));
    EXPECT_NEAR((b[2] - b[0]) / (a[2] - a[0]), c.want, 1e-6) << c.w;
  }
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
