#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "maldrin_interpret/interpret.hpp"
#include "maldrin_interpret/recording_device_test_util.hpp"
#include "maldrin_interpret/test_util.hpp"
#include "maldrin_interpret/font/type3_glyph.hpp"
#include "maldrin_interpret/text_operators.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

namespace ms = maldrin_syntax;

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", std::abs(v) < 1e-9 ? 0.0 : v);
  return buf;
}

// Records each glyph: how it is drawn, its font kind, glyph id and code, and
// the origin of its glyph transform.
struct GlyphRecorder : testing::RecordingDevice {
  bool run_type3 = false;
  std::vector<std::string> names;
  void draw_glyph(const TextGlyph& glyph, const bezier::Affine& ctm, const bezier::Affine& transform, const Paint& paint,
                  const DrawMode& mode) {
    std::string how = std::holds_alternative<FillRule>(mode) ? "fill" : "stroke";
    std::string what;
    if (const auto* o = std::get_if<TextGlyph::Outline>(&glyph.glyph))
      what = "kind" + std::to_string(o->kind()) + " gid" + std::to_string(o->glyph_id) + " code" + std::to_string(o->code);
    else
      what = "type3 code" + std::to_string(std::get<TextGlyph::Type3>(glyph.glyph).context->code);
    calls.push_back("glyph " + how + " " + what + " at " + num(transform.e) + "," + num(transform.f));
    names.push_back(text_glyph_name(glyph).value_or("-") + " " + num(text_glyph_advance(glyph)));
    if (run_type3) run_type3_glyph(glyph, ctm, transform, paint, *this);
  }
  std::vector<std::string> glyphs() const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.starts_with("glyph") || c.starts_with("clip") || c.starts_with("group") || c.starts_with("pop group"))
        out.push_back(c);
    return out;
  }
};

struct TextRun {
  testing::Objects objects;
  ms::SharedResources resources;
  std::vector<InterpreterWarning> warnings;
  InterpreterSettings settings;
  InterpreterContext context;
  GlyphRecorder device;

