// Plain text, highlight rectangles and rectangle selections over a page's
// characters. Indices beyond the lists are skipped, never an error.
#include <cmath>

#include "text/page_text.hpp"

namespace sarnitex::text {

std::string PageText::text_range(std::size_t start, std::size_t end) const {
  std::string out;
  if (start >= end || start >= chars.size()) return out;
  out = chars[start].text;
  for (std::size_t i = start + 1; i < end && i < chars.size(); ++i) {
    const bool new_line = i < line_numbers.size() && line_numbers[i - 1] != line_numbers[i];
    if (new_line) out += '\n';
    else if (i < space_before.size() && space_before[i] == 1) out += ' ';
    out += chars[i].text;
  }
  return out;
}

std::vector<Box> PageText::range_rects(std::size_t start, std::size_t end) const {
  std::vector<Box> rects;
  if (start >= end) return rects;
  std::uint32_t line = 0;
  for (std::size_t j = start; j < end && j < chars.size() && j < line_numbers.size(); ++j) {
    const Box& b = chars[j].box;
    if (!rects.empty() && line == line_numbers[j]) {
      Box& r = rects.back();
      r.x0 = std::fmin(r.x0, b.x0);
      r.y0 = std::fmin(r.y0, b.y0);
      r.x1 = std::fmax(r.x1, b.x1);
      r.y1 = std::fmax(r.y1, b.y1);
    } else {
      rects.push_back(b);
      line = line_numbers[j];
    }
  }
  return rects;
}

std::vector<std::size_t> PageText::text_in_rect(const Box& rect) const {
  const float xmin = std::fmin(rect.x0, rect.x1), xmax = std::fmax(rect.x0, rect.x1);
  const float ymin = std::fmin(rect.y0, rect.y1), ymax = std::fmax(rect.y0, rect.y1);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const Box& b = chars[i].box;
    const float cx = (b.x0 + b.x1) * 0.5f, cy = (b.y0 + b.y1) * 0.5f;
    // Comparisons with NaN are false, so a NaN centre is never selected.
    if (xmin <= cx && cx <= xmax && ymin <= cy && cy <= ymax) out.push_back(i);
  }
  return out;
}

std::string PageText::indices_text(const std::vector<std::size_t>& indices) const {
  std::string out;
  bool taken = false;
  std::size_t previous = 0;
  for (std::size_t i : indices) {
    if (i >= chars.size()) continue;
    if (taken && ((i < space_before.size() && space_before[i] == 1) || i != previous + 1)) out += ' ';
    out += chars[i].text;
    taken = true;
    previous = i;
  }
  return out;
}

}  // namespace sarnitex::text
