// The page text run on built one-page documents: replacement spans and
// their re-drawings, annotation appearances and which are skipped,
// exclusions and mixed spans, the page box, unbalanced saves, the warning
// of truncation and the glyph cap.
#include "text/page_text_run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "maldrin_interpret/interpret.hpp"
#include "maldrin_interpret/thread_state.hpp"
#include "text/glyph_recorder.hpp"
#include "text/page_text_fixture.hpp"

namespace sarnitex::text {
namespace {

using fixture::PageSpec;
using fixture::run;
using fixture::text_of;

// An annotation with a normal appearance showing `text` in Helvetica.
std::string annotation(const std::string& subtype, const std::string& entries, std::uint32_t appearance,
                       int y = 300) {
  return "<< /Type /Annot /Subtype /" + subtype + " /Rect [100 " + std::to_string(y) + " 300 " +
         std::to_string(y + 20) + "] " + entries + " /AP << /N " + std::to_string(appearance) + " 0 R >> >>";
}
std::string appearance(const std::string& text) {
  return fixture::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /F1 << /Type "
                                "/Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>",
                                "BT /F1 10 Tf 2 5 Td (" + text + ") Tj ET");
}

TEST(PageTextRun, ActualTextReplacesTheGlyphsItCovers) {
  // Over a ligature drawn as two glyphs, and over a span the content never
  // closes (closed at the end of the page).
  EXPECT_EQ(text_of(run({"BT /F1 12 Tf 100 700 Td (o) Tj /Span << /ActualText (ffi) >> BDC (xy) Tj EMC (ce) Tj ET"})),
            "office");
  EXPECT_EQ(text_of(run({"BT /F1 12 Tf 100 700 Td (A) Tj /Span << /ActualText (Zed) >> BDC (xy) Tj ET"})), "AZed");
  // Nested: the inner one is ignored and the outer covers everything.
  EXPECT_EQ(text_of(run({"BT /F1 12 Tf 100 700 Td /Span << /ActualText (Out) >> BDC (a) Tj /Span << /ActualText (In) "
                         ">> BDC (b) Tj EMC (c) Tj EMC ET"})),
            "Out");
}

TEST(PageTextRun, ActualTextOverAPictureOrADrawing) {
  const std::string image = fixture::stream_object(
      "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "\x80");
  PageSpec spec{"/Figure << /ActualText (Logo) >> BDC q 50 0 0 20 100 700 cm /Im1 Do Q EMC"};
  spec.objects = {image};
  spec.resources = "/XObject << /Im1 10 0 R >>";
  std::expected<PageText, std::string> t = run(spec);
  ASSERT_TRUE(t) << t.error();
  ASSERT_EQ(t->chars.size(), 1u);
  EXPECT_EQ(t->chars[0].text, "Logo");
  // The picture's box on the page (y down: 800 - 720 to 800 - 700).
  EXPECT_FLOAT_EQ(t->chars[0].box.x0, 100);
  EXPECT_FLOAT_EQ(t->chars[0].box.y0, 80);
  EXPECT_FLOAT_EQ(t->chars[0].box.x1, 150);
  EXPECT_FLOAT_EQ(t->chars[0].box.y1, 100);
  // Skipped on request. With pictures excluded, a span over the picture
  // alone gives nothing, and one over the picture and a drawing mixes
  // excluded and included content, which fails the page.
  TextExclusions skip;
  skip.skip_nontext_replacements = true;
  EXPECT_EQ(text_of(run(spec, skip)), "");
  TextExclusions images;
  images.exclude_images = true;
  spec.content = "/Span << /ActualText (Logo) >> BDC q 50 0 0 20 100 700 cm /Im1 Do Q EMC";
  EXPECT_EQ(text_of(run(spec, images)), "");
  spec.content = "/Span << /ActualText (Logo) >> BDC 100 690 50 5 re f q 50 0 0 20 100 700 cm /Im1 Do Q EMC";
  EXPECT_EQ(text_of(run(spec)), "Logo");
  EXPECT_EQ(text_of(run(spec, images)),
            "error: a replacement text span mixes included and excluded content; disable the exclusions to count this "
            "page");
  // A span over a drawing that lies off the page gives no text.
  EXPECT_EQ(text_of(run({"/Span << /ActualText (Off) >> BDC 900 900 10 10 re f EMC"})), "");
  // On the page, a drawing gives its box.
  EXPECT_EQ(text_of(run({"/Span << /ActualText (Box) >> BDC 100 100 10 10 re f EMC"})), "Box");
}

TEST(PageTextRun, SpanGlyphsOffThePageKeepTheirOwnText) {
  // One glyph of the span falls off the page: the span's text is lost and
  // the glyphs on the page stay.
  EXPECT_EQ(text_of(run({"BT /F1 12 Tf /Span << /ActualText (Whole) >> BDC 100 700 Td (ab) Tj 900 0 Td (cd) Tj EMC "
                         "ET"})),
            "ab");
}

TEST(PageTextRun, RepeatedDrawingOfAReplacedRunTakesTheReplacement) {
  // The same glyphs drawn once inside a span and once outside, at the same
  // place: both become the replacement and the overprint rule keeps one.
  const std::string content =
      "BT /F1 12 Tf 100 700 Td /Span << /ActualText (fi) >> BDC (xy) Tj EMC ET BT /F1 12 Tf 100.5 700 Td (xy) Tj ET";
  EXPECT_EQ(text_of(run({content})), "fi");
  // Drawn elsewhere, the copy keeps its own text.
  EXPECT_EQ(text_of(run({"BT /F1 12 Tf 100 700 Td /Span << /ActualText (fi) >> BDC (xy) Tj EMC ET BT /F1 12 Tf 100 "
                         "600 Td (xy) Tj ET"})),
            "fi\nxy");
}

TEST(PageTextRun, RepeatedReplacementsDirectly) {
  // A run whose text differs, or that is partly consumed, is not matched;
  // an invisible replacement drops the copy.
  std::vector<GlyphRecord> glyphs(3);
  const char* texts[] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    glyphs[i].text = texts[i];
    glyphs[i].box = {100.0f + 5 * i, 90, 105.0f + 5 * i, 100};
    glyphs[i].quad = {glyphs[i].box.x0, 100, glyphs[i].box.x1, 100, glyphs[i].box.x1, 90, glyphs[i].box.x0, 90};
  }
  ReplacementSpan span;
  span.text = "Q";
  span.glyphs = {{"x", glyphs[0].box}, {"y", glyphs[1].box}};
  std::vector<GlyphRecord> g1 = glyphs;
  apply_repeated_replacements(g1, {span});
  ASSERT_EQ(g1.size(), 2u);
  EXPECT_EQ(g1[0].text, "Q");
  EXPECT_EQ(g1[1].text, "z");
  ReplacementSpan hidden = span;
  hidden.text = "\x01";
  std::vector<GlyphRecord> g2 = glyphs;
  apply_repeated_replacements(g2, {hidden});
  ASSERT_EQ(g2.size(), 1u);
  EXPECT_EQ(g2[0].text, "z");
  ReplacementSpan other = span;
  other.glyphs[1].text = "w";
  std::vector<GlyphRecord> g3 = glyphs;
  apply_repeated_replacements(g3, {other});
  EXPECT_EQ(g3.size(), 3u);
}

TEST(PageTextRun, AnnotationAppearances) {
  PageSpec spec{"BT /F1 12 Tf 100 700 Td (Body) Tj ET"};
  spec.page_entries = "/Annots [10 0 R 12 0 R 14 0 R 16 0 R 18 0 R 20 0 R]";
  spec.objects = {annotation("Widget", "/F 4", 11, 500),
                  appearance("Field"),
                  annotation("FreeText", "", 13, 300),
                  appearance("Note"),
                  annotation("FreeText", "/F 2", 15, 260),
                  appearance("Hidden"),
                  annotation("Popup", "", 17, 220),
                  appearance("Popup"),
                  annotation("FreeText", "/IRT 12 0 R", 19, 180),
                  appearance("Reply"),
                  annotation("FreeText", "/IRT 12 0 R /RT /Group", 21, 140),
                  appearance("Grouped")};
  // The form field's text follows the other annotations.
  std::expected<PageText, std::string> t = run(spec);
  ASSERT_TRUE(t) << t.error();
  const std::string text = text_of(t);
  EXPECT_NE(text.find("Body"), std::string::npos) << text;
  EXPECT_NE(text.find("Note"), std::string::npos) << text;
  EXPECT_NE(text.find("Grouped"), std::string::npos) << text;
  EXPECT_NE(text.find("Field"), std::string::npos) << text;
  for (const char* absent : {"Hidden", "Popup", "Reply"}) EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  // With annotations off, only the content.
  maldrin::PageInterpreterSettings off;
  off.draw_annotations = false;
  EXPECT_EQ(text_of(run(spec, {}, off)), "Body");
  // Forms only: the field alone.
  maldrin::PageInterpreterSettings forms;
  forms.forms_only = true;
  const std::string form_text = text_of(run(spec, {}, forms));
  EXPECT_NE(form_text.find("Field"), std::string::npos) << form_text;
  EXPECT_EQ(form_text.find("Note"), std::string::npos) << form_text;
}

TEST(PageTextRun, AnAppearanceRepeatingTheContentCountsOnce) {
  PageSpec spec{"BT /F1 10 Tf 102 305 Td (Stamp) Tj ET"};
  spec.page_entries = "/Annots [10 0 R]";
  spec.objects = {annotation("FreeText", "", 11), appearance("Stamp")};
  EXPECT_EQ(text_of(run(spec)), "Stamp");
}

TEST(PageTextRun, ExclusionsOfMarkedContent) {
  const std::string content =
      "BT /F1 12 Tf 100 700 Td (Keep) Tj ET /Table <<>> BDC /TR <<>> BDC BT /F1 12 Tf 100 600 Td (Cell) Tj ET EMC BT "
      "/F1 12 Tf 100 580 Td (Tail) Tj ET EMC /Code <<>> BDC BT /F1 12 Tf 100 500 Td (Code) Tj ET EMC /P << /MCID 7 >> "
      "BDC BT /F1 12 Tf 100 400 Td (Seven) Tj ET EMC BT /F1 12 Tf 100 300 Td 3 Tr (Hidden) Tj ET";
  EXPECT_EQ(text_of(run({content})), "Keep\nCell\nTail\nCode\nSeven\nHidden");
  TextExclusions tables;
  tables.exclude_tables = true;
  EXPECT_EQ(text_of(run({content}, tables)), "Keep\nCode\nSeven\nHidden");
  TextExclusions code;
  code.exclude_code = true;
  code.excluded_mcids = {7};
  EXPECT_EQ(text_of(run({content}, code)), "Keep\nCell\nTail\nHidden");
  TextExclusions images;
  images.exclude_images = true;
  EXPECT_EQ(text_of(run({content}, images)), "Keep\nCell\nTail\nCode\nSeven");
  // An ActualText on the excluded sequence itself opens no span.
  TextExclusions seven;
  seven.excluded_mcids = {7};
  EXPECT_EQ(text_of(run({"/P << /MCID 7 /ActualText (X) >> BDC BT /F1 12 Tf 100 400 Td (Seven) Tj ET EMC"}, seven)),
            "");
  // A span holding included and excluded glyphs fails the page.
  EXPECT_EQ(text_of(run({"/Span << /ActualText (Mix) >> BDC BT /F1 12 Tf 100 400 Td (a) Tj ET /P << /MCID 7 >> BDC "
                         "BT /F1 12 Tf 110 400 Td (b) Tj ET EMC EMC"},
                        seven)),
            "error: a replacement text span mixes included and excluded content; disable the exclusions to count this "
            "page");
}

TEST(PageTextRun, PageBoxAndPageIndex) {
  // A degenerate crop box reads the page as 612 x 792.
  PageSpec spec{"BT /F1 12 Tf 100 700 Td (Here) Tj ET"};
  spec.page_entries = "/CropBox [0 0 0 0]";
  std::expected<PageText, std::string> t = run(spec);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(text_of(t), "Here");
  // Text outside the crop box is not on the page.
  spec.page_entries = "/CropBox [0 0 300 300]";
  EXPECT_EQ(text_of(run(spec)), "");
  const std::optional<fixture::Opened> opened = fixture::open(fixture::pdf({"BT ET"}));
  ASSERT_TRUE(opened);
  const auto past = extract_page_text(opened->pages.document, opened->pages.pages, 1, {}, opened->cache, {});
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), "the page could not be read");
}