  // `replace` gives objects their own text before the resources are read.
  explicit TextRun(const std::vector<std::pair<std::uint32_t, std::string>>& replace = {})
      : settings(make_settings()),
        context(InterpreterContext::create(bezier::Affine::identity(), {0, 0, 612, 792}, new_interpreter_cache(), nullptr,
                                           settings)) {
    std::map<std::uint32_t, std::string> objs = {
        {1, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
        {2, "<< /Type /Font /Subtype /Type3 /CharProcs << /a 3 0 R >> /Encoding << /Differences [97 /a] >> "
            "/FontBBox [0 0 1000 1000] >>"},
        {3, testing::stream_text("", "500 0 d0 0 0 100 100 re f")},
        {4, "<< /Type /ExtGState /ca 0.5 >>"},
        {5, "<< /Type /ExtGState /Font [1 0 R 20] >>"},
    };
    for (const auto& [n, text] : replace) objs[n] = text;
    for (const auto& [n, text] : objs) objects.add(n, text);
    const ms::SyntaxObject dict = objects.parse(
        "<< /Font << /F1 1 0 R /T3 2 0 R >> /ExtGState << /Half 4 0 R /WithFont 5 0 R >> >>");
    resources = ms::maldrin_resources_with_parent(*dict.get_if<ms::SyntaxDict>(), nullptr);
  }
  InterpreterSettings make_settings() {
    InterpreterSettings s;
    s.warning_sink = std::make_shared<const WarningSink>([this](InterpreterWarning w) { warnings.push_back(w); });
    return s;
  }
  std::vector<std::string> run(std::string_view text) {
    ms::ContentLexer lexer(support::as_bytes(text), true);
    interpret(lexer, resources, context, device);
    return device.glyphs();
  }
};

using Lines = std::vector<std::string>;

TEST(TextShowing, PositionsModesAndSubstitutes) {
  struct Case {
    const char* content;
    Lines want;
  } cases[] = {
      // TJ numbers move by thousandths of the size, scaled horizontally.
      {"BT /F1 10 Tf [(A) 1000 (B)] TJ ET",
       {"glyph fill kind0 gid34 code65 at 0,0", "glyph fill kind0 gid35 code66 at -3.33,0"}},
      {"BT /F1 10 Tf 50 Tz [(A) 1000 (B)] TJ ET",
       {"glyph fill kind0 gid34 code65 at 0,0", "glyph fill kind0 gid35 code66 at -1.665,0"}},
      // Word spacing after the byte 32; the rise moves along y.
      {"BT /F1 10 Tf 5 Tw 2 Ts ( A) Tj ET", {"glyph fill kind0 gid1 code32 at 0,2", "glyph fill kind0 gid34 code65 at 7.78,2"}},
      // Stroke and fill-and-stroke modes; 3 draws nothing but still advances.
      {"BT /F1 10 Tf 1 Tr (A) Tj 3 Tr (A) Tj 2 Tr (A) Tj ET",
       {"glyph stroke kind0 gid34 code65 at 0,0", "glyph fill kind0 gid34 code65 at 13.34,0",
        "glyph stroke kind0 gid34 code65 at 13.34,0"}},
      // A missing font resource shows with the Helvetica substitute, but a
      // string with a byte past 0x7F only advances.
      {"BT /F9 10 Tf (A) Tj (\xE9) Tj (A) Tj ET",
       {"glyph fill kind0 gid34 code65 at 0,0", "glyph fill kind0 gid34 code65 at 14.45,0"}},  // 0xE9 is Oslash
      // No Tf at all: the substitute as well.
      {"BT (A) ' ET", {"glyph fill kind0 gid34 code65 at 0,0"}},
      // The ExtGState font and size.
      {"BT /WithFont gs (A) Tj ET", {"glyph fill kind0 gid34 code65 at 0,0"}},
      // Type 3 glyphs are filled in every visible mode and never clip.
      {"BT /T3 10 Tf 1 Tr (a) Tj 7 Tr (a) Tj ET", {"glyph fill type3 code97 at 0,0"}},
      // Clip modes collect outlines that ET applies.
      {"BT /F1 10 Tf 7 Tr (A) Tj ET", {"clip nonzero"}},
      {"BT /F1 10 Tf 7 Tr ET", {}},
      // Fill and stroke with transparency: one group per glyph.
      {"/Half gs BT /F1 10 Tf 2 Tr (A) Tj ET",
       {"group", "glyph fill kind0 gid34 code65 at 0,0", "glyph stroke kind0 gid34 code65 at 0,0", "pop group"}},
  };
  for (const auto& c : cases) {
    TextRun run;
    Lines got = run.run(c.content);
    for (auto& line : got) {
      if (line.starts_with("clip")) line = line.substr(0, 12);
      if (line.starts_with("group")) line = "group";
    }
    EXPECT_EQ(got, c.want) << c.content;
  }
}

TEST(TextShowing, GlyphNamesAndAdvancesForTraces) {
  TextRun run;
  run.run("BT /F1 10 Tf (A ) Tj /T3 10 Tf (a) Tj ET");
  EXPECT_EQ(run.device.names, (std::vector<std::string>{"A 667", "space 278", "a 500"}));
}

TEST(TextShowing, TextStateAndAdvances) {
  TextRun run;
  run.run("14 TL 100 700 Td T*");
  EXPECT_EQ(run.context.state().text_line_matrix, (bezier::Affine{1, 0, 0, 1, 100, 686}));
  run.run("10 20 TD 9 Tr");
  EXPECT_EQ(run.context.state().leading, -20);
  EXPECT_EQ(run.context.state().render_mode, 0);
  run.run("7 Tr");
  EXPECT_EQ(run.context.state().render_mode, 7);
  // Mode 3 advances exactly as mode 0.
  TextRun a, b;
  a.run("BT /F1 12 Tf (Hello) Tj");
  b.run("BT /F1 12 Tf 3 Tr (Hello) Tj");
  EXPECT_EQ(a.context.state().text_matrix, b.context.state().text_matrix);
  EXPECT_NEAR(a.context.state().text_matrix.e, 12 * (722 + 556 + 222 + 222 + 556) / 1000.0, 1e-4);
}

TEST(TextShowing, FontsLoadOncePerContextAndType3WithoutWidthsWarnsAtEveryTf) {
  TextRun run;
  run.run("BT /F1 10 Tf /F1 12 Tf /T3 10 Tf /T3 10 Tf ET");
  EXPECT_EQ(context_fonts(run.context).loads, 2u);
  EXPECT_EQ(run.warnings, (std::vector<InterpreterWarning>{InterpreterWarning{5}, InterpreterWarning{5}}));
}

TEST(TextShowing, HiddenTextAdvancesWithoutClipping) {
  TextRun run;
  // Hidden as inside a hidden optional-content section.
  run.context.visibility.push_back(0);
  const Lines got = run.run("BT /F1 10 Tf 7 Tr (A) Tj ET");
  EXPECT_TRUE(got.empty());
  EXPECT_NEAR(run.context.state().text_matrix.e, 6.67, 1e-4);
}

TEST(Type3Glyphs, ColouredOrTextPaintAndNestingLimit) {
  struct Case {
    const char* procedure;
    const char* want_paint;
  } cases[] = {
      {"500 0 d0 1 0 0 rg 0 0 100 100 re f", "DeviceRGB"},              // coloured: its own colour
      {"500 0 0 0 100 100 d1 1 0 0 rg 0 0 100 100 re f", "DeviceGray"},  // uncoloured: the text's paint
      {"1 0 0 rg 0 0 100 100 re f", "DeviceGray"},                       // neither: uncoloured
  };
  for (const auto& c : cases) {
    TextRun run({{3, testing::stream_text("", c.procedure)}});
    run.device.run_type3 = true;
    run.run("0.5 g BT /T3 10 Tf (a) Tj ET");
    std::string painted;
    for (const auto& line : run.device.calls)
      if (line.starts_with("path") || line.starts_with("rect")) painted += line + "\n";
    EXPECT_NE(painted.find(c.want_paint), std::string::npos) << c.procedure << "\n" << painted;
  }

  // A procedure that shows its own glyph again (the font found through the
  // resources where the text was shown) stops 16 levels deep.
  TextRun run({{3, testing::stream_text("", "500 0 d0 BT /T3 1000 Tf (a) Tj ET")}});
  run.device.run_type3 = true;
  run.run("BT /T3 10 Tf (a) Tj ET");
  std::size_t glyphs = 0;
  for (const auto& line : run.device.calls) glyphs += line.starts_with("glyph");
  EXPECT_EQ(glyphs, 17u);
}

TEST(Type3Glyphs, GlyphMatrix) {
  // The font matrix first, then the glyph transform (size 10 at 100,200),
  // then the CTM; the linear part scaled back by 1000.
  const bezier::Affine m =
      type3_glyph_matrix({0.001, 0, 0, 0.001, 0, 0}, bezier::Affine{0.01, 0, 0, 0.01, 100, 200}, bezier::Affine{2, 0, 0, 2, 0, 0});
  EXPECT_NEAR(m.a, 0.02, 1e-12);
  EXPECT_NEAR(m.d, 0.02, 1e-12);
  EXPECT_NEAR(m.e, 200, 1e-12);
  EXPECT_NEAR(m.f, 400, 1e-12);
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
