#pragma once
// The reading order of one orientation group of a page's glyphs: overprinted
// copies and repeated lines dropped, lines formed and their fragments
// merged, lines gathered into blocks read column by column, glyphs ordered
// within each line, word spaces decided and right-to-left lines put into
// reading order. All arithmetic is in 32-bit floats.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sarnitex::text {

// x0, y0, x1, y1 in the group's reading frame: x along the writing
// direction, y from one line to the next (y0 is the top edge).
struct Box {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// One positioned text piece, in the order the content drew it.
struct LayoutGlyph {
  std::string text;  // UTF-8; may be empty or hold several characters
  Box box;
};

struct ReadingOrder {
  // Input indices in reading order, each at most once.
  std::vector<std::uint32_t> order;
  // One per entry of `order`, from 0, never decreasing.
  std::vector<std::uint32_t> line_numbers;
  // One per entry of `order`: 1 where a word space stands before it.
  std::vector<std::uint8_t> space_before;
};

// The shared comparison budget of line merging, block forming and block
// order for one group; past it no more fragments merge and the remaining
// lines are read in sorted order, one block each.
inline constexpr std::uint64_t kReadingOrderComparisons = std::uint64_t{1} << 28;

ReadingOrder text_reading_order(const std::vector<LayoutGlyph>& glyphs);

// A line under construction: the kept-glyph range it was built from, the
// ranges merged lines brought in, its box and the largest glyph height.
struct TextLine {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> extra_ranges;
  Box box;
  float height = 0;
};

// max(y1 - y0, 0.1), NaN-ignoring.
float glyph_height(const Box& b);
// Whether box `s` of height `hs` is a superscript or subscript of box `m`
// of height `hm`.
bool is_script_of(const Box& s, float hs, const Box& m, float hm);
// Whether `current` is a glyph of combining marks placed on `previous`.
bool mark_attaches_to(const LayoutGlyph& previous, const LayoutGlyph& current);
void line_add_glyph(TextLine& line, const Box& box, float h);
void merge_lines(TextLine& target, const TextLine& source);

}  // namespace sarnitex::text
