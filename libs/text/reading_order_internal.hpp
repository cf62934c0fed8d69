#pragma once
// What the stages of the reading order share: float helpers under the
// reading order's conventions, the kept glyphs with their anchors, and the
// comparison budget.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "text/reading_order.hpp"

namespace sarnitex::text::detail {

// Minimum and maximum ignoring a NaN operand, answering as the C library's
// fminf and fmaxf do (equal operands, zeros of either sign among them, give
// the second), but inline instead of a library call.
inline float fmin(float a, float b) { return b != b ? a : (a < b ? a : b); }
inline float fmax(float a, float b) { return b != b ? a : (a > b ? a : b); }

// A key whose integer order is the IEEE 754 total order of the float.
inline std::int32_t total_key(float f) {
  std::int32_t i = std::bit_cast<std::int32_t>(f);
  return i < 0 ? (i ^ std::numeric_limits<std::int32_t>::max()) : i;
}
inline bool total_less(float a, float b) { return total_key(a) < total_key(b); }

// floor(v) as a 32-bit signed integer, saturating; NaN gives 0.
inline std::int32_t floor_i32(float v) {
  if (std::isnan(v)) return 0;
  const float f = std::floor(v);
  if (f >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (f < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(f);
}

inline float width(const Box& b) { return b.x1 - b.x0; }
inline float centre(const Box& b) { return (b.y0 + b.y1) / 2; }

struct Budget {
  std::uint64_t left = kReadingOrderComparisons;
  // Spends one comparison; false once none is left.
  bool spend() {
    if (left == 0) return false;
    --left;
    return true;
  }
  bool spent() const { return left == 0; }
};

// The glyphs that survived the overprint stage, in content order.
struct Kept {
  std::vector<const LayoutGlyph*> glyphs;
  std::vector<std::uint32_t> input;   // kept index -> input index
  std::vector<std::uint32_t> anchor;  // kept index -> anchor kept index
  std::size_t size() const { return glyphs.size(); }
  const Box& box(std::uint32_t k) const { return glyphs[k]->box; }
  float h(std::uint32_t k) const { return glyph_height(glyphs[k]->box); }
  const std::string& text(std::uint32_t k) const { return glyphs[k]->text; }
};

// One line's glyphs in left-to-right order and the glyphs that start an
// overlapping sub-run.
struct LineSequence {
  std::vector<std::uint32_t> glyphs;
  std::vector<std::uint32_t> break_list;
};

LineSequence order_line(const TextLine& line, const Kept& kept);
std::vector<std::uint8_t> decide_spaces(const std::vector<std::uint32_t>& sequence, float line_height,
                                        const std::vector<std::uint32_t>& break_list, const Kept& kept);
// Whether any glyph of the sequence holds a right-to-left character.
bool line_has_rtl(const std::vector<std::uint32_t>& sequence, const Kept& kept);
void correct_rtl_white_space(std::vector<std::uint32_t>& sequence, const Kept& kept);
void reorder_rtl_line(std::vector<std::uint32_t>& sequence, std::vector<std::uint8_t>& spaces, const Kept& kept);

// Stage 5 and the frame of stage 6: blocks, their order, each line's glyphs
// ordered and spaced, line numbers.
ReadingOrder order_blocks(std::vector<TextLine> lines, const Kept& kept, Budget& budget);

}  // namespace sarnitex::text::detail