TEST(PageTextRun, UnbalancedSavesLeaveNothingBehind) {
  // Saves left open (and a clip) do not leak into the next page on the
  // thread, nor does the decoding limit.
  const std::string content = "q q q 0 0 10 10 re W n BT /F1 12 Tf 100 700 Td (One) Tj ET";
  EXPECT_EQ(text_of(run({content})), "One");
  EXPECT_EQ(text_of(run({content})), "One");
  const maldrin_interpret::InterpreterThreadState& thread = maldrin_interpret::interpreter_thread_state();
  EXPECT_TRUE(thread.drawing.empty());
  EXPECT_EQ(thread.image_budget, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(thread.content_budget, maldrin_interpret::kDecodedContentBudget);
}

TEST(PageTextRun, WarningsAndTheTruncatedFlag) {
  // Content that draws a form nested in itself is stopped at the cycle:
  // warning kind 2, and the page counts as truncated.
  std::vector<std::uint8_t> kinds;
  maldrin::PageInterpreterSettings settings;
  settings.interpreter.warning_sink = std::make_shared<const maldrin_interpret::WarningSink>(
      [&](maldrin_interpret::InterpreterWarning w) { kinds.push_back(static_cast<std::uint8_t>(w)); });
  PageSpec spec{"BT /F1 12 Tf 100 700 Td (Top) Tj ET /Fm Do"};
  spec.objects = {fixture::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources << /XObject << "
                                         "/Fm 10 0 R >> >>",
                                         "/Fm Do")};
  spec.resources = "/XObject << /Fm 10 0 R >>";
  std::expected<PageText, std::string> t = run(spec, {}, settings);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(text_of(t), "Top");
  EXPECT_TRUE(t->truncated);
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), 2), kinds.end());
  // A plain page is not truncated.
  std::expected<PageText, std::string> plain = run({"BT /F1 12 Tf 100 700 Td (Top) Tj ET"});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->truncated);
}

