// The reading order on small glyph lists: lines, overprinted and repeated
// copies, columns, scripts, marks, word spaces and right-to-left lines; and
// its invariants on hostile boxes.
#include "text/reading_order.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "text/unicode_props.hpp"

namespace sarnitex::text {
namespace {

constexpr float kH = 10;  // glyph height
constexpr float kW = 5;   // glyph advance

// Each character of `word` (UTF-8) as a glyph, left to right from x on a
// line whose top is y; `step` is the advance.
void add_word(std::vector<LayoutGlyph>& g, std::string_view word, float x, float y, float step = kW,
              float h = kH) {
  for (std::size_t pos = 0; pos < word.size();) {
    const std::size_t start = pos;
    next_code_point(word, pos);
    g.push_back({std::string(word.substr(start, pos - start)), {x, y, x + step, y + h}});
    x += step;
  }
}

// The same, laid out right to left (visual order of a right-to-left word:
// its first character rightmost), ending at x_right.
void add_rtl_word(std::vector<LayoutGlyph>& g, std::string_view word, float x_right, float y) {
  std::vector<std::string> chars;
  for (std::size_t pos = 0; pos < word.size();) {
    const std::size_t start = pos;
    next_code_point(word, pos);
    chars.emplace_back(word.substr(start, pos - start));
  }
  float x = x_right;
  for (const std::string& c : chars) {
    g.push_back({c, {x - kW, y, x, y + kH}});
    x -= kW;
  }
}

void check_invariants(const std::vector<LayoutGlyph>& glyphs, const ReadingOrder& r) {
  ASSERT_EQ(r.order.size(), r.line_numbers.size());
  ASSERT_EQ(r.order.size(), r.space_before.size());
  std::set<std::uint32_t> seen;
  for (std::size_t i = 0; i < r.order.size(); ++i) {
    ASSERT_LT(r.order[i], glyphs.size());
    ASSERT_TRUE(seen.insert(r.order[i]).second) << "index " << r.order[i] << " twice";
    if (i == 0) {
      EXPECT_EQ(r.line_numbers[i], 0u);
    } else {
      ASSERT_GE(r.line_numbers[i], r.line_numbers[i - 1]);
    }
    // The first character of a line number never carries a space.
    if (i == 0 || r.line_numbers[i] != r.line_numbers[i - 1]) {
      EXPECT_EQ(r.space_before[i], 0);
    }
    EXPECT_LE(r.space_before[i], 1);
  }
}

// The text as the page text prints it: a line feed where the line number
// changes, a space where a word space stands.
std::string joined(const std::vector<LayoutGlyph>& glyphs) {
  const ReadingOrder r = text_reading_order(glyphs);
  check_invariants(glyphs, r);
  std::string out;
  for (std::size_t i = 0; i < r.order.size(); ++i) {
    if (i > 0 && r.line_numbers[i] != r.line_numbers[i - 1]) out += '\n';
    else if (r.space_before[i]) out += ' ';
    out += glyphs[r.order[i]].text;
  }
  return out;
}

TEST(ReadingOrder, EmptyInput) {
  const ReadingOrder r = text_reading_order({});
  EXPECT_TRUE(r.order.empty() && r.line_numbers.empty() && r.space_before.empty());
}

TEST(ReadingOrder, WordsOfOneLine) {
  std::vector<LayoutGlyph> g;
  add_word(g, "Hello", 0, 0);
  add_word(g, "world", 30, 0);  // a gap of 5 after "Hello"
  EXPECT_EQ(joined(g), "Hello world");
}

TEST(ReadingOrder, LinesFromContentOrderAndPosition) {
  std::vector<LayoutGlyph> g;
  add_word(g, "two", 0, 20);
  add_word(g, "one", 0, 0);
  EXPECT_EQ(joined(g), "one\ntwo");
}

TEST(ReadingOrder, OverprintedCopiesDropped) {
  std::vector<LayoutGlyph> g;
  // Fake bold: each glyph drawn twice, 0.5 apart.
  for (char c : std::string("bold")) {
    const float x = static_cast<float>(g.size() / 2) * kW;
    g.push_back({std::string(1, c), {x, 0, x + kW, kH}});
    g.push_back({std::string(1, c), {x + 0.5f, 0, x + kW + 0.5f, kH}});
  }
  EXPECT_EQ(joined(g), "bold");
  // A copy more than four glyphs later stays.
  std::vector<LayoutGlyph> h;
  add_word(h, "abcde", 0, 0);
  h.push_back({"a", {0.5f, 0, kW + 0.5f, kH}});
  const ReadingOrder r = text_reading_order(h);
  check_invariants(h, r);
  EXPECT_EQ(r.order.size(), 6u);
}

TEST(ReadingOrder, RepeatedLineDropped) {
  std::vector<LayoutGlyph> g;
  add_word(g, "again", 0, 0);
  add_word(g, "other", 0, 40);
  add_word(g, "again", 0.5f, 0.5f);
  const ReadingOrder r = text_reading_order(g);
  check_invariants(g, r);
  EXPECT_EQ(joined(g), "again\nother");
  for (std::uint32_t i : r.order) EXPECT_LT(i, 10u) << "the second copy's glyphs are absent";
}

TEST(ReadingOrder, TwoColumnsHeadingFirstFooterLast) {
  std::vector<LayoutGlyph> g;
  add_word(g, "Footer", 0, 200);
  for (int i = 0; i < 4; ++i) add_word(g, "right" + std::to_string(i), 150, 40 + 14 * static_cast<float>(i));
  for (int i = 0; i < 4; ++i) add_word(g, "left" + std::to_string(i), 0, 40 + 14 * static_cast<float>(i));
  add_word(g, "A heading over both columns of the page text", 0, 0);
  EXPECT_EQ(joined(g),
            "A heading over both columns of the page text\nleft0\nleft1\nleft2\nleft3\nright0\nright1\nright2\nright3\n"
            "Footer");
}

TEST(ReadingOrder, SuperscriptJoinsItsLine) {
  std::vector<LayoutGlyph> g;
  add_word(g, "word", 0, 0);
  // 0.6 line heights tall, its top 0.3 line heights above the line's top.
  g.push_back({"1", {20, -3, 23, 3}});
  add_word(g, "next", 0, 20);
  EXPECT_EQ(joined(g), "word1\nnext");
}

TEST(ReadingOrder, CombiningMarkFollowsItsBase) {
  std::vector<LayoutGlyph> g;
  add_word(g, "cafe", 0, 0);
  g.push_back({"\u0301", {14.5f, -2, 16, 8}});  // raised a little, starting left of the "e"
  add_word(g, "ok", 30, 0);
  EXPECT_EQ(joined(g), "cafe\u0301 ok");
}

TEST(ReadingOrder, BackStepStartsANewLine) {
  std::vector<LayoutGlyph> g;
  add_word(g, "ab", 100, 0);
  add_word(g, "c", 0, 0);  // far left on the same baseline
  EXPECT_EQ(joined(g), "c\nab");
}

TEST(ReadingOrder, FragmentsOfOneLineMerged) {
  std::vector<LayoutGlyph> g;
  add_word(g, "Hel", 0, 0);
  add_word(g, "below", 0, 40);
  add_word(g, "lo", 15, 0);
  EXPECT_EQ(joined(g), "Hello\nbelow");
}

TEST(ReadingOrder, LabelAndValueOnOneRow) {
  std::vector<LayoutGlyph> g;
  add_word(g, "Name:", 0, 0);
  add_word(g, "Value", 60, 0);
  const ReadingOrder r = text_reading_order(g);
  check_invariants(g, r);
  EXPECT_EQ(r.line_numbers.back(), 0u);
  EXPECT_EQ(joined(g), "Name: Value");
}

TEST(ReadingOrder, WordSpaces) {
  struct Case {
    const char* name;
    std::vector<LayoutGlyph> glyphs;
    std::string expected;
  };
  std::vector<Case> cases;
  {
    // Letter spacing 1, word spaces 4: only the larger gaps are spaces.
    std::vector<LayoutGlyph> g;
    float x = 0;
    for (const char* w : {"one", "two", "three"}) {
      for (const char* c = w; *c; ++c) {
        g.push_back({std::string(1, *c), {x, 0, x + kW, kH}});
        x += kW + 1;
      }
      x += 3;
    }
    cases.push_back({"letter spacing", g, "one two three"});
  }
  {
    // A dot leader does not drag the threshold up.
    std::vector<LayoutGlyph> g;
    add_word(g, "Intro", 0, 0);
    for (int i = 0; i < 10; ++i) g.push_back({".", {30 + 8 * float(i), 0, 32 + 8 * float(i), kH}});
    add_word(g, "5", 112, 0);
    add_word(g, "end", 130, 0);
    cases.push_back({"dot leader", g, "Intro . . . . . . . . . . 5 end"});
  }
  {
    // Han characters 0.4 line heights apart: no space.
    std::vector<LayoutGlyph> g;
    g.push_back({"\u4E2D", {0, 0, 10, 10}});
    g.push_back({"\u6587", {14, 0, 24, 10}});
    cases.push_back({"han", g, "\u4E2D\u6587"});
  }
  {
    // A glyph that is itself a space never gets another before it.
    std::vector<LayoutGlyph> g;
    add_word(g, "a", 0, 0);
    g.push_back({" ", {20, 0, 25, 10}});
    add_word(g, "b", 40, 0);
    cases.push_back({"space glyph", g, "a b"});
  }
  for (const Case& c : cases) EXPECT_EQ(joined(c.glyphs), c.expected) << c.name;
}

TEST(ReadingOrder, RightToLeftLines) {
  struct Case {
    const char* name;
    std::vector<LayoutGlyph> glyphs;
    std::string expected;
  };
  std::vector<Case> cases;
  {
    // Two Hebrew words in visual order: read from the right.
    std::vector<LayoutGlyph> g;
    add_rtl_word(g, "\u05E9\u05DC\u05D5\u05DD", 100, 0);  // shalom, rightmost
    add_rtl_word(g, "\u05E2\u05D5\u05DC\u05DD", 75, 0);   // olam
    cases.push_back({"hebrew", g, "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD"});
  }
  {
    // A number inside an Arabic line keeps its digits left to right, with
    // the separator between them.
    std::vector<LayoutGlyph> g;
    add_rtl_word(g, "\u0633\u0639\u0631", 100, 0);  // word, rightmost
    add_word(g, "12.5", 62, 0);                        // visually left of it
    cases.push_back({"number", g, "\u0633\u0639\u0631 12.5"});
  }
  {
    // A Latin word inside a Hebrew line keeps its letters in order.
    std::vector<LayoutGlyph> g;
    add_rtl_word(g, "\u05D0\u05D1\u05D2", 200, 0);
    add_word(g, "PDF", 167, 0);
    add_rtl_word(g, "\u05D3\u05D4\u05D5", 164, 0);
    cases.push_back({"latin inside", g, "\u05D0\u05D1\u05D2 PDF \u05D3\u05D4\u05D5"});
  }
  {
    // A line with no right-to-left character is left as it is.
    std::vector<LayoutGlyph> g;
    add_word(g, "plain", 0, 0);
    cases.push_back({"ltr", g, "plain"});
  }
  for (const Case& c : cases) EXPECT_EQ(joined(c.glyphs), c.expected) << c.name;
}

TEST(ReadingOrder, RightToLeftLineNeverContinues) {
  std::vector<LayoutGlyph> g;
  add_word(g, "Name:", 0, 0);
  add_rtl_word(g, "\u05D0\u05D1", 80, 0);
  const ReadingOrder r = text_reading_order(g);
  check_invariants(g, r);
  EXPECT_EQ(r.line_numbers.front() + 1, r.line_numbers.back());
}

TEST(ReadingOrder, HostileBoxesKeepTheInvariants) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  const float values[] = {0, 1, -1, 10, 1e30f, -1e30f, kNaN, -kNaN, kInf, -kInf, 3.4e38f, 1e-40f};
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<LayoutGlyph> g(rng() % 40);
    for (LayoutGlyph& l : g) {
      static const char* texts[] = {"", "a", "a", "\u0301", "\u05D0", "1", ".", " ", "\u4E2D", "ab"};
      l.text = texts[rng() % 10];
      float* f[] = {&l.box.x0, &l.box.y0, &l.box.x1, &l.box.y1};
      for (float* p : f) *p = rng() % 3 ? static_cast<float>(rng() % 100) : values[rng() % 12];
    }
    const ReadingOrder r = text_reading_order(g);
    check_invariants(g, r);
  }
}

TEST(ReadingOrder, ManyLinesStayWithinTheBudget) {
  // 20,000 lines in two columns: every glyph comes back, in column order.
  std::vector<LayoutGlyph> g;
  for (int i = 0; i < 20000; ++i) {
    const float y = 12 * static_cast<float>(i % 10000);
    add_word(g, "w", i < 10000 ? 0 : 300, y);
  }
  const ReadingOrder r = text_reading_order(g);
  check_invariants(g, r);
  ASSERT_EQ(r.order.size(), g.size());
  EXPECT_EQ(r.order[9999], 9999u);
  EXPECT_EQ(r.order[10000], 10000u);
}

}  // namespace
}  // namespace sarnitex::text
