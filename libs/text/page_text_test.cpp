// Page text from recorded glyphs: horizontal text, a vertical label inside
// and outside the text block, a rotated block, a page without glyphs.
#include "text/page_text.hpp"

#include "text/glyph_recorder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace sarnitex::text {
namespace {

// A glyph of width 5 and height 10 with its origin corner at (x, y) running
// in direction (dx, dy) on a page whose y grows downwards.
GlyphRecord glyph(const std::string& text, float x, float y, float dx, float dy) {
  GlyphRecord g;
  g.text = text;
  g.dx = dx, g.dy = dy;
  g.direction32 = {dx, dy};
  const float ux = -dy, uy = dx;  // across, towards the descender side
  const float len = 5, asc = 8, desc = 2;
  const float p[8] = {x + ux * desc,           y + uy * desc,           x + dx * len + ux * desc, y + dy * len + uy * desc,
                      x + dx * len - ux * asc, y + dy * len - uy * asc, x - ux * asc,             y - uy * asc};
  for (int k = 0; k < 8; ++k) g.quad[k] = p[k];
  g.box = {std::fmin(std::fmin(p[0], p[2]), std::fmin(p[4], p[6])), std::fmin(std::fmin(p[1], p[3]), std::fmin(p[5], p[7])),
           std::fmax(std::fmax(p[0], p[2]), std::fmax(p[4], p[6])), std::fmax(std::fmax(p[1], p[3]), std::fmax(p[5], p[7]))};
  if (std::fabs(dx) >= std::fabs(dy)) g.quadrant = dx >= 0 ? 0 : 2;
  else g.quadrant = dy > 0 ? 1 : 3;
  return g;
}

void word(std::vector<GlyphRecord>& out, const std::string& w, float x, float y, float dx = 1, float dy = 0) {
  for (char c : w) {
    out.push_back(glyph(std::string(1, c), x, y, dx, dy));
    x += 5 * dx, y += 5 * dy;
  }
}

std::string printed(const PageText& t) {
  std::string s;
  for (std::size_t i = 0; i < t.chars.size(); ++i) {
    if (i > 0 && t.line_numbers[i] != t.line_numbers[i - 1]) s += '\n';
    else if (t.space_before[i]) s += ' ';
    s += t.chars[i].text;
  }
  return s;
}

TEST(PageText, EmptyPage) {
  const PageText t = assemble_page_text({}, 612, 792);
  EXPECT_TRUE(t.chars.empty() && t.line_numbers.empty() && t.space_before.empty());
}

TEST(PageText, HorizontalTextLineByLine) {
  std::vector<GlyphRecord> g;
  word(g, "first", 50, 100);
  word(g, "second", 50, 120);
  word(g, "third", 50, 140);
  const PageText t = assemble_page_text(g, 612, 792);
  EXPECT_EQ(printed(t), "first\nsecond\nthird");
  EXPECT_EQ(t.line_numbers.back(), 2u);
}

TEST(PageText, VerticalLabelInsideTheTextJoinsItsFlow) {
  std::vector<GlyphRecord> g;
  for (int i = 0; i < 6; ++i) word(g, "line" + std::to_string(i), 50, 100 + 14 * static_cast<float>(i));
  word(g, "a-wide-last-row-of-the-table", 50, 190);
  // Running upwards inside the text's box: it leaves its piece (which the
  // label outside the box puts before the text) for the text's flow.
  word(g, "up", 150, 150, 0, -1);
  word(g, "side", 500, 100, 0, -1);
  const PageText t = assemble_page_text(g, 612, 792);
  const std::string s = printed(t);
  ASSERT_NE(s.find("up"), std::string::npos);
  EXPECT_GT(s.find("up"), s.find("line0")) << s;
  EXPECT_LT(s.find("side"), s.find("line0")) << s;
}

TEST(PageText, RotatedBlockKeepsItsLines) {
  std::vector<GlyphRecord> g;
  word(g, "top", 50, 50);
  const float c = std::sqrt(0.5f);
  word(g, "ab", 100, 300, c, -c);
  word(g, "cd", 100 + 14 * c, 300 + 14 * c, c, -c);
  const PageText t = assemble_page_text(g, 612, 792);
  EXPECT_EQ(printed(t), "top\nab\ncd");
  EXPECT_EQ(t.line_numbers.back(), 2u);
}

}  // namespace
}  // namespace sarnitex::text

namespace sarnitex::text {
namespace {

TEST(GlyphRecords, ReplacementGlyphOverOneLineOnly) {
  std::vector<GlyphRecord> one;
  word(one, "ff", 10, 20);
  const std::optional<GlyphRecord> r = span_replacement_glyph(one, "ff");
  ASSERT_TRUE(r);
  EXPECT_FLOAT_EQ(r->box.x0, 10);
  EXPECT_FLOAT_EQ(r->box.x1, 20);
  EXPECT_EQ(r->text, "ff");
  // Glyphs on two lines, or turned apart, keep their own text.
  std::vector<GlyphRecord> two;
  word(two, "a", 10, 20);
  word(two, "b", 10, 60);
  EXPECT_FALSE(span_replacement_glyph(two, "ab"));
  std::vector<GlyphRecord> turned;
  word(turned, "a", 10, 20);
  word(turned, "b", 20, 20, 0, 1);
  EXPECT_FALSE(span_replacement_glyph(turned, "ab"));
  EXPECT_FALSE(span_replacement_glyph({}, "x"));
}

TEST(GlyphRecords, VisibleText) {
  EXPECT_TRUE(visible_text(" "));
  EXPECT_TRUE(visible_text("\x01" "a"));
  EXPECT_FALSE(visible_text(""));
  EXPECT_FALSE(visible_text("\x01\x1f"));
  EXPECT_FALSE(visible_text("\u0085"));
}

}  // namespace
}  // namespace sarnitex::text