TEST(PageTextRun, GlyphCapDropsLaterGlyphs) {
  // The recorder keeps at most its cap, span glyphs included.
  const std::optional<fixture::Opened> opened =
      fixture::open(fixture::pdf({"BT /F1 12 Tf 100 700 Td (abc) Tj /Span << /ActualText (X) >> BDC (de) Tj EMC ET"}));
  ASSERT_TRUE(opened);
  const maldrin_syntax::SyntaxPage& page = opened->pages.pages[0];
  namespace mi = maldrin_interpret;
  for (const std::size_t cap : {2, 4, 5}) {
    GlyphRecorder recorder({0, 0, 600, 800}, false, cap);
    mi::InterpreterContext context = mi::InterpreterContext::create(
        {1, 0, 0, -1, 0, 800}, {0, 0, 600, 800}, opened->cache, opened->pages.document.data(), {});
    maldrin_syntax::PageContentReader content = maldrin_syntax::maldrin_page_content_data(page.dict);
    mi::TextDevice device(recorder, {0, 0, 600, 800});
    mi::interpret(content, page.resources, context, device);
    device.close_span();
    std::string texts;
    for (const GlyphRecord& g : recorder.glyphs()) texts += g.text;
    EXPECT_EQ(recorder.truncated(), cap < 5) << cap;
    EXPECT_EQ(texts, cap == 2 ? "ab" : cap == 4 ? "abcX" : "abcX") << cap;
  }
}

}  // namespace
}  // namespace sarnitex::text
