#pragma once
// A page's text: the glyphs the text device recorded, split into
// orientation groups (curved runs, rotated directions, the four axis
// directions), each group put into reading order in a frame where its text
// runs left to right, and the groups joined into one character list with
// line numbers and word spaces.
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "text/reading_order.hpp"

namespace sarnitex::text {

// One recorded glyph, in device space of the displayed page (points, y
// down).
struct GlyphRecord {
  // Unit writing direction.
  double dx = 1, dy = 0;
  // 0 left to right, 1 downwards, 2 right to left, 3 upwards.
  std::uint8_t quadrant = 0;
  std::string text;
  Box box;
  // Start and end on the descender line, end and start on the ascender
  // line, as x, y pairs.
  std::array<float, 8> quad{};
  std::array<float, 2> direction32{1, 0};
};

struct PageChar {
  std::string text;
  Box box;
  std::array<float, 8> quad{};
  std::array<float, 2> direction{1, 0};
};

struct SearchMatch;  // text/search.hpp

struct PageText {
  std::vector<PageChar> chars;
  std::vector<std::uint32_t> line_numbers;
  std::vector<std::uint8_t> space_before;
  bool truncated = false;

  // Search, ranges and regions (search.cpp, text_ranges.cpp, region_text.cpp).
  // Matches of a query in reading order, at most `limit` (SIZE_MAX: no limit).
  std::vector<SearchMatch> search(std::string_view query, bool case_sensitive, bool whole_words,
                                  std::size_t limit) const;
  // Characters [start, end): a line feed between lines, a space at word spaces.
  std::string text_range(std::size_t start, std::size_t end) const;
  // One rectangle per line run of characters [start, end), in reading order.
  std::vector<Box> range_rects(std::size_t start, std::size_t end) const;
  // Indices, ascending, of the characters whose box centre lies in the
  // rectangle (corners in either order, edges included).
  std::vector<std::size_t> text_in_rect(const Box& rect) const;
  // Selected characters laid out as rows of tab-separated cells.
  std::string region_text(const std::vector<std::size_t>& indices) const;
  // The listed characters' texts, a space before each one that has a word
  // space or does not follow the previous one taken.
  std::string indices_text(const std::vector<std::size_t>& indices) const;
};

// One ordered group.
struct TextPiece {
  std::vector<std::uint32_t> order;  // glyph indices
  std::vector<std::uint32_t> line_numbers;
  std::vector<std::uint8_t> space_before;
  float top = INFINITY;
  bool axis_aligned = false;
  std::uint8_t quadrant = 0;
};

// Orders one group whose frame boxes (one per index) are given.
TextPiece order_glyph_group(const std::vector<GlyphRecord>& glyphs, const std::vector<std::uint32_t>& indices,
                            const std::vector<Box>& boxes, bool axis_aligned, std::uint8_t quadrant);
// A quadrant group in its reading frame (W, H: the displayed page size).
TextPiece quadrant_group_pieces(const std::vector<GlyphRecord>& glyphs, std::uint8_t quadrant,
                                const std::vector<std::uint32_t>& indices, float W, float H);
// The non-empty quadrant groups ordered, sorted by their top edge.
std::vector<TextPiece> order_quadrant_groups(const std::vector<GlyphRecord>& glyphs,
                                             const std::array<std::vector<std::uint32_t>, 4>& groups, float W, float H);
enum class RotatedMode : std::uint8_t { Direction, Straighten };
// A rotated group along its first glyph's direction, or a curved run laid
// straight.
TextPiece order_rotated_glyphs(const std::vector<GlyphRecord>& glyphs, const std::vector<std::uint32_t>& indices,
                               RotatedMode mode);

// Joins the groups of a page's glyphs into its text; each glyph's text is
// moved out.
PageText assemble_page_text(std::vector<GlyphRecord> glyphs, float W, float H);

}  // namespace sarnitex::text
