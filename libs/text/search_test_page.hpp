#pragma once
// Builds small pages of left-to-right characters for the search and range
// tests: each character 5 wide and 10 high, a space in a line's text sets
// the next character's word-space flag.
#include <string>
#include <string_view>

#include "text/page_text.hpp"
#include "text/unicode_props.hpp"

namespace sarnitex::text::testing {

inline void add_char(PageText& page, std::string text, Box box, std::uint32_t line, bool space,
                     std::array<float, 2> direction = {1, 0}) {
  PageChar c;
  c.text = std::move(text);
  c.box = box;
  c.quad = {box.x0, box.y1, box.x1, box.y1, box.x1, box.y0, box.x0, box.y0};
  c.direction = direction;
  page.chars.push_back(std::move(c));
  page.line_numbers.push_back(line);
  page.space_before.push_back(space ? 1 : 0);
}

// One line of text starting at (x, top).
inline void add_line(PageText& page, std::string_view text, float x, float top, std::uint32_t line) {
  bool space = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const char32_t c = next_code_point(text, pos);
    if (c == ' ') {
      space = true;
    } else {
      add_char(page, std::string(text.substr(at, pos - at)), {x, top, x + 5, top + 10}, line, space);
      space = false;
    }
    x += 5;
  }
}

// Lines 12 points apart from the top of the page.
inline PageText page_of(std::initializer_list<std::string_view> lines) {
  PageText page;
  std::uint32_t n = 0;
  for (std::string_view l : lines) {
    add_line(page, l, 0, 12.0f * n, n);
    ++n;
  }
  return page;
}

}  // namespace sarnitex::text::testing
