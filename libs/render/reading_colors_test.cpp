// Reading colours: modes, presets, custom colours with their messages, the
// names and hex forms read back, and a page drawn white on black.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "render/reading_colors.hpp"
#include "render/render_document.hpp"
#include "testsupport/pdf_builder.hpp"

namespace sarnitex::render {
namespace {

using std::nullopt;
constexpr std::string_view kModes =
    "; expected one of: off, black-on-white, white-on-black, yellow-on-black, green-on-black, custom";
constexpr std::string_view kHexHint = "; expected #rrggbb (six hex digits, e.g. #00ff00)";

TEST(ReadingColors, OffIgnoresEverythingElse) {
  const auto v = reading_colors::parse("off", "not a colour", "#zz", true, false);
  ASSERT_TRUE(v) << v.error();
  EXPECT_FALSE(*v);
  EXPECT_EQ(reading_colors::name(*v), "off");
  EXPECT_EQ(reading_colors::text_hex(*v), nullopt);
  EXPECT_EQ(reading_colors::background_hex(*v), nullopt);
}

TEST(ReadingColors, PresetsAndTheirFlags) {
  struct Case {
    std::string_view mode;
    std::optional<bool> only_black, line_art;
    std::string_view name, text, background;
  };
  const Case cases[] = {
      {"black-on-white", nullopt, nullopt, "black-on-white", "#000000", "#ffffff"},
      {"white-on-black", nullopt, nullopt, "white-on-black", "#ffffff", "#000000"},
      {"yellow-on-black", nullopt, nullopt, "yellow-on-black", "#ffff00", "#000000"},
      {"green-on-black", nullopt, nullopt, "green-on-black", "#00ff00", "#000000"},
      {"white-on-black", false, true, "white-on-black", "#ffffff", "#000000"},
      {"white-on-black", nullopt, false, "custom", "#ffffff", "#000000"},
      {"yellow-on-black", true, nullopt, "custom", "#ffff00", "#000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.mode, c.only_black.value_or(2), c.line_art.value_or(2)));
    // A preset's colours win over the colour arguments, which are not read.
    const auto v = reading_colors::parse(c.mode, "#123456", "bad", c.only_black, c.line_art);
    ASSERT_TRUE(v) << v.error();
    ASSERT_TRUE(*v);
    EXPECT_EQ((*v)->dark_only, c.only_black.value_or(false));
    EXPECT_EQ((*v)->apply_to_graphics, c.line_art.value_or(true));
    EXPECT_EQ(reading_colors::name(*v), c.name);
    EXPECT_EQ(reading_colors::text_hex(*v), c.text);
    EXPECT_EQ(reading_colors::background_hex(*v), c.background);
  }
}

TEST(ReadingColors, CustomColours) {
  const auto green = reading_colors::parse("custom", "#00FF00", "#000000", nullopt, nullopt);
  ASSERT_TRUE(green) << green.error();
  EXPECT_EQ(reading_colors::text_hex(*green), "#00ff00");
  EXPECT_EQ(reading_colors::name(*green), "green-on-black");
  const auto other = reading_colors::parse("custom", "#a0B1c2", "#FfFfF0", true, false);
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(reading_colors::name(*other), "custom");
  EXPECT_EQ((std::array<std::uint8_t, 3>{0xa0, 0xb1, 0xc2}), (*other)->color_a);
  EXPECT_EQ(reading_colors::background_hex(*other), "#fffff0");
  EXPECT_TRUE((*other)->dark_only);
  EXPECT_FALSE((*other)->apply_to_graphics);
}

TEST(ReadingColors, Refusals) {
  struct Case {
    std::string_view mode;
    std::optional<std::string_view> text, background;
    std::string message;
  };
  const Case cases[] = {
      {"OFF", nullopt, nullopt, fmt::format("unknown mode \"OFF\"{}", kModes)},
      {"", nullopt, nullopt, fmt::format("unknown mode \"\"{}", kModes)},
      {"a\"b\\c\n\t\r", nullopt, nullopt, fmt::format("unknown mode \"a\\\"b\\\\c\\n\\t\\r\"{}", kModes)},
      {std::string_view("x\0\x01\x7f\xc2\x85\xe2\x82\xac", 9), nullopt, nullopt,
       fmt::format("unknown mode \"x\\0\\u{{1}}\\u{{7f}}\\u{{85}}\u20ac\"{}", kModes)},
      {"custom", nullopt, nullopt, "custom needs text and background as #rrggbb"},
      {"custom", nullopt, "#000000", "custom needs text as #rrggbb"},
      {"custom", "#000000", nullopt, "custom needs background as #rrggbb"},
      {"custom", "#0f0", "#000000", fmt::format("invalid text colour \"#0f0\"{}", kHexHint)},
      {"custom", "#0f0", "000000", fmt::format("invalid text colour \"#0f0\"{}", kHexHint)},
      {"custom", "#00ff00", "000000", fmt::format("invalid background colour \"000000\"{}", kHexHint)},
      {"custom", "#00ff00", "#00ff0g", fmt::format("invalid background colour \"#00ff0g\"{}", kHexHint)},
      // Seven bytes, the last six not ASCII: two accented letters and a
      // cut one, shown as the lossy text.
      {"custom", "#\xc3\xa9\xc3\xa9\xc3\xa9", "#000000", fmt::format("invalid text colour \"#\u00e9\u00e9\u00e9\"{}", kHexHint)},
      {"custom", "#\xc3\xa9\xc3\xa9\xc3\xa9\xc3", "#000000",
       fmt::format("invalid text colour \"#\u00e9\u00e9\u00e9\ufffd\"{}", kHexHint)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto v = reading_colors::parse(c.mode, c.text, c.background, nullopt, nullopt);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), c.message);
  }
}

// A page drawn white on black: the paper is black, black text near white,
// and line art mapped too.
TEST(ReadingColors, RendererPaintsTheChosenColours) {
  testsupport::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources << /Font << /F1 << "
           "/Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
  b.stream(4, "", "0 g 0 0 20 20 re f BT /F1 60 Tf 30 30 Td (I) Tj ET");
  b.xref_table("/Root 1 0 R");
  RenderDocumentSettings settings;
  settings.reading_colors = *reading_colors::parse("white-on-black", nullopt, nullopt, nullopt, nullopt);
  RenderDocument doc(support::SharedBytes(b.bytes()), settings);
  PageRenderOptions job;
  const PageRenderResult r = doc.render_page(job);
  ASSERT_FALSE(r.error) << *r.error;
  ASSERT_EQ(r.width, 100u);
  const auto px = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t v = r.pixels[y * r.width + x];
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                       static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  };
  EXPECT_EQ(px(90, 5), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));         // paper
  EXPECT_EQ(px(10, 90), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));  // the black square
  // The stem of the "I" (Helvetica's I is about 30 to 45 units of 60 pt).
  int bright = 0;
  for (std::uint32_t x = 30; x < 45; ++x) bright += px(x, 50)[0] > 200;
  EXPECT_GT(bright, 0);
}

}  // namespace
}  // namespace sarnitex::render
