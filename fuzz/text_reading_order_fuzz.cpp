// The reading order over a glyph list decoded from arbitrary bytes (boxes
// of raw 32-bit floats: NaN, infinite, huge and empty boxes included), with
// its invariants checked: each input index at most once, line numbers never
// decreasing, no space flag on the first character of a line number.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "text/reading_order.hpp"

namespace {

constexpr const char* kTexts[] = {"a", "b", " ", ".", "1", "\u0301", "\u05D0", "\u05D1", "\u0661", "\u4E2D",
                                  "%", "-", "", "fi", "\u00A0", "\u0E31"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<sarnitex::text::LayoutGlyph> glyphs;
  std::size_t pos = 0;
  // Each glyph: a text byte (a table entry, or with the high bit set that
  // many raw bytes) and a box of four floats, either raw or small integers.
  while (pos < size && glyphs.size() < 4096) {
    sarnitex::text::LayoutGlyph g;
    const std::uint8_t t = data[pos++];
    if (t & 0x80) {
      const std::size_t n = std::min<std::size_t>(t & 7, size - pos);
      g.text.assign(reinterpret_cast<const char*>(data + pos), n);
      pos += n;
    } else {
      g.text = kTexts[t & 15];
    }
    float* f[] = {&g.box.x0, &g.box.y0, &g.box.x1, &g.box.y1};
    const bool raw = t & 0x40;
    for (float* p : f) {
      if (raw) {
        if (pos + 4 > size) return 0;
        std::memcpy(p, data + pos, 4);
        pos += 4;
      } else {
        if (pos + 1 > size) return 0;
        *p = static_cast<float>(data[pos++]);
      }
    }
    glyphs.push_back(std::move(g));
  }
  const sarnitex::text::ReadingOrder r = sarnitex::text::text_reading_order(glyphs);
  if (r.order.size() != r.line_numbers.size() || r.order.size() != r.space_before.size()) std::abort();
  std::vector<std::uint8_t> seen(glyphs.size(), 0);
  for (std::size_t i = 0; i < r.order.size(); ++i) {
    if (r.order[i] >= glyphs.size() || seen[r.order[i]]++) std::abort();
    const bool first = i == 0 || r.line_numbers[i] != r.line_numbers[i - 1];
    if (i > 0 && r.line_numbers[i] < r.line_numbers[i - 1]) std::abort();
    if (i == 0 && r.line_numbers[i] != 0) std::abort();
    if (first && r.space_before[i]) std::abort();
    if (r.space_before[i] > 1) std::abort();
  }
  return 0;
}
